// Bytes one thread writes while others read what is there so far: the PNG
// of a copy, which a paste may start taking before the encode ends. Room
// for the worst case is reserved up front, so the bytes are never copied
// while they grow, and squeezed at the end; Ended hands Qt the same
// QByteArray, shared.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "graphics/write_outcome.h"

class QObject;

class GrowingBytes {
 public:
  // The writer's side: one thread, Append until End.
  // Room for `size` bytes, so that growing up to it never copies them.
  void Reserve(std::size_t size) noexcept;
  // False when there is no memory for them.
  bool Append(const std::uint8_t* data, std::size_t size) noexcept;
  // How the writing ended: any outcome but kWritten lets the bytes go.
  void End(WriteOutcome outcome) noexcept;

  // The readers' side. A piece is `size` bytes from `offset`, or fewer when
  // the writing has ended; while it is not all there, `take` is not called.
  struct Piece {
    std::optional<WriteOutcome> ended;  // empty while the bytes grow
    std::size_t size;                   // what `take` got
  };
  using Take = std::function<void(const char* data, std::size_t size)>;
  // `take` runs under the lock: the bytes stay where they are meanwhile.
  Piece Read(std::size_t offset, std::size_t size, const Take& take) const;
  // Whether and how the writing ended, and how many bytes there are so far.
  Piece Held() const;

  // One reader's wait for more bytes, its own among any number of others:
  // each is woken and forgotten alone, so that one reader ending leaves the
  // others waiting. It keeps the bytes it waits on, and its wait ends with it.
  class Waiter {
   public:
    Waiter(std::shared_ptr<const GrowingBytes> bytes, QObject* watcher);
    Waiter(Waiter&& other) noexcept;
    Waiter& operator=(Waiter&& other) noexcept;
    ~Waiter();

    const GrowingBytes& Bytes() const { return *bytes_; }
    // The watcher gets a wake-up (PostWakeUp) once the piece at `offset` is
    // there or the writing ends: at once if it already is. Woken once, then
    // forgotten; a newer wait replaces this waiter's older one.
    void WakeWhenReady(std::size_t offset, std::size_t size);
    void StopWaking();

   private:
    std::shared_ptr<const GrowingBytes> bytes_;  // null once moved from
    QObject* watcher_;
    std::uint64_t id_;
  };
  // How many waiters wait now.
  std::size_t Waiting() const;

  // Once the writing has ended: every byte, shared (empty when it failed).
  QByteArray Ended() const;

 private:
  struct Wait {
    std::uint64_t waiter;
    QObject* watcher;
    std::size_t wake_at;  // the size that wakes it
  };
  bool Ready(std::size_t offset, std::size_t size) const;  // lock held
  void WakeIfReady() const;                                // lock held

  mutable std::mutex mutex_;
  QByteArray bytes_;
  std::optional<WriteOutcome> ended_;
  // Who waits for the bytes is none of their value: readers set it.
  mutable std::vector<Wait> waits_;
  mutable std::uint64_t waiters_ = 0;  // waiters made so far, for their ids
};
