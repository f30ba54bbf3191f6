/*
 * Read and Skip drain the buffered chunk through Peek, which calls Refill once position_ meets
 * held_; an empty span ends either loop early.
 */
#include "graphics/source_stream.h"

#include <algorithm>
#include <cstring>

void SourceStream::Refill() noexcept {
  position_ = held_ = 0;
  if (ended_) return;
  try {
    held_ = std::size_t(source_.ReadAt(next_, buffer_));
  } catch (...) {
    failure_ = std::current_exception();
    held_ = 0;
  }
  next_ += held_;
  // A failed read also arrives here with held_ at 0, so the source is not asked again.
  if (held_ == 0) ended_ = true;
}

std::size_t SourceStream::Read(std::uint8_t* out, std::size_t size) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const auto held = Peek();
    if (held.empty()) break;
    const std::size_t n = std::min(held.size(), size - done);
    std::memcpy(out + done, held.data(), n);
    position_ += n;
    done += n;
  }
  return done;
}

std::uint64_t SourceStream::Skip(std::uint64_t size) noexcept {
  std::uint64_t done = 0;
  while (done < size) {
    const auto held = Peek();
    if (held.empty()) break;
    // Compared in 64 bits; the result never exceeds held.size(), so narrowing loses nothing.
    const std::size_t n = std::size_t(std::min<std::uint64_t>(held.size(), size - done));
    position_ += n;
    done += n;
  }
  return done;
}
