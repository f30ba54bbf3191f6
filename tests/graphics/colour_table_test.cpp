// The views' colour table: against the double-precision reference of
// icc_writer.h (profiles written there from primaries and curves) and
// against the library's own 8-bit transform it stands in for.
#include "graphics/colour_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/icc_writer.h"

namespace {

using Rgb = std::array<int, 3>;

ColourSpace Tagged(const icc::Primaries& p, const icc::Trc& trc, bool lut = false) {
  icc::IccFields f = icc::MatrixProfile(p, trc, "test");
  f.lut = lut;
  ColourInfo info;
  info.icc = icc::BuildIcc(f);
  return ColourSpaceOf(info);
}

ColourSpace Screen(const icc::Primaries& p) {
  return DisplayColourSpace(icc::BuildIcc(icc::MatrixProfile(p, icc::SrgbTrc(), "screen")));
}

// Every level of each channel alone and of gray, and colours at random.
std::vector<Rgb> Colours() {
  std::vector<Rgb> c;
  for (int v = 0; v < 256; ++v) c.insert(c.end(), {{v, v, v}, {v, 0, 0}, {0, v, 0}, {0, 0, v}});
  std::mt19937 random(40);
  std::uniform_int_distribution<int> level(0, 255);
  for (int i = 0; i < 20000; ++i) c.push_back({level(random), level(random), level(random)});
  return c;
}

std::vector<std::uint8_t> Bgr(const std::vector<Rgb>& colours, int bytes_per_pixel) {
  std::vector<std::uint8_t> row(colours.size() * std::size_t(bytes_per_pixel), 0x55);
  for (std::size_t i = 0; i < colours.size(); ++i)
    for (int c = 0; c < 3; ++c)
      row[i * std::size_t(bytes_per_pixel) + std::size_t(c)] = std::uint8_t(colours[i][2 - c]);
  return row;
}

// ProPhoto RGB's primaries (ROMM, D50 white): shares of linear light past
// 2 in sRGB, beyond 16-bit sums.
constexpr icc::Primaries kProPhoto{
    {0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}, {0.3457, 0.3585}};

// A curve whose black is raised (a table starting above 0): each channel's
// ramp holds the others' black, which the table must count once.
icc::Trc RaisedBlack() {
  icc::Trc t{icc::Trc::kTable, 0, {}};
  for (int i = 0; i < 1024; ++i)
    t.table.push_back(
        std::uint16_t(std::lround(65535 * (0.03 + 0.97 * std::pow(i / 1023.0, 2.2)))));
  return t;
}

struct TableCase {
  const char* name;
  icc::Primaries picture;
  icc::Trc trc;
  bool lut;
  icc::Primaries screen;  // its curve is sRGB's
  bool narrow = true;     // the sums fit 16 bits
};

class ColourTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(ColourTables, WithinTwoLevelsOfTheReferenceAndOneOfTheLibrary) {
  const TableCase& c = GetParam();
  const ColourSpace picture = Tagged(c.picture, c.trc, c.lut);
  ASSERT_FALSE(picture.srgb) << picture.description << " " << picture.detail;
  const ColourSpace screen = Screen(c.screen);
  const std::shared_ptr<const ColourTable> table = ColourTable::Make(picture, screen);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Separable(), !c.lut);
  EXPECT_EQ(table->NarrowSums(), !c.lut && c.narrow);
  const std::vector<Rgb> colours = Colours();
  const int n = int(colours.size());
  const std::vector<std::uint8_t> src = Bgr(colours, 3);
  std::vector<std::uint8_t> shown(std::size_t(n) * 4), library(std::size_t(n) * 4);
  table->Row(src.data(), pf24bit, shown.data(), n);
  ColourTransform(picture, screen, pf24bit, pf32bit).Row(src.data(), library.data(), n);
  const std::array<icc::Trc, 3> trc{c.trc, c.trc, c.trc};
  int worst_reference = 0, worst_library = 0;
  for (int i = 0; i < n; ++i) {
    const Rgb want = icc::Convert(c.picture, trc, c.screen, colours[std::size_t(i)]);
    for (int ch = 0; ch < 3; ++ch) {
      const int got = shown[std::size_t(i) * 4 + std::size_t(2 - ch)];
      worst_reference = std::max(worst_reference, std::abs(got - want[std::size_t(ch)]));
      worst_library = std::max(worst_library,
                               std::abs(got - library[std::size_t(i) * 4 + std::size_t(2 - ch)]));
    }
    ASSERT_EQ(shown[std::size_t(i) * 4 + 3], 0xFF);
  }
  // A LUT profile takes the library's own 8-bit transform, which is as
  // close to the reference as that is (its precalculated grid blurs the
  // clip of colours outside sRGB): the table adds nothing to it.
  if (c.lut) {
    EXPECT_EQ(worst_library, 0);
  } else {
    EXPECT_LE(worst_reference, 2);
    EXPECT_LE(worst_library, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Spaces, ColourTables,
    ::testing::Values(
        TableCase{"P3_on_sRGB", icc::kDisplayP3, icc::SrgbTrc(), false, icc::kSrgb},
        TableCase{"AdobeRgb_on_sRGB", icc::kAdobeRgb, icc::GammaTrc(563 / 256.0), false,
                  icc::kSrgb},
        TableCase{"Rec2020_on_sRGB", icc::kRec2020, icc::GammaTrc(2.4), false, icc::kSrgb},
        TableCase{"Gamma22_sRGB_primaries_on_sRGB", icc::kSrgb, icc::GammaTrc(2.2), false,
                  icc::kSrgb},
        TableCase{"P3_lut_profile_on_sRGB", icc::kDisplayP3, icc::SrgbTrc(), true, icc::kSrgb},
        TableCase{"sRGB_on_a_P3_screen", icc::kSrgb, icc::GammaTrc(2.2), false, icc::kDisplayP3},
        TableCase{"AdobeRgb_on_a_P3_screen", icc::kAdobeRgb, icc::GammaTrc(563 / 256.0), false,
                  icc::kDisplayP3},
        TableCase{"P3_raised_black_on_sRGB", icc::kDisplayP3, RaisedBlack(), false, icc::kSrgb},
        TableCase{"ProPhoto_on_sRGB", kProPhoto, icc::GammaTrc(1.8), false, icc::kSrgb, false}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// Plain sRGB both ways: no table, the rows shown as stored.
TEST(ColourTable, NoneBetweenTwoPlainSrgbSpaces) {
  EXPECT_FALSE(ColourTable::Make(ColourSpace{}, ColourSpace{}));
  EXPECT_FALSE(ColourTable::Make(ColourSpace{}, DisplayColourSpace({})));
  EXPECT_TRUE(ColourTable::Make(ColourSpace{}, Screen(icc::kDisplayP3)));
}

// B,G,R and B,G,R,X rows give the same colours, and B,G,R,X rows may be
// turned in place, through the tables and through the library's transform.
class ColourTableRows : public ::testing::TestWithParam<bool> {};

TEST_P(ColourTableRows, RowsOfEitherFormatAndInPlace) {
  const bool lut = GetParam();
  const auto table =
      ColourTable::Make(Tagged(icc::kDisplayP3, icc::SrgbTrc(), lut), Screen(icc::kAdobeRgb));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Separable(), !lut);
  const std::vector<Rgb> colours = Colours();
  const int n = int(colours.size());
  const std::vector<std::uint8_t> bgr = Bgr(colours, 3);
  std::vector<std::uint8_t> bgrx = Bgr(colours, 4);
  std::vector<std::uint8_t> from24(std::size_t(n) * 4), from32(std::size_t(n) * 4);
  table->Row(bgr.data(), pf24bit, from24.data(), n);
  table->Row(bgrx.data(), pf32bit, from32.data(), n);
  EXPECT_EQ(from24, from32);
  table->Row(bgrx.data(), pf32bit, bgrx.data(), n);
  EXPECT_EQ(bgrx, from24);
}

// Gray rows (the gray views') take the table of the 256 grays: what Row
// makes of each, from either format, in place too.
TEST_P(ColourTableRows, GrayRowsAsRowMakesThem) {
  const bool lut = GetParam();
  const auto table =
      ColourTable::Make(Tagged(icc::kAdobeRgb, icc::GammaTrc(1.8), lut), Screen(icc::kDisplayP3));
  ASSERT_TRUE(table);
  std::vector<Rgb> grays;
  for (int v = 0; v < 256; ++v) grays.push_back({v, v, v});
  std::mt19937 random(7);
  std::uniform_int_distribution<int> level(0, 255);
  for (int i = 0; i < 1000; ++i) {
    const int v = level(random);
    grays.push_back({v, v, v});
  }
  const int n = int(grays.size());
  std::vector<std::uint8_t> want(std::size_t(n) * 4), from24(want.size(), 0), from32(want.size());
  std::vector<std::uint8_t> bgrx = Bgr(grays, 4);
  table->Row(bgrx.data(), pf32bit, want.data(), n);
  ASSERT_NE(want[128 * 4], 128);  // gray 128 is shown otherwise than stored
  table->GrayRow(Bgr(grays, 3).data(), pf24bit, from24.data(), n);
  table->GrayRow(bgrx.data(), pf32bit, from32.data(), n);
  EXPECT_EQ(from24, want);
  EXPECT_EQ(from32, want);
  table->GrayRow(bgrx.data(), pf32bit, bgrx.data(), n);
  EXPECT_EQ(bgrx, want);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ColourTableRows, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "LutProfile" : "MatrixProfiles");
                         });

}  // namespace
