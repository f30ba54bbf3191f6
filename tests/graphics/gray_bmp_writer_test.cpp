// The gray BMP writer: every level read back by our own reader as (v, v, v),
// the headers' sizes agreeing with the file, and the writer stopping when
// asked or refused.
#include "graphics/gray_bmp_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/bitmap.h"

namespace {

std::uint32_t U32(const std::vector<std::uint8_t>& file, std::size_t at) {
  return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | std::uint32_t(file[at + 3]) << 24;
}

struct Shape {
  int width, height, step;
};

class GrayBmpWriterTest : public testing::TestWithParam<Shape> {};

TEST_P(GrayBmpWriterTest, OurReaderReadsBackEveryLevelAsGray) {
  const Shape s = GetParam();
  // Levels every `step` bytes, other bytes 0xEE, rows padded by 3 more.
  const std::ptrdiff_t stride = std::ptrdiff_t(s.width) * s.step + 3;
  std::vector<std::uint8_t> rows(std::size_t(stride) * std::size_t(s.height), 0xEE);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      rows[std::size_t(y * stride + x * s.step)] = std::uint8_t(x * 7 + y * 13);
  std::vector<std::uint8_t> file;
  std::atomic<std::int64_t> rows_done{0};
  ASSERT_EQ(WriteGrayBmp({rows.data(), stride, s.step, s.width, s.height},
                         [&file](const std::uint8_t* data, std::size_t size) {
                           file.insert(file.end(), data, data + size);
                           return true;
                         },
                         {.rows_done = &rows_done}),
            WriteOutcome::kWritten);
  EXPECT_EQ(rows_done.load(), s.height);

  const std::uint32_t row_bytes = (std::uint32_t(s.width) + 3) / 4 * 4;
  ASSERT_EQ(file.size(), 1078 + row_bytes * std::uint32_t(s.height));
  EXPECT_EQ(U32(file, 2), file.size()) << "the file header's size";
  EXPECT_EQ(U32(file, 10), 1078u) << "pixels after the 256-entry palette";
  EXPECT_EQ(U32(file, 34), row_bytes * std::uint32_t(s.height)) << "the pixels' size";
  EXPECT_EQ(file[28], 8) << "bits a pixel";
  for (std::size_t y = 0; y < std::size_t(s.height); ++y)
    for (std::size_t x = std::size_t(s.width); x < row_bytes; ++x)
      EXPECT_EQ(file[1078 + y * row_bytes + x], 0) << "row padding";

  TBitmap back;
  back.LoadFromMemory(file);
  ASSERT_EQ(back.Width(), s.width);
  ASSERT_EQ(back.Height(), s.height);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const int v = rows[std::size_t(y * stride + x * s.step)];
      ASSERT_EQ(back.Canvas()->Pixels(x, y), TColor(v | v << 8 | v << 16)) << x << ", " << y;
    }
}

// Every padding a row can need, the green byte of B,G,R and B,G,R,X rows, and
// more rows than one batch holds.
INSTANTIATE_TEST_SUITE_P(Shapes, GrayBmpWriterTest,
                         testing::Values(Shape{1, 1, 1}, Shape{2, 3, 1}, Shape{3, 2, 3},
                                         Shape{4, 5, 4}, Shape{5, 4, 1}, Shape{7, 3, 4},
                                         Shape{4099, 300, 1}));

TEST(GrayBmpWriterStopTest, StopsWhenCancelledOrRefusedAndHasNoEmptyPicture) {
  std::vector<std::uint8_t> rows(std::size_t(2000) * 2000, 9);
  const GrayLevels levels{rows.data(), 2000, 1, 2000, 2000};
  struct Case {
    const char* what;
    bool cancel;
    int refuse_at;  // the sink call that says no; -1: none
    WriteOutcome outcome;
    int calls;  // sink calls made
  };
  const Case cases[] = {
      {"cancelled before", true, -1, WriteOutcome::kCancelled, 1},  // the headers only
      {"headers refused", false, 0, WriteOutcome::kSinkFailed, 1},
      {"rows refused", false, 1, WriteOutcome::kSinkFailed, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> cancel{c.cancel};
    int calls = 0;
    EXPECT_EQ(WriteGrayBmp(levels,
                           [&](const std::uint8_t*, std::size_t) { return calls++ != c.refuse_at; },
                           {.cancel = &cancel}),
              c.outcome);
    EXPECT_EQ(calls, c.calls);
  }
  int calls = 0;
  const auto count = [&calls](const std::uint8_t*, std::size_t) { return ++calls > 0; };
  EXPECT_EQ(WriteGrayBmp({rows.data(), 0, 1, 0, 5}, count), WriteOutcome::kEmpty);
  EXPECT_EQ(WriteGrayBmp({rows.data(), 10, 1, 10, 0}, count), WriteOutcome::kEmpty);
  EXPECT_EQ(calls, 0);
}

// The file header's size has 32 bits: the largest picture it holds is
// written, one row more is too large, and nothing of it goes to the sink.
TEST(GrayBmpWriterStopTest, APicturePastFourGiBIsTooLargeAndWritesNothing) {
  // Rows of 4 bytes after 1078 of headers: 1073741554 rows end at 2^32 - 2.
  EXPECT_EQ(GrayBmpFileSize(4, 1073741554), 4294967294u);
  EXPECT_EQ(GrayBmpFileSize(4, 1073741555), 0u);
  EXPECT_EQ(GrayBmpFileSize(65536, 65536), 0u);
  EXPECT_EQ(GrayBmpFileSize(5, 3), 1078u + 8 * 3);
  EXPECT_EQ(GrayBmpFileSize(0, 3), 0u);
  const std::uint8_t level = 7;
  int calls = 0;
  const auto count = [&calls](const std::uint8_t*, std::size_t) { return ++calls > 0; };
  // One byte read again for every level: nothing is read before the refusal.
  EXPECT_EQ(WriteGrayBmp({&level, 0, 0, 4, 1073741555}, count), WriteOutcome::kTooLarge);
  EXPECT_EQ(WriteGrayBmp({&level, 0, 0, 65536, 65536}, count), WriteOutcome::kTooLarge);
  EXPECT_EQ(calls, 0);
}

}  // namespace
