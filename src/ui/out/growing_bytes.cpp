/*
 * Passes bytes from one writing thread to its readers, all state behind one mutex. Append and End
 * check whether the registered watcher's size is reached; a reader whose Read gave nothing can
 * register with WakeWhenReady and read again once woken.
 */
#include "ui/out/growing_bytes.h"

#include <algorithm>
#include <new>

#include "ui/base/wake_up.h"

void GrowingBytes::Reserve(std::size_t size) noexcept {
  std::lock_guard lock(mutex_);
  try {
    bytes_.reserve(qsizetype(size));
  } catch (const std::bad_alloc&) {  // it grows as it must
  }
}

bool GrowingBytes::Append(const std::uint8_t* data, std::size_t size) noexcept {
  std::lock_guard lock(mutex_);
  try {
    bytes_.append(reinterpret_cast<const char*>(data), qsizetype(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  WakeIfReady();
  return true;
}

void GrowingBytes::End(bool complete) noexcept {
  std::lock_guard lock(mutex_);
  state_ = complete ? State::kComplete : State::kFailed;
  if (complete)
    bytes_.squeeze();  // the room reserved for the worst case goes
  else
    bytes_ = QByteArray();
  WakeIfReady();
}

GrowingBytes::Piece GrowingBytes::Read(std::size_t offset, std::size_t size,
                                       const Take& take) const {
  std::lock_guard lock(mutex_);
  const auto held = std::size_t(bytes_.size());
  // While growing, a piece comes whole or not at all: with 100 bytes held, 80 from offset 50 give
  // 0, but 50 once complete.
  if (!Ready(offset, size) || offset >= held) return {state_, 0};
  const std::size_t given = std::min(size, held - offset);
  take(bytes_.constData() + offset, given);
  return {state_, given};
}

GrowingBytes::Piece GrowingBytes::Held() const {
  std::lock_guard lock(mutex_);
  return {state_, std::size_t(bytes_.size())};
}

void GrowingBytes::WakeWhenReady(std::size_t offset, std::size_t size, QObject* watcher) const {
  std::lock_guard lock(mutex_);
  // The same watcher asking again keeps the smaller size, so its earlier wait still holds; another
  // watcher takes the place over.
  wake_at_ = watcher_ == watcher ? std::min(wake_at_, offset + size) : offset + size;
  watcher_ = watcher;
  WakeIfReady();
}

void GrowingBytes::StopWaking(const QObject* watcher) const {
  std::lock_guard lock(mutex_);
  // A later watcher's wait survives this call from an earlier one.
  if (watcher_ == watcher) watcher_ = nullptr;
}

QByteArray GrowingBytes::Ended() const {
  std::lock_guard lock(mutex_);
  return state_ == State::kGrowing ? QByteArray() : bytes_;
}

bool GrowingBytes::Ready(std::size_t offset, std::size_t size) const {
  return state_ != State::kGrowing || std::size_t(bytes_.size()) >= offset + size;
}

void GrowingBytes::WakeIfReady() const {
  if (!watcher_ || (state_ == State::kGrowing && std::size_t(bytes_.size()) < wake_at_)) return;
  // Posted with the lock held, so once StopWaking returns no further post reaches its watcher.
  PostWakeUp(watcher_);
  watcher_ = nullptr;
}
