#include "app/gray.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct GrayCase {
  const char* name;
  std::uint8_t blue, green, red;
  std::uint8_t level;
};

const GrayCase kReferenceValues[] = {
    {"red", 0, 0, 255, 76},
    {"green", 0, 255, 0, 150},
    {"blue", 255, 0, 0, 27},
    {"black", 0, 0, 0, 0},
    {"white", 255, 255, 255, 255},
    {"mid gray", 128, 128, 128, 128},
    // Reading the bytes as R,G,B instead of B,G,R would give 18.
    {"byte order", 10, 20, 30, 21},
};

void PrintTo(const GrayCase& c, std::ostream* os) { *os << c.name; }

class GrayValueTest : public ::testing::TestWithParam<GrayCase> {};

TEST_P(GrayValueTest, MatchesReference) {
  const GrayCase c = GetParam();
  EXPECT_EQ(GrayValue(c.blue, c.green, c.red), c.level);
  const std::uint8_t row[] = {c.blue, c.green, c.red};
  double level = -1;
  GrayRow(row, &level, 1);
  EXPECT_EQ(level, double(c.level));
}

INSTANTIATE_TEST_SUITE_P(Table, GrayValueTest, ::testing::ValuesIn(kReferenceValues));

// Every blue, green, red combination, 256 rows of an odd width (the last pixel
// of each row repeats the first), against the one-pixel formula; the element
// past the row must stay untouched.
TEST(GrayRowTest, AgreesWithGrayValueOnEveryColour) {
  constexpr int kWidth = 256 * 256 + 1;
  std::vector<std::uint8_t> src(3 * kWidth);
  std::vector<double> dst(kWidth + 1);
  int mismatches = 0;
  for (int blue = 0; blue < 256; ++blue) {
    for (int x = 0; x < kWidth; ++x) {
      src[3 * x] = std::uint8_t(blue);
      src[3 * x + 1] = std::uint8_t(x >> 8);
      src[3 * x + 2] = std::uint8_t(x);
    }
    dst[kWidth] = -1;
    GrayRow(src.data(), dst.data(), kWidth);
    for (int x = 0; x < kWidth; ++x) {
      const double expected = GrayValue(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
      if (dst[x] != expected && ++mismatches <= 5)
        ADD_FAILURE() << "b" << blue << " g" << (x >> 8 & 255) << " r" << (x & 255) << ": "
                      << dst[x] << " != " << expected;
    }
    ASSERT_EQ(dst[kWidth], -1) << "wrote past the row";
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
