// Byte sources for reader tests: one that counts what is read, and one whose
// data is cut short (or ends) at a chosen read, as a file another program
// truncates while we read it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "graphics/byte_source.h"

// Bytes in memory, with every read counted and an optional hook that runs
// before each read (it may change the bytes or cut them).
class ScriptedSource : public ByteSource {
 public:
  explicit ScriptedSource(std::vector<std::uint8_t> bytes)
      : bytes_(std::move(bytes)), size_(bytes_.size()) {}

  // The size the source claims (as a file's size when it was opened).
  std::uint64_t Size() const override { return size_; }
  std::uint64_t ReadInto(std::uint64_t offset,
                         std::span<const std::span<std::uint8_t>> buffers) override {
    if (before_read) before_read(reads);
    ++reads;
    const std::uint64_t got = MemorySource(bytes_).ReadInto(offset, buffers);
    bytes_read += got;
    return got;
  }

  // From now on the data ends after `size` bytes; Size() stays as it was.
  void CutAt(std::uint64_t size) {
    if (size < bytes_.size()) bytes_.resize(std::size_t(size));
  }

  std::function<void(int read_index)> before_read;
  int reads = 0;
  std::uint64_t bytes_read = 0;

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t size_;
};

// A header followed by `pattern` repeated up to `size` bytes, served without
// holding them: a huge file in a few bytes of memory.
class RepeatingSource : public ByteSource {
 public:
  RepeatingSource(std::vector<std::uint8_t> head, std::vector<std::uint8_t> pattern,
                  std::uint64_t size)
      : head_(std::move(head)), pattern_(std::move(pattern)), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  std::uint64_t ReadInto(std::uint64_t offset,
                         std::span<const std::span<std::uint8_t>> buffers) override {
    std::uint64_t done = 0;
    for (const auto buffer : buffers)
      for (std::size_t i = 0; i < buffer.size() && offset < size_; ++i, ++offset, ++done)
        buffer[i] = offset < head_.size()
                        ? head_[std::size_t(offset)]
                        : pattern_[std::size_t((offset - head_.size()) % pattern_.size())];
    bytes_read += done;
    return done;
  }
  std::uint64_t bytes_read = 0;

 private:
  std::vector<std::uint8_t> head_, pattern_;
  std::uint64_t size_;
};
