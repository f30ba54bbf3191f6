// The gray methods' kernels: every colour against a reference written from
// each method's definition in plain doubles, named colours against levels
// worked out by hand, and the program's own method still GrayValue.
#include "app/gray_methods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/gray.h"

namespace {

// Holds the gray kernels to three independent oracles: formulas in doubles, a table of levels
// worked out by hand, and GrayValue. References turns one colour into the seven expected levels by
// way of Luminance, Encode and CieL, and the exhaustive test compares them with what each kernel
// writes into its plane and view. Source pixels are stored as B,G,R, and the methods' order in
// GrayMethods() is the index that ties kernels, references and table columns together.
double RoundHalfUp(double x) { return std::floor(x + 0.5); }

// The sRGB decoding of a channel from 0 to 255 into linear light from 0 to 1. Channels up to 10
// take the straight part, as 10 / 255 is about 0.0392 and 11 / 255 about 0.0431.
double Decode(int channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The inverse of Decode; its limit is Decode's 0.04045 divided by 12.92.
double Encode(double y) {
  return y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
}

// The decoded channels, each worked out once.
const std::vector<double>& Decoded() {
  // Filled on the first call and kept, which spares the exhaustive test three powers for each of
  // its 2^24 colours.
  static const std::vector<double> decoded = [] {
    std::vector<double> d(256);
    for (int c = 0; c < 256; ++c) d[std::size_t(c)] = Decode(c);
    return d;
  }();
  return decoded;
}

double Luminance(int r, int g, int b) {
  const std::vector<double>& d = Decoded();
  return 0.2126 * d[std::size_t(r)] + 0.7152 * d[std::size_t(g)] + 0.0722 * d[std::size_t(b)];
}

// Takes luminance relative to a white of 1 and gives L* from 0 to 100. The cube root and the
// straight part meet at L* 8, where f is 6/29: 116 * 6/29 - 16.
double CieL(double y) {
  const double delta = 6.0 / 29.0;
  const double f =
      y > delta * delta * delta ? std::cbrt(y) : y / (3.0 * delta * delta) + 4.0 / 29.0;
  return 116.0 * f - 16.0;
}

// Sizes the arrays below, so it must equal GrayMethods().size(); the exhaustive test asserts that
// before it indexes anything.
constexpr int kMethods = 7;

// The level each method's definition gives, in the order of GrayMethods().
void References(int r, int g, int b, int (&level)[kMethods]) {
  const double y = Luminance(r, g, b);
  // The weights add up to 256, so white stays 255. This level is cut down, not rounded: red gives
  // 77 * 255 / 256 = 76.7, hence 76.
  level[0] = int(std::floor((28.0 * b + 151.0 * g + 77.0 * r) / 256.0));
  // The weights in whole ten-thousandths: the sum and a half are exact.
  level[1] = int(RoundHalfUp((2126.0 * r + 7152.0 * g + 722.0 * b) / 10000.0));
  level[2] = int(RoundHalfUp(255.0 * Encode(y)));
  // Dividing by 2.0 keeps the half for the rounding: red gives 255 / 2 = 127.5, hence 128.
  level[3] = int(RoundHalfUp((std::max({r, g, b}) + std::min({r, g, b})) / 2.0));
  // A third of a whole number never ends in a half, so the direction of rounding halves does not
  // matter here.
  level[4] = int(RoundHalfUp((r + g + b) / 3.0));
  level[5] = std::max({r, g, b});
  level[6] = int(RoundHalfUp(255.0 * CieL(y) / 100.0));
}

TEST(GrayMethods, AreTheSevenInOrderWithTheProgramsOwnFirst) {
  std::vector<std::string> names, short_names;
  for (const GrayMethod& m : GrayMethods()) {
    names.push_back(m.name);
    short_names.push_back(m.short_name);
    // The name was pushed just above, so size() - 1 is this method's own index.
    EXPECT_EQ(FindGrayMethod(m.short_name), int(names.size()) - 1);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Gray color", "Luma (BT.709)",
                                             "Luminance (linear light)", "Lightness (HSL)",
                                             "Average", "Value (HSV)", "CIE lightness (L*)"}));
  EXPECT_EQ(short_names, (std::vector<std::string>{"gray", "luma", "luminance", "lightness",
                                                   "average", "value", "cie-lightness"}));
  // The lookup minds case: "gray" is found, "Gray" is not.
  EXPECT_EQ(FindGrayMethod("Gray"), -1);
  EXPECT_EQ(FindGrayMethod(""), -1);
}

