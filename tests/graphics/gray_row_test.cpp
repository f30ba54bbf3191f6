// The gray pass's row kernel: the reference levels in the plane and as gray
// pixels, in both view formats, and nothing stored past the row.
#include "app/gray_row.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

struct Reference {
  const char* name;
  std::uint8_t blue, green, red;
  std::uint8_t level;
};

// The levels of pure red, green and blue add up to 76 + 150 + 27 = 253 while white must give 255,
// so a kernel that rounds each channel down separately and adds the results fails here.
const Reference kReferences[] = {
    {"red", 0, 0, 255, 76},         {"green", 0, 255, 0, 150},     {"blue", 255, 0, 0, 27},
    {"(10,20,30)", 10, 20, 30, 21}, {"white", 255, 255, 255, 255},
};
constexpr int kWidth = int(std::size(kReferences));
// Differs from each reference level and from the 0xFF fourth byte, so a stray store of one of
// those shows.
constexpr std::uint8_t kUntouched = 0xA5;

std::vector<std::uint8_t> SourceRow() {
  std::vector<std::uint8_t> row;
  for (const Reference& r : kReferences) row.insert(row.end(), {r.blue, r.green, r.red});
  return row;
}

// The test strides by bytes_per_pixel, so it must agree with format.
struct Format {
  TPixelFormat format;
  int bytes_per_pixel;
};

class GrayRow : public ::testing::TestWithParam<Format> {};

TEST_P(GrayRow, GivesTheReferenceLevelsInThePlaneAndTheView) {
  const auto [format, bpp] = GetParam();
  const std::vector<std::uint8_t> src = SourceRow();
  // One element and one pixel more than the row, to see nothing lands there.
  std::vector<double> plane(kWidth + 1, -1.0);
  std::vector<std::uint8_t> view(std::size_t((kWidth + 1) * bpp), kUntouched);
  GrayRowBgrToPlaneView(src.data(), plane.data(), view.data(), format, kWidth);
  for (int x = 0; x < kWidth; ++x) {
    const Reference& r = kReferences[x];
    SCOPED_TRACE(r.name);
    // Exact equality: the plane must hold the whole level, not an unrounded fraction.
    EXPECT_EQ(plane[std::size_t(x)], double(r.level));
    const std::uint8_t* px = &view[std::size_t(x * bpp)];
    EXPECT_EQ(px[0], r.level);
    EXPECT_EQ(px[1], r.level);
    EXPECT_EQ(px[2], r.level);
    // With 3 bytes per pixel, px[3] would already be the next pixel's first byte.
    if (bpp == 4) {
      EXPECT_EQ(px[3], 0xFF);
    }
  }
  EXPECT_EQ(plane[kWidth], -1.0);
  // The spare pixel is bytes 20 to 23 at 4 bytes per pixel, 15 to 17 at 3.
  for (int i = 0; i < bpp; ++i) EXPECT_EQ(view[std::size_t(kWidth * bpp + i)], kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Formats, GrayRow,
                         ::testing::Values(Format{pf32bit, 4}, Format{pf24bit, 3}));

TEST(GrayRowPlaneOnly, GivesTheReferenceLevels) {
  const std::vector<std::uint8_t> src = SourceRow();
  std::vector<double> plane(kWidth + 1, -1.0);
  GrayRowBgrToPlane(src.data(), plane.data(), kWidth);
  for (int x = 0; x < kWidth; ++x) EXPECT_EQ(plane[std::size_t(x)], double(kReferences[x].level));
  EXPECT_EQ(plane[kWidth], -1.0);
}

}  // namespace
