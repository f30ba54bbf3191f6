// Bytes one thread writes while others read what is there so far: the PNG
// of a copy, which a paste may start taking before the encode ends.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

class QObject;

class GrowingBytes {
 public:
  enum class State { kGrowing, kComplete, kFailed };

  // The writer's side: one thread, Append until End.
  // Room for `size` bytes, so that growing up to it never copies them.
  void Reserve(std::size_t size) noexcept;
  // False when there is no memory for them.
  bool Append(const std::uint8_t* data, std::size_t size) noexcept;
  // A failed writing lets its bytes go.
  void End(bool complete) noexcept;

  // The readers' side. A piece is `size` bytes from `offset`, or fewer when
  // the writing has ended; while it is not all there, `take` is not called.
  struct Piece {
    State state;
    std::size_t size;  // what `take` got
  };
  using Take = std::function<void(const char* data, std::size_t size)>;
  // `take` runs under the lock: the bytes stay where they are meanwhile.
  Piece Read(std::size_t offset, std::size_t size, const Take& take) const;
  // The state, and how many bytes there are so far.
  Piece Held() const;
  // `watcher` gets a wake-up (PostWakeUp) once the piece at `offset` is
  // there or the writing ends: at once if it already is. One watcher at a
  // time; it is woken once, then forgotten.
  void WakeWhenReady(std::size_t offset, std::size_t size, QObject* watcher) const;
  // Forgets `watcher`, which is going.
  void StopWaking(const QObject* watcher) const;

  // Once the writing has ended: every byte, shared (empty when it failed).
  QByteArray Ended() const;

 private:
  bool Ready(std::size_t offset, std::size_t size) const;  // lock held
  void WakeIfReady() const;                                // lock held

  mutable std::mutex mutex_;
  QByteArray bytes_;
  State state_ = State::kGrowing;
  // Who waits for the bytes is none of their value: readers set it.
  mutable QObject* watcher_ = nullptr;
  mutable std::size_t wake_at_ = 0;  // the size that wakes the watcher
};
