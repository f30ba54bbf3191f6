// The pass loop hands out every row exactly once, whatever the number of
// threads and rows, has joined its threads when it returns, and hands each
// batch over with its fresh memory already present.
#include "graphics/parallel_rows.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Shape {
  std::int64_t rows, batch_rows;
  int threads;
};

void PrintTo(const Shape& s, std::ostream* out) {
  *out << s.rows << " rows in batches of " << s.batch_rows << " on " << s.threads << " threads";
}

class ParallelRowsThreads : public ::testing::TestWithParam<Shape> {};

TEST_P(ParallelRowsThreads, CoverEveryRowExactlyOnce) {
  const Shape shape = GetParam();
  const auto seen = std::make_unique<std::atomic<int>[]>(std::size_t(shape.rows) + 1);
  std::atomic<int> too_long{0}, outside{0};
  RowBatches batches(shape.rows, shape.batch_rows);
  ForEachRowBatch(batches, shape.threads, [&](std::int64_t first, std::int64_t end) noexcept {
    if (end - first > shape.batch_rows || first >= end) ++too_long;
    for (std::int64_t row = first; row < end; ++row) {
      if (row < 0 || row >= shape.rows)
        ++outside;
      else
        seen[std::size_t(row)].fetch_add(1, std::memory_order_relaxed);
    }
  });
  // Every thread has finished: the counts are final here.
  EXPECT_EQ(too_long.load(), 0);
  EXPECT_EQ(outside.load(), 0);
  int wrong = 0;
  for (std::int64_t row = 0; row < shape.rows; ++row) wrong += seen[std::size_t(row)].load() != 1;
  EXPECT_EQ(wrong, 0);
  // Nothing is left to take afterwards.
  RowBatches::Batch batch;
  EXPECT_FALSE(batches.Take(batch));
}

INSTANTIATE_TEST_SUITE_P(Shapes, ParallelRowsThreads,
                         ::testing::Values(
                             // No rows, one row, fewer rows than threads.
                             Shape{0, 1, 1}, Shape{0, 4, 3}, Shape{1, 1, 1}, Shape{1, 8, 2},
                             Shape{1, 1, 3}, Shape{2, 1, 3},
                             // An odd number, in batches that do not divide it.
                             Shape{1031, 1, 1}, Shape{1031, 7, 2}, Shape{1031, 7, 3},
                             Shape{1031, 1024, 2}, Shape{1031, 2000, 3},
                             // Batches of a single row each, many threads' worth.
                             Shape{257, 1, 3}, Shape{257, 1, 2}));

// Each batch's rows are present when the body gets them, in the pass's
// order (here bottom up, as a bottom-up file's rows are read), and rows past
// those the fresh rows name are never touched.
TEST(ParallelRowsMemoryThreads, HandsOutBatchesFaultedIn) {
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  constexpr std::int64_t kRows = 24, kFaulted = 17;  // the last 7 rows not to be faulted in
  for (const int threads : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const std::size_t row_bytes = 2 * page, bytes = std::size_t(kRows) * row_bytes;
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(at, MAP_FAILED);
    auto* const data = static_cast<std::uint8_t*>(at);
    FreshPages pages;
    pages.Choose(data, bytes);  // a small block: left to the system
    // Pass row i is memory row kRows - 1 - i.
    const auto row = [&](std::int64_t i) { return data + std::size_t(kRows - 1 - i) * row_bytes; };
    const auto present = [&](std::int64_t i) {
      unsigned char in[2] = {};
      return ::mincore(row(i), row_bytes, in) == 0 && (in[0] & 1) && (in[1] & 1);
    };
    RowBatches batches(kRows, 3, FreshRows(pages, row(0), -std::ptrdiff_t(row_bytes), kFaulted));
    std::atomic<int> missing{0};
    ForEachRowBatch(batches, threads, [&](std::int64_t first, std::int64_t end) noexcept {
      for (std::int64_t i = first; i < std::min(end, kFaulted); ++i) missing += !present(i);
    });
    EXPECT_EQ(missing.load(), 0);
    int touched = 0;
    for (std::int64_t i = kFaulted; i < kRows; ++i) touched += present(i);
    EXPECT_EQ(touched, 0);
    ::munmap(data, bytes);
  }
}

}  // namespace
