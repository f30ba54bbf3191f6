// Where a reader's bytes come from: a file read with plain reads, or bytes
// already in memory. Reads copy into the caller's buffers, so a file that
// another program cuts short or rewrites meanwhile gives short or different
// bytes, never a signal (as a mapping of it would). Tests put a source of
// their own between a reader and the file, to cut it at a chosen read.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // The size when the source was opened; nothing past it is ever read.
  virtual std::uint64_t Size() const = 0;

  // Fills `buffers` in turn with the bytes from `offset` on and returns how
  // many it read: fewer at the end of the data (or where the file now ends).
  // Throws EReadError when the system fails the read.
  virtual std::uint64_t ReadInto(std::uint64_t offset,
                                 std::span<const std::span<std::uint8_t>> buffers) = 0;

  // Whether two threads may read at once (each into buffers of its own).
  virtual bool ConcurrentReads() const { return false; }

  std::uint64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    return ReadInto(offset, {&buffer, 1});
  }
  // Exactly `size` bytes at `offset`, for headers and tables: EReadError when
  // the source ends first.
  std::vector<std::uint8_t> ReadExactly(std::uint64_t offset, std::uint64_t size);
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ConcurrentReads() const override { return true; }
  std::uint64_t ReadInto(std::uint64_t offset,
                         std::span<const std::span<std::uint8_t>> buffers) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

class FileSource final : public ByteSource {
 public:
  // Throws EFOpenError(path) unless `path` is a regular file that can be
  // opened for reading. Never blocks on a FIFO or a device.
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t Size() const override { return size_; }
  bool ConcurrentReads() const override { return true; }  // pread: no shared position
  std::uint64_t ReadInto(std::uint64_t offset,
                         std::span<const std::span<std::uint8_t>> buffers) override;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// `inner` as a decoder sees it while its work may be cancelled: once the flag
// is set, every read finds the file at its end, which every decoder stops at
// soon (a cut file), so that a cancelled decode frees its thread.
class CancellableSource final : public ByteSource {
 public:
  CancellableSource(ByteSource& inner, const std::atomic<bool>& cancelled)
      : inner_(inner), cancelled_(cancelled) {}
  std::uint64_t Size() const override { return inner_.Size(); }
  bool ConcurrentReads() const override { return inner_.ConcurrentReads(); }
  std::uint64_t ReadInto(std::uint64_t offset,
                         std::span<const std::span<std::uint8_t>> buffers) override {
    if (cancelled_.load(std::memory_order_relaxed)) return 0;
    return inner_.ReadInto(offset, buffers);
  }

 private:
  ByteSource& inner_;
  const std::atomic<bool>& cancelled_;
};
