#include "graphics/png_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "graphics/byte_source.h"
#include "graphics/picture_formats.h"
#include "support/png_gray.h"

namespace {

// Levels that give every filter type something to win: smooth ramps, a
// flat run and noise, from a fixed seed.
std::vector<std::uint8_t> Levels(int width, int height, int step) {
  // With a step above 1 the bytes between levels stay 0xEE, so a writer that reads the wrong byte
  // of a pixel shows up as a mismatch.
  std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height) * std::size_t(step), 0xEE);
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run; its top
      // three bits add 0 to 7 to the noisy part of a row.
      seed = seed * 1664525u + 1013904223u;
      std::uint8_t v;
      if (x < width / 3)
        v = std::uint8_t(x + 2 * y);
      else if (x < width / 2)
        v = 77;
      else
        v = std::uint8_t((x * y) / 64 + (seed >> 29));
      // Only one byte in `step` is a level: at width 7 and step 4, x = 2 in row 1 lands at (7 + 2)
      // * 4 = 36.
      out[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(step)] = v;
    }
  return out;
}

struct Shape {
  int width, height, step, threads;
};

class PngWriterThreads : public testing::TestWithParam<Shape> {};

TEST_P(PngWriterThreads, LibpngReadsBackEveryLevel) {
  const Shape s = GetParam();
  const std::vector<std::uint8_t> levels = Levels(s.width, s.height, s.step);
  std::vector<std::uint8_t> file;
  std::atomic<std::int64_t> rows{0};
  const WriteOutcome outcome =
      WriteGrayPng({levels.data(), std::ptrdiff_t(s.width) * s.step, s.step, s.width, s.height},
                   [&](const std::uint8_t* data, std::size_t size) {
                     file.insert(file.end(), data, data + size);
                     return true;
                   },
                   {.rows_done = &rows, .threads = s.threads});
  ASSERT_EQ(outcome, WriteOutcome::kWritten);
  EXPECT_EQ(rows.load(), s.height);
  int width = 0, height = 0;
  const std::vector<std::uint8_t> decoded = DecodePngGray(file.data(), file.size(), width, height);
  ASSERT_EQ(width, s.width);
  ASSERT_EQ(height, s.height);
  for (std::size_t i = 0; i < decoded.size(); ++i)
    ASSERT_EQ(decoded[i], levels[i * std::size_t(s.step)]) << "level " << i;
}

// One band and several (a band holds about 2^20 levels), one to three threads,
// levels packed or every fourth byte (the green byte of B,G,R,X rows).
INSTANTIATE_TEST_SUITE_P(Shapes, PngWriterThreads,
                         testing::Values(Shape{1, 1, 1, 2}, Shape{3, 2, 1, 1}, Shape{7, 5, 4, 2},
                                         Shape{1, 3000, 1, 2}, Shape{4099, 700, 1, 1},
                                         Shape{4099, 700, 1, 2}, Shape{4099, 700, 4, 3},
                                         Shape{2500, 2100, 1, 2}));

// Noise deflates to no less than it was: the bound holds such a file (it is
// the room reserved for a copy's PNG), and is little more than the filtered
// rows themselves.
TEST(PngWriter, TheSizeBoundHoldsNoiseAndLittleMore) {
  for (const auto& [width, height] : {std::pair{1, 1}, {1, 3000}, {4099, 700}, {2500, 2100}}) {
    std::vector<std::uint8_t> levels(std::size_t(width) * std::size_t(height));
    std::uint32_t seed = 777;
    for (std::uint8_t& level : levels)
      level = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    std::size_t size = 0;
    ASSERT_EQ(WriteGrayPng({levels.data(), width, 1, width, height},
                           [&](const std::uint8_t*, std::size_t n) { return size += n, true; }),
              WriteOutcome::kWritten);
    const std::size_t bound = GrayPngSizeBound(width, height);
    EXPECT_GE(bound, size) << width << " x " << height;
    const std::size_t filtered = std::size_t(width + 1) * std::size_t(height);
    EXPECT_LE(bound, filtered + filtered / 64 + 1024) << width << " x " << height;
  }
  EXPECT_EQ(GrayPngSizeBound(0, 5), 0u);
}

TEST(PngWriter, EmptyPictureIsNoPng) {
  int calls = 0;
  const auto sink = [&](const std::uint8_t*, std::size_t) { return ++calls, true; };
  const std::uint8_t level = 0;
  EXPECT_EQ(WriteGrayPng({&level, 0, 1, 0, 5}, sink), WriteOutcome::kEmpty);
  EXPECT_EQ(WriteGrayPng({&level, 1, 1, 1, 0}, sink), WriteOutcome::kEmpty);
  EXPECT_EQ(calls, 0);
}

TEST(PngWriterThreads, SinkThatFailsStopsTheWrite) {
  const std::vector<std::uint8_t> levels = Levels(4099, 700, 1);
  // Failing at the signature, at the header chunk, at the colour chunk,
  // inside the pixel data.
  for (int fail_at : {1, 2, 3, 5}) {
    int calls = 0;
    const WriteOutcome outcome =
        WriteGrayPng({levels.data(), 4099, 1, 4099, 700},
                     [&](const std::uint8_t*, std::size_t) { return ++calls < fail_at; });
    EXPECT_EQ(outcome, WriteOutcome::kSinkFailed) << fail_at;
    EXPECT_EQ(calls, fail_at) << "nothing is given to the sink after it failed";
  }
}

TEST(PngWriterThreads, CancelStopsBeforeTheNextBand) {
  const std::vector<std::uint8_t> levels = Levels(4099, 700, 1);
  std::atomic<bool> cancel{false};
  std::atomic<std::int64_t> rows{0};
  std::size_t bytes = 0;
  const WriteOutcome outcome = WriteGrayPng({levels.data(), 4099, 1, 4099, 700},
                                            [&](const std::uint8_t*, std::size_t size) {
                                              bytes += size;
                                              if (rows.load() > 0)
                                                cancel = true;  // after the first band
                                              return true;
                                            },
                                            {.cancel = &cancel, .rows_done = &rows, .threads = 2});
  EXPECT_EQ(outcome, WriteOutcome::kCancelled);
  EXPECT_GT(rows.load(), 0);
  EXPECT_LT(rows.load(), 700);
}

// The levels are sRGB-encoded: the file says so in an sRGB chunk right after
// its header, which libpng reads as such.
TEST(PngWriter, TheFileSaysItsLevelsAreSrgb) {
  const std::vector<std::uint8_t> levels = Levels(7, 5, 1);
  std::vector<std::uint8_t> file;
  ASSERT_EQ(WriteGrayPng({levels.data(), 7, 1, 7, 5},
                         [&](const std::uint8_t* data, std::size_t size) {
                           file.insert(file.end(), data, data + size);
                           return true;
                         }),
            WriteOutcome::kWritten);
  ASSERT_GT(file.size(), 8u + 25u + 13u);
  const std::string second(file.begin() + 8 + 25 + 4, file.begin() + 8 + 25 + 8);
  EXPECT_EQ(second, "sRGB");
  MemorySource source(file);
  const DecodedPicture read = DecodePicture(source, LoadBudget{});
  ASSERT_TRUE(read.colour.srgb_intent.has_value());
  EXPECT_EQ(*read.colour.srgb_intent, 0) << "perceptual";
}

}  // namespace
