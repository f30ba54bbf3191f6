/*
 * Keeps a growing byte array, its outcome and the list of waits under one mutex. Append and End
 * change the bytes and then go through the waits in the same locked step, so a reader registering
 * through WakeWhenReady cannot miss the change it waits for. A Waiter holds only an id; its wait
 * lies in the shared list, at most one per id.
 */
#include "ui/export/growing_bytes.h"

#include <algorithm>
#include <new>
#include <utility>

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

void GrowingBytes::End(WriteOutcome outcome) noexcept {
  std::lock_guard lock(mutex_);
  ended_ = outcome;
  if (outcome == WriteOutcome::kWritten)
    bytes_.squeeze();  // the room reserved for the worst case goes
  else
    bytes_ = QByteArray();
  WakeIfReady();
}

GrowingBytes::Piece GrowingBytes::Read(std::size_t offset, std::size_t size,
                                       const Take& take) const {
  std::lock_guard lock(mutex_);
  const auto held = std::size_t(bytes_.size());
  // With 100 bytes held, a read of 20 from 90 gives nothing while the writing goes on, but the
  // last 10 once it has ended.
  if (!Ready(offset, size) || offset >= held) return {ended_, 0};
  const std::size_t given = std::min(size, held - offset);
  take(bytes_.constData() + offset, given);
  return {ended_, given};
}

GrowingBytes::Piece GrowingBytes::Held() const {
  std::lock_guard lock(mutex_);
  return {ended_, std::size_t(bytes_.size())};
}

GrowingBytes::Waiter::Waiter(std::shared_ptr<const GrowingBytes> bytes, QObject* watcher)
    : bytes_(std::move(bytes)), watcher_(watcher) {
  // Locks through the member, as the parameter has been moved from.
  std::lock_guard lock(bytes_->mutex_);
  id_ = bytes_->waiters_++;
}

// The id moves along, so a wait already listed stays valid; the null pointer left behind keeps the
// other's destructor from removing it.
GrowingBytes::Waiter::Waiter(Waiter&& other) noexcept
    : bytes_(std::move(other.bytes_)), watcher_(other.watcher_), id_(other.id_) {}

GrowingBytes::Waiter& GrowingBytes::Waiter::operator=(Waiter&& other) noexcept {
  if (this != &other) {
    // Must come before the members change: it needs the old bytes' lock and the old id.
    if (bytes_) StopWaking();
    bytes_ = std::move(other.bytes_);
    watcher_ = other.watcher_;
    id_ = other.id_;
  }
  return *this;
}

GrowingBytes::Waiter::~Waiter() {
  if (bytes_) StopWaking();
}

void GrowingBytes::Waiter::WakeWhenReady(std::size_t offset, std::size_t size) {
  std::lock_guard lock(bytes_->mutex_);
  std::vector<Wait>& waits = bytes_->waits_;
  const auto it = std::find_if(waits.begin(), waits.end(),
                               [this](const Wait& wait) { return wait.waiter == id_; });
  if (it != waits.end())
    it->wake_at = offset + size;
  else
    waits.push_back({id_, watcher_, offset + size});
  bytes_->WakeIfReady();
}

void GrowingBytes::Waiter::StopWaking() {
  std::lock_guard lock(bytes_->mutex_);
  std::erase_if(bytes_->waits_, [this](const Wait& wait) { return wait.waiter == id_; });
}

std::size_t GrowingBytes::Waiting() const {
  std::lock_guard lock(mutex_);
  return waits_.size();
}

QByteArray GrowingBytes::Ended() const {
  std::lock_guard lock(mutex_);
  return ended_ ? bytes_ : QByteArray();
}

bool GrowingBytes::Ready(std::size_t offset, std::size_t size) const {
  return ended_ || std::size_t(bytes_.size()) >= offset + size;
}

void GrowingBytes::WakeIfReady() const {
  // A wait for 50 bytes from 100 stays at 149 bytes and goes at 150; the end releases every wait,
  // however few bytes came.
  std::erase_if(waits_, [this](const Wait& wait) {
    if (!ended_ && std::size_t(bytes_.size()) < wait.wake_at) return false;
    PostWakeUp(wait.watcher);
    return true;
  });
}
