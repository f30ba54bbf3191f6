#include "graphics/bmp_rows24.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <span>

#include "graphics/parallel_rows.h"

namespace {

// From this many bytes of rows on, and where the source allows it, the rows
// are shared among kPassThreads threads: the first touch of the picture's
// fresh memory, which is most of a read's cost, is then shared by the cores
// (docs/performance.md, "Threads").
constexpr std::uint64_t kSplitReadBytes = std::uint64_t(6) << 20;
// A batch of rows: at most this many bytes, and at most kBatchRows rows (a
// bottom-up batch is one read with a buffer a row).
constexpr std::uint64_t kBatchBytes = std::uint64_t(4) << 20;
constexpr std::int64_t kBatchRows = 1024;

// Where the rows' data ends, as one thread reading the batches in order
// would find it: at the first short read, or at the first read that failed
// (which then fails the whole read). Batches past that point are not read.
// Offsets count from the first stored row.
class ReadEnd {
 public:
  // Whether bytes from `at` on are still wanted.
  bool Wanted(std::uint64_t at) noexcept {
    const std::lock_guard lock(mutex_);
    return at < end_;
  }
  // A batch from `at` asked for `want` bytes and got `got`.
  void Read(std::uint64_t at, std::uint64_t got, std::uint64_t want) noexcept {
    const std::lock_guard lock(mutex_);
    if (got > 0) reached_ = std::max(reached_, at + got);
    if (got < want && at + got < end_) {
      end_ = at + got;
      failed_ = nullptr;
    }
  }
  void Failed(std::uint64_t at, std::exception_ptr failure) noexcept {
    const std::lock_guard lock(mutex_);
    if (at < end_) {
      end_ = at;
      failed_ = std::move(failure);
    }
  }

  // After the pass, on the thread that started it.
  std::uint64_t End() const { return end_; }
  std::uint64_t Reached() const { return reached_; }
  void ThrowIfFailed() const {
    if (failed_) std::rethrow_exception(failed_);
  }

 private:
  std::mutex mutex_;
  std::uint64_t end_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t reached_ = 0;  // the furthest byte any batch read
  std::exception_ptr failed_;
};

}  // namespace

std::int64_t RowsInFile(const ByteSource& file, const BmpLayout& h) {
  const std::uint64_t stride = std::max<std::uint64_t>(h.Stride(), 1);
  if (file.Size() <= h.pixel_offset) return 0;
  return std::int64_t(std::min<std::uint64_t>(
      std::uint64_t(h.height), (file.Size() - h.pixel_offset + stride - 1) / stride));
}

// A batch of stored rows is one read: a top-down batch into its rows as one
// buffer, a bottom-up one into a buffer a row (the rows land in reverse
// order). Batches go to both threads where the picture is large enough.
void Read24BitRows(ByteSource& file, const BmpLayout& layout, PixelBuffer& out) {
  const std::size_t stride = out.Stride();
  const std::int64_t height = out.Height();
  const RowMap rows(out, layout.top_down);
  const std::uint64_t all_bytes = std::uint64_t(stride) * std::uint64_t(height);
  const int threads =
      kPassThreads >= 2 && file.ConcurrentReads() && height >= 2 && all_bytes >= kSplitReadBytes
          ? kPassThreads
          : 1;
  std::int64_t batch_rows = std::clamp<std::int64_t>(
      std::int64_t(kBatchBytes / std::max<std::size_t>(stride, 1)), 1, kBatchRows);
  // Several batches a thread, so that a thread slowed by other work takes fewer.
  if (threads > 1) batch_rows = std::max<std::int64_t>(1, std::min(batch_rows, height / 4));
  RowBatches batches(height, batch_rows, rows.Fresh(RowsInFile(file, layout)));
  ReadEnd read_end;
  ForEachRowBatch(batches, threads, [&](std::int64_t first, std::int64_t end) noexcept {
    const std::uint64_t at = std::uint64_t(first) * stride;
    const std::size_t count = std::size_t(end - first);
    if (!read_end.Wanted(at)) return;
    try {
      std::uint64_t got = 0;
      if (layout.top_down) {
        got = file.ReadAt(layout.pixel_offset + at, {rows.Row(first), stride * count});
      } else {
        std::array<std::span<std::uint8_t>, kBatchRows> buffers;
        for (std::size_t i = 0; i < count; ++i)
          buffers[i] = {rows.Row(first + std::int64_t(i)), stride};
        got = file.ReadInto(layout.pixel_offset + at, {buffers.data(), count});
      }
      read_end.Read(at, got, std::uint64_t(stride) * count);
    } catch (...) {
      read_end.Failed(at, std::current_exception());
    }
  });
  read_end.ThrowIfFailed();
  const std::uint64_t got = std::min(read_end.End(), all_bytes);
  // A partial pixel at the end of the data is black, as the pixels after it;
  // the padding holds no file bytes.
  const std::size_t whole_rows = std::size_t(got / stride), tail = std::size_t(got % stride);
  const std::size_t pixel_bytes = std::size_t(out.Width()) * 3;
  if (tail > 0) {
    std::uint8_t* row = rows.Row(std::int64_t(whole_rows));
    const std::size_t keep = std::min(tail / 3 * 3, pixel_bytes);
    std::memset(row + keep, 0, tail - keep);
  }
  // The file was cut while it was read: what a later batch read past the
  // cut is black, as it is when one thread reads.
  const std::uint64_t reached_rows = (read_end.Reached() + stride - 1) / stride;
  for (std::uint64_t i = whole_rows + (tail > 0); i < reached_rows; ++i)
    std::memset(rows.Row(std::int64_t(i)), 0, stride);
  if (stride > pixel_bytes)
    for (std::size_t i = 0; i < whole_rows; ++i)
      std::memset(rows.Row(std::int64_t(i)) + pixel_bytes, 0, stride - pixel_bytes);
}
