// The row sink that turns pictures as their files say: every EXIF
// orientation on a 3 x 2 picture, written by rows, by single pixels, and cut.
#include "graphics/oriented_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The stored 3 x 2 picture: pixel (x, y) has blue x, green y, red 'a' + x + 3y.
std::uint8_t LetterOf(int x, int y) { return std::uint8_t('a' + x + 3 * y); }

// The picture as shown, a row a line, one letter a pixel.
std::string Shown(const PixelBuffer& p) {
  std::string text;
  for (int y = 0; y < p.Height(); ++y) {
    if (y > 0) text += '/';
    for (int x = 0; x < p.Width(); ++x) {
      const std::uint8_t* px = p.Data() + std::size_t(y) * p.Stride() + std::size_t(x) * 3;
      text += px[2] == 0 ? '.' : char(px[2]);
    }
  }
  return text;
}

struct Case {
  Orientation orientation;
  const char* shown;  // "abc/def" stored
};

// EXIF's pictures of its eight values, on "abc" over "def".
const Case kCases[] = {
    {Orientation::kAsStored, "abc/def"},    {Orientation::kMirrored, "cba/fed"},
    {Orientation::kHalfTurn, "fed/cba"},    {Orientation::kFlipped, "def/abc"},
    {Orientation::kTransposed, "ad/be/cf"}, {Orientation::kQuarterClockwise, "da/eb/fc"},
    {Orientation::kTransverse, "fc/eb/da"}, {Orientation::kQuarterAnticlockwise, "cf/be/ad"},
};

class OrientedRowsTest : public testing::TestWithParam<Case> {};

void FillRow(std::uint8_t* row, int y) {
  for (int x = 0; x < 3; ++x) {
    row[x * 3] = std::uint8_t(x);
    row[x * 3 + 1] = std::uint8_t(y);
    row[x * 3 + 2] = LetterOf(x, y);
  }
}

TEST_P(OrientedRowsTest, RowsLandWhereTheTurnSays) {
  OrientedRows rows(3, 2, GetParam().orientation);
  for (int y = 0; y < 2; ++y) {
    FillRow(rows.Row(y), y);
    rows.Commit(y);
  }
  const BitmapHandle out = rows.Take();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Format(), pf24bit);
  EXPECT_EQ(Shown(*out), GetParam().shown);
  // Blue and green still say where each pixel came from.
  const std::string shown = GetParam().shown;
  for (int y = 0, i = 0; y < out->Height(); ++y, ++i)
    for (int x = 0; x < out->Width(); ++x, ++i) {
      const std::uint8_t* px = out->Data() + std::size_t(y) * out->Stride() + std::size_t(x) * 3;
      const int letter = shown[std::size_t(i)] - 'a';
      EXPECT_EQ(px[0], letter % 3);
      EXPECT_EQ(px[1], letter / 3);
    }
}

TEST_P(OrientedRowsTest, SinglePixelsInAnyOrderLandThereToo) {
  OrientedRows rows(3, 2, GetParam().orientation, OrientedRows::Order::kAny);
  // Every other pixel of the bottom row, then the rest, as interlaced passes.
  std::uint8_t row[2][9];
  FillRow(row[0], 0);
  FillRow(row[1], 1);
  const std::uint8_t odd[3] = {0, 1, LetterOf(1, 1)};
  const std::uint8_t even[6] = {0, 1, LetterOf(0, 1), 2, 1, LetterOf(2, 1)};
  rows.PutPixels(1, 1, 2, odd, 1);
  rows.PutPixels(0, 0, 1, row[0], 3);
  rows.PutPixels(1, 0, 2, even, 2);
  EXPECT_EQ(Shown(*rows.Take()), GetParam().shown);
}

TEST_P(OrientedRowsTest, RowsFromACutOnAreBlack) {
  OrientedRows rows(3, 2, GetParam().orientation);
  for (int y = 0; y < 2; ++y) {
    FillRow(rows.Row(y), y);
    rows.Commit(y);
  }
  rows.BlackFrom(1);
  std::string want = GetParam().shown;
  for (char& c : want)
    if (c >= 'd' && c <= 'f') c = '.';
  EXPECT_EQ(Shown(*rows.Take()), want);
}

INSTANTIATE_TEST_SUITE_P(EveryOrientation, OrientedRowsTest, testing::ValuesIn(kCases));

// Turned pictures hold their stored rows a band at a time: a picture taller
// than a band, cut in its second band, has every row of the first.
TEST(OrientedRowsBandTest, ATallTurnedPictureKeepsEveryBandAndTheCut) {
  const int width = 2, height = int(OrientedRows::kBandRows) * 2 + 5;
  OrientedRows rows(width, height, Orientation::kQuarterClockwise);
  EXPECT_EQ(OrientedRows::WorkingBytes(width, Orientation::kQuarterClockwise),
            std::uint64_t(OrientedRows::kBandRows) * width * 3);
  EXPECT_EQ(OrientedRows::WorkingBytes(width, Orientation::kHalfTurn), 0u);
  const int cut = int(OrientedRows::kBandRows) + 3;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = rows.Row(y);
    for (int x = 0; x < width * 3; ++x) row[x] = std::uint8_t(1 + y);
    rows.Commit(y);
  }
  rows.BlackFrom(cut);
  const BitmapHandle out = rows.Take();
  ASSERT_EQ(out->Width(), height);
  ASSERT_EQ(out->Height(), width);
  // A quarter turn clockwise: stored row y is column height - 1 - y.
  for (int y = 0; y < height; ++y)
    for (int r = 0; r < width; ++r)
      EXPECT_EQ(out->Data()[std::size_t(r) * out->Stride() + std::size_t(height - 1 - y) * 3],
                y < cut ? 1 + y : 0)
          << "stored row " << y;
}

TEST(OrientationTest, EveryExifValueAndTheRestAsStored) {
  for (std::uint32_t v = 1; v <= 8; ++v) EXPECT_EQ(std::uint32_t(OrientationOf(v)), v);
  EXPECT_EQ(OrientationOf(0), Orientation::kAsStored);
  EXPECT_EQ(OrientationOf(9), Orientation::kAsStored);
  EXPECT_EQ(OrientationOf(0xFFFF), Orientation::kAsStored);
  EXPECT_FALSE(SwapsSides(Orientation::kFlipped));
  EXPECT_TRUE(SwapsSides(Orientation::kTransposed));
}

TEST(SampleTo8Test, RoundsToNearest) {
  EXPECT_EQ(SampleTo8(0), 0);
  EXPECT_EQ(SampleTo8(65535), 255);
  EXPECT_EQ(SampleTo8(128), 0);  // 0.498
  EXPECT_EQ(SampleTo8(129), 1);  // 0.502
  EXPECT_EQ(SampleTo8(0x8080), 128);
  for (std::uint32_t v = 0; v < 256; ++v) EXPECT_EQ(SampleTo8(v * 257), v);
}

}  // namespace