// Every one of the 2^24 colours, a row of 256 blues at a time, through each
// method's three kernels (plane and B,G,R,X view, plane and B,G,R view,
// plane alone); the first colour that differs is reported.
TEST(GrayMethods, GiveTheirDefinitionOnEveryColour) {
  ASSERT_EQ(GrayMethods().size(), std::size_t(kMethods));
  std::vector<std::uint8_t> source(256 * 3), view32(256 * 4), view24(256 * 3);
  std::vector<double> plane32(256), plane24(256), plane(256);
  std::vector<std::array<int, kMethods>> expected(256);
  std::vector<double> want_plane(256);
  std::vector<std::uint8_t> want32(256 * 4), want24(256 * 3);
  long mismatches[kMethods] = {};
  std::string first[kMethods];
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        source[std::size_t(b) * 3] = std::uint8_t(b);
        source[std::size_t(b) * 3 + 1] = std::uint8_t(g);
        source[std::size_t(b) * 3 + 2] = std::uint8_t(r);
        // The references depend on the colour alone, so they are worked out once here and shared
        // by the seven methods below.
        int levels[kMethods];
        References(r, g, b, levels);
        std::copy(std::begin(levels), std::end(levels), expected[std::size_t(b)].begin());
      }
      for (int method = 0; method < kMethods; ++method) {
        const GrayMethod& m = GrayMethods()[std::size_t(method)];
        m.to_plane_view(source.data(), plane32.data(), view32.data(), pf32bit, 256);
        m.to_plane_view(source.data(), plane24.data(), view24.data(), pf24bit, 256);
        m.to_plane(source.data(), plane.data(), 256);
        for (std::size_t i = 0; i < 256; ++i) {
          const int e = expected[i][std::size_t(method)];
          // The kernels must leave whole levels in the plane, so exact comparison of doubles is
          // right.
          want_plane[i] = e;
          const std::uint8_t v = std::uint8_t(e);
          // The fourth byte of a 32-bit view pixel is expected to be 0xFF, not left as it was.
          std::copy_n(std::array<std::uint8_t, 4>{v, v, v, 0xFF}.data(), 4, &want32[i * 4]);
          std::fill_n(&want24[i * 3], 3, v);
        }
        // Whole rows are compared first, and a row that agrees skips the search pixel by pixel.
        if (plane32 == want_plane && plane24 == want_plane && plane == want_plane &&
            view32 == want32 && view24 == want24)
          continue;
        for (std::size_t i = 0; i < 256; ++i) {
          const bool same = plane32[i] == want_plane[i] && plane24[i] == want_plane[i] &&
                            plane[i] == want_plane[i] &&
                            std::equal(&view32[i * 4], &view32[i * 4 + 4], &want32[i * 4]) &&
                            std::equal(&view24[i * 3], &view24[i * 3 + 3], &want24[i * 3]);
          // The && short-circuits, so only differing pixels are counted, and the old count of 0
          // picks the first for the report. Index i is also the pixel's blue.
          if (!same && mismatches[method]++ == 0)
            first[method] = "r " + std::to_string(r) + " g " + std::to_string(g) + " b " +
                            std::to_string(i) + ": expected " + std::to_string(want_plane[i]) +
                            ", plane " + std::to_string(plane32[i]) + ", view " +
                            std::to_string(view32[i * 4]);
        }
      }
    }
  }
  // Checked after the loops, so a broken kernel gives one failure with a count instead of
  // millions.
  for (int method = 0; method < kMethods; ++method)
    EXPECT_EQ(mismatches[method], 0)
        << GrayMethods()[std::size_t(method)].short_name << ", first at " << first[method];
}

// Levels worked out by hand from the definitions, for colours a reader
// knows: an oracle apart from the reference above.
struct Named {
  const char* name;
  std::uint8_t r, g, b;
  int gray, luma, luminance, lightness, average, value, cie;
};

// Orange, for one: gray is (151 * 165 + 77 * 255) / 256 = 174.02, so 174; average is 420 / 3 =
// 140; value is the largest channel, 255.
const Named kNamed[] = {
    {"black", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"white", 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {"red", 255, 0, 0, 76, 54, 127, 128, 85, 255, 136},
    {"green", 0, 255, 0, 150, 182, 220, 128, 85, 255, 224},
    {"blue", 0, 0, 255, 27, 18, 76, 128, 85, 255, 82},
    {"mid gray", 128, 128, 128, 128, 128, 128, 128, 128, 128, 137},
    {"r30 g20 b10", 30, 20, 10, 21, 21, 22, 20, 20, 30, 18},
    {"orange", 255, 165, 0, 174, 172, 184, 128, 140, 255, 191},
    {"teal", 0, 128, 128, 89, 101, 115, 64, 85, 128, 123},
    {"dark violet", 148, 0, 211, 67, 47, 93, 106, 120, 211, 101},
    // Halves round up: luma 11.5, lightness 0.5.
    {"luma's half", 44, 3, 0, 15, 12, 18, 22, 16, 44, 14},
    {"lightness's half", 1, 0, 0, 0, 0, 0, 1, 0, 1, 0},
};

TEST(GrayMethods, GiveTheNamedColoursTheirLevels) {
  for (const Named& c : kNamed) {
    const std::uint8_t bgr[3] = {c.b, c.g, c.r};
    // Must follow the order of GrayMethods(), as the loop pairs them by index.
    const int expected[] = {c.gray, c.luma, c.luminance, c.lightness, c.average, c.value, c.cie};
    for (std::size_t method = 0; method < GrayMethods().size(); ++method) {
      // No level is negative, so a kernel that writes nothing fails even for black.
      double level = -1;
      GrayMethods()[method].to_plane(bgr, &level, 1);
      EXPECT_EQ(level, expected[method]) << c.name << ", " << GrayMethods()[method].short_name;
    }
  }
}

// The program's own method is GrayValue itself, so its levels are those it
// always gave.
TEST(GrayMethods, TheProgramsOwnIsGrayValueOnEveryColour) {
  std::vector<std::uint8_t> source(256 * 3);
  std::vector<double> plane(256);
  long differing = 0;
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        source[std::size_t(b) * 3] = std::uint8_t(b);
        source[std::size_t(b) * 3 + 1] = std::uint8_t(g);
        source[std::size_t(b) * 3 + 2] = std::uint8_t(r);
      }
      GrayMethods()[0].to_plane(source.data(), plane.data(), 256);
      // Each comparison adds 1 when the levels differ, so one check at the end covers all the
      // colours.
      for (int b = 0; b < 256; ++b)
        differing +=
            plane[std::size_t(b)] != GrayValue(std::uint8_t(b), std::uint8_t(g), std::uint8_t(r));
    }
  EXPECT_EQ(differing, 0);
}

}  // namespace
