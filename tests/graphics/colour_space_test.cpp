// Pictures' colour spaces: tagged pictures made by code (profiles written
// here from primaries and curves) against the double-precision reference of
// icc_writer.h; sRGB and untagged pictures byte for byte as they always
// were; what the file says that cannot be used, and the linked profile that
// is never opened.
#include "graphics/colour_space.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/gray_methods.h"
#include "graphics/icc_writer.h"
#include "graphics/parallel_rows.h"
#include "support/temp_dir.h"

namespace {

using icc::Primaries;
using icc::Trc;
using Rgb = std::array<int, 3>;

// Blocks of colour as the tests' pictures hold them, plus every 15th gray
// and channel step.
std::vector<Rgb> Colours() {
  std::vector<Rgb> c = {{255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {255, 255, 0},
                        {0, 255, 255},   {255, 0, 255},   {255, 255, 255}, {0, 0, 0},
                        {128, 128, 128}, {200, 120, 50},  {30, 30, 30},    {10, 200, 90},
                        {60, 20, 220},   {250, 240, 230}, {5, 5, 5},       {90, 160, 240}};
  // v runs 0, 15, up to 255 (17 * 15), 18 values, so the loop adds 72 colours to the 16 above and
  // both ends of each channel are hit. Black and the full primaries come up more than once, which
  // does no harm because pixels are compared by index.
  for (int v = 0; v < 256; v += 15) {
    c.push_back({v, v, v});
    c.push_back({v, 0, 0});
    c.push_back({0, v, 0});
    c.push_back({0, 0, v});
  }
  return c;
}

// Packs {red, green, blue} triples as B,G,R bytes without padding: {200, 120, 50} becomes 50, 120,
// 200. Channel ch of colour i is therefore at byte i * 3 + 2 - ch, the index the comparisons below
// use.
std::vector<std::uint8_t> Bgr(const std::vector<Rgb>& colours) {
  std::vector<std::uint8_t> row;
  for (const Rgb& c : colours)
    row.insert(row.end(), {std::uint8_t(c[2]), std::uint8_t(c[1]), std::uint8_t(c[0])});
  return row;
}

// A default-made space stands for an sRGB screen; the tests rely on a transform from an sRGB
// picture to it being the identity.
const ColourSpace kSrgbScreen{};

// Only `icc` is set; the other fields keep their defaults, so the profile alone decides the space
// unless a test adds a BMP header's fields afterwards.
ColourInfo WithIcc(const icc::IccFields& f) {
  ColourInfo info;
  info.icc = icc::BuildIcc(f);
  return info;
}

// Scales by 2^30 and rounds, so 0.5 becomes 536870912. An int32 holds this only for values from -2
// up to just under 2, which is enough for XYZ relative to a white of Y 1.
std::int32_t Fixed2_30(double v) { return std::int32_t(std::lround(std::ldexp(v, 30))); }

// A BMP V4 header's calibrated fields: each primary's XYZ (white Y 1) and
// the three gammas in 16.16.
BmpColourSpace Calibrated(const Primaries& p, double gamma) {
  // cs_type keeps its default, which the cases below expect to be read as calibrated RGB.
  BmpColourSpace bmp;
  const icc::Mat3 m = icc::RgbToXyz(p);
  // Column c of the matrix is the XYZ of primary c, while the header lists the three numbers of
  // one primary together. The indices are therefore turned round: green's Y is m[1][1] and goes to
  // endpoint 4, red's Z is m[2][0] and goes to endpoint 2.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i) bmp.endpoints[std::size_t(c * 3 + i)] = Fixed2_30(m[i][c]);
  // 2.2 * 65536 is 144179.2 and is stored as 144179. References for such a picture must use 144179
  // / 65536 rather than 2.2, or they would compare with a curve the header does not hold.
  bmp.gamma.fill(std::uint32_t(std::lround(gamma * 65536)));
  return bmp;
}

// One tagged picture and what must be made of it. `info` is a function, so the profile is built
// when the test body calls it and not when the case list is made; `primaries` and `trc` feed the
// reference only, never the code under test.
struct TaggedCase {
  const char* name;
  std::function<ColourInfo()> info;
  ColourSource source;
  std::string description;
  Primaries primaries;
  Trc trc;  // the curve as the file stores it, so as the reference decodes it
  // False where the luminance cannot be a sum of one table value for each channel, as with a LUT
  // profile; it also chooses the wider luminance tolerance.
  bool per_channel = true;
};

// 2.2 * 256 is 563.2, kept as 563, so the exponent in the file is 2.19921875.
const Trc kAdobeTrc = icc::GammaTrc(563 / 256.0);  // 2.2 as u8Fixed8 holds it
// The same 1024 entries go into the profile and to the reference, so the error of sampling the
// curve is on both sides and does not count against the result.
const Trc kRec2020Trc{Trc::kTable, 0, icc::Bt709CurveTable(1024)};

std::vector<TaggedCase> TaggedCases() {
  return {
      {"DisplayP3LutProfile",
       [] {
         // The colours are the same as in the next case, but reached through a lookup table, so
         // both ways of reading a profile are held to one reference.
         icc::IccFields f = icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc(), "P3 LUT");
         f.lut = true;
         f.version = 0x02100000;
         return WithIcc(f);
       },
       ColourSource::kIccProfile, "ICC profile: P3 LUT", icc::kDisplayP3, icc::SrgbTrc(), false},
      {"DisplayP3Icc",
       [] { return WithIcc(icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc(), "Display P3")); },
       ColourSource::kIccProfile, "ICC profile: Display P3", icc::kDisplayP3, icc::SrgbTrc()},
      {"AdobeRgbIccV2",
       [] {
         // A version 2 profile with `chad` turned off is still compared with the plain Adobe RGB
         // reference, so neither setting may change the colours.
         icc::IccFields f = icc::MatrixProfile(icc::kAdobeRgb, kAdobeTrc, "Adobe RGB (1998)");
         f.version = 0x02100000;
         f.chad = false;
         return WithIcc(f);
       },
       ColourSource::kIccProfile, "ICC profile: Adobe RGB (1998)", icc::kAdobeRgb, kAdobeTrc},
      {"Rec2020IccTable",
       [] { return WithIcc(icc::MatrixProfile(icc::kRec2020, kRec2020Trc, "Rec. 2020")); },
       ColourSource::kIccProfile, "ICC profile: Rec. 2020", icc::kRec2020, kRec2020Trc},
      {"BmpV5EmbeddedP3",
       [] {
         ColourInfo info =
             WithIcc(icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc(), "Display P3"));
         // The header only says that a profile is embedded and gives no endpoints of its own; the
         // expected source and description must come from the `icc` bytes.
         info.bmp = BmpColourSpace{};
         info.bmp->cs_type = 0x4D424544;  // 'MBED'
         return info;
       },
       ColourSource::kIccProfile, "ICC profile: Display P3", icc::kDisplayP3, icc::SrgbTrc()},
      {"BmpV4CalibratedP3Gamma22",
       [] {
         ColourInfo info;
         // The header holds XYZ but the description shows x and y, so x = X / (X + Y + Z) has to
         // give back 0.6800 for red. The stored gamma, 144179 / 65536, prints as 2.200.
         info.bmp = Calibrated(icc::kDisplayP3, 2.2);
         return info;
       },
       ColourSource::kBmpCalibrated,
       "calibrated RGB: red 0.6800 0.3200, green 0.2650 0.6900, blue 0.1500 0.0600, gamma 2.200 "
       "2.200 2.200",
       icc::kDisplayP3, icc::GammaTrc(std::lround(2.2 * 65536) / 65536.0)},
      {"PngChrmGama",
       [] {
         // PNG stores gAMA and cHRM times 100000. 45455 is the encoding exponent 0.45455, so
         // decoding uses its inverse, 100000 / 45455, about 2.2; the chromaticities are x, y pairs
         // for white, red, green and blue.
         ColourInfo info;
         info.gamma = 45455;
         info.chromaticities =
             Chromaticities{31270, 32900, 68000, 32000, 26500, 69000, 15000, 6000};
         return info;
       },
       ColourSource::kPngGamma,
       "gAMA 0.45455, cHRM white 0.3127 0.3290, red 0.6800 0.3200, green 0.2650 0.6900, blue "
       "0.1500 0.0600",
       icc::kDisplayP3, icc::GammaTrc(100000 / 45455.0)},
      {"PngGamaAlone",
       [] {
         // An exponent of 1 means linear samples, which is far from sRGB's curve, so the picture
         // is converted even though no cHRM is given; sRGB's primaries are then assumed.
         ColourInfo info;
         info.gamma = 100000;
         return info;
       },
       ColourSource::kPngGamma, "gAMA 1.00000", icc::kSrgb, icc::GammaTrc(1.0)},
      {"NclxDisplayP3",
       [] {
         // The first number picks the primaries and the second the transfer curve: 12 and 13 give
         // Display P3 with sRGB's curve, and 9 and 8 in the next case give BT.2020 with a linear
         // one.
         ColourInfo info;
         info.nclx = Nclx{12, 13, 6, true};
         return info;
       },
       ColourSource::kNclx, "Display P3 (nclx)", icc::kDisplayP3, icc::SrgbTrc()},
      {"NclxRec2020Linear",
       [] {
         ColourInfo info;
         info.nclx = Nclx{9, 8, 9, true};
         return info;
       },
       ColourSource::kNclx, "BT.2020, linear (nclx)", icc::kRec2020, icc::GammaTrc(1.0)},
  };
}

class TaggedPictures : public testing::TestWithParam<TaggedCase> {};

TEST_P(TaggedPictures, ShowAndLuminanceAgainstTheReference) {
  const TaggedCase& c = GetParam();
  const ColourSpace space = ColourSpaceOf(c.info());
  // A space that fell back to sRGB would make every colour below fail in turn, so the test stops
  // here and prints the reason the space carries.
  ASSERT_FALSE(space.srgb) << space.detail;
  EXPECT_EQ(space.source, c.source);
  EXPECT_EQ(space.description, c.description);
  const std::array<Trc, 3> trc{c.trc, c.trc, c.trc};

  const std::vector<Rgb> colours = Colours();
  const std::vector<std::uint8_t> src = Bgr(colours);
  const int n = int(colours.size());

  // This transform reads and writes packed B,G,R. Its result is held against the reference, and
  // the 32-bit rows further down are then held against this result.
  const ColourTransform show(space, kSrgbScreen, pf24bit, pf24bit);
  ASSERT_FALSE(show.Identity());
  std::vector<std::uint8_t> shown(src.size());
  show.Row(src.data(), shown.data(), n);
  // The same through B,G,R,X rows on both sides.
  const ColourTransform show32(space, kSrgbScreen, pf32bit, pf32bit);
  // X goes in as 0 and must come out as 0xFF, so a transform that merely copied the fourth byte
  // would be caught.
  std::vector<std::uint8_t> src32, shown32(static_cast<std::size_t>(n) * 4);
  for (int i = 0; i < n; ++i)
    src32.insert(src32.end(), {src[i * 3], src[i * 3 + 1], src[i * 3 + 2], 0});
  show32.Row(src32.data(), shown32.data(), n);

  const PictureLuminance luminance(space, pf24bit);
  EXPECT_EQ(luminance.PerChannel(), c.per_channel);
  std::vector<double> y(static_cast<std::size_t>(n));
  luminance.Row(src.data(), y.data(), n);

  for (int i = 0; i < n; ++i) {
    const Rgb& rgb = colours[std::size_t(i)];
    SCOPED_TRACE(testing::Message() << "colour " << rgb[0] << "," << rgb[1] << "," << rgb[2]);
    const Rgb expected = icc::ToSrgb(c.primaries, trc, rgb);
    for (int ch = 0; ch < 3; ++ch) {
      // ch counts red, green, blue while the row is B,G,R, hence 2 - ch. Two levels of difference
      // are allowed for the transform's own precision against the reference in doubles.
      EXPECT_NEAR(shown[std::size_t(i * 3 + 2 - ch)], expected[std::size_t(ch)], 2)
          << "channel " << ch;
      // Here ch is a byte position in both rows, not a colour. The values must be equal, not just
      // near, because only the packing differs between the two transforms.
      EXPECT_EQ(shown32[std::size_t(i * 4 + ch)], shown[std::size_t(i * 3 + ch)]);
    }
    EXPECT_EQ(shown32[std::size_t(i * 4 + 3)], 0xFF);
    const double true_y = icc::LuminanceOf(c.primaries, trc, rgb);
    // The LUT path's 16-bit XYZ is a little coarser than the weights' doubles.
    EXPECT_NEAR(y[std::size_t(i)], true_y, c.per_channel ? 2e-4 : 6e-4);
    // The rounded levels may differ by one, since two nearly equal luminances can fall on either
    // side of a rounding edge.
    EXPECT_NEAR(icc::LuminanceLevel(y[std::size_t(i)]), icc::LuminanceLevel(true_y), 1);
    EXPECT_NEAR(icc::CieLevel(y[std::size_t(i)]), icc::CieLevel(true_y), 1);
  }
}

// GoogleTest takes these names as part of the test's name, so each case name must be unique and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ColourSpace, TaggedPictures, testing::ValuesIn(TaggedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Y per channel summed is today's luminance methods' own: the levels of the
// gray methods' kernels follow from these weights for every colour tried.
int KernelLevel(const char* method, const std::uint8_t* bgr) {
  // The index found is used directly, so `method` has to be a name that the table of gray methods
  // holds.
  const GrayMethod& m = GrayMethods()[std::size_t(FindGrayMethod(method))];
  double level;
  // Runs the kernel on a single B,G,R pixel. It stores its level as a double, of which the cast
  // below keeps the whole part.
  m.to_plane(bgr, &level, 1);
  return int(level);
}

// No primaries or curve are needed here, unlike in TaggedCase: the expected output is the input
// itself.
struct SrgbCase {
  const char* name;
  std::function<ColourInfo()> info;
  ColourSource source;
  std::string description;
};

std::vector<SrgbCase> SrgbCases() {
  return {
      {"Untagged", [] { return ColourInfo{}; }, ColourSource::kUntagged, "sRGB"},
      {"PngSrgbChunk",
       [] {
         ColourInfo i;
         i.srgb_intent = 0;
         i.gamma = 45455;  // beside it, as writers put it: sRGB wins
         return i;
       },
       ColourSource::kSrgbTag, "sRGB (sRGB chunk)"},
      // As sRGB writers mark it for readers without the sRGB chunk.
      {"PngGamaAndChrmOfSrgb",
       [] {
         // The gamma is the one PngChrmGama has, so the primaries alone make the difference. A
         // pure power curve is not quite sRGB's, yet together with sRGB's primaries it is taken as
         // the sRGB tag and the pixels stay untouched.
         ColourInfo i;
         i.gamma = 45455;
         i.chromaticities = Chromaticities{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
         return i;
       },
       ColourSource::kSrgbTag, "sRGB (gAMA 0.45455 and sRGB's cHRM)"},
      {"PngGamaOfSrgbAlone",
       [] {
         ColourInfo i;
         // One unit below the usual 45455 and still taken as sRGB. The description nevertheless
         // reads 0.45455, so it shows the nominal value and not the stored one.
         i.gamma = 45454;
         return i;
       },
       ColourSource::kSrgbTag, "sRGB (gAMA 0.45455)"},
      {"BmpLcsSrgb",
       [] {
         ColourInfo i;
         i.bmp = BmpColourSpace{0x73524742};
         return i;
       },
       ColourSource::kSrgbTag, "sRGB (BMP colour space sRGB)"},
      {"BmpLcsWindows",
       [] {
         ColourInfo i;
         i.bmp = BmpColourSpace{0x57696E20};
         return i;
       },
       ColourSource::kSrgbTag, "sRGB (BMP colour space Windows)"},
      {"BmpV4CalibratedZeros",
       [] {
         ColourInfo i;
         // A calibrated header whose fields were never filled in counts as no tag at all. Compare
         // BmpCalibratedGammaZero below, where real primaries come with a gamma of 0 and the
         // result is kDamaged.
         i.bmp = BmpColourSpace{};
         return i;
       },
       ColourSource::kUntagged, "sRGB"},
      {"NclxSrgb",
       [] {
         ColourInfo i;
         // The last flag is false here and true in the other cases that give numbers; it must not
         // change which space is found.
         i.nclx = Nclx{1, 13, 6, false};
         return i;
       },
       ColourSource::kSrgbTag, "sRGB (nclx)"},
      {"NclxUnspecified",
       [] {
         ColourInfo i;
         // An nclx with nothing but defaults is reported as an sRGB tag, not as an untagged
         // picture.
         i.nclx = Nclx{};
         return i;
       },
       ColourSource::kSrgbTag, "sRGB (nclx)"},
      {"IccSrgbV4",
       [] { return WithIcc(icc::MatrixProfile(icc::kSrgb, icc::SrgbTrc(), "sRGB v4")); },
       ColourSource::kSrgbTag, "ICC profile: sRGB v4"},
      {"IccSrgbV2Table",
       [] {
         // sRGB's curve as 1024 rounded 16-bit samples instead of a formula. The profile must
         // still be recognised as sRGB, so the match cannot depend on the form in which the curve
         // is stored.
         Trc t{Trc::kTable, 0, {}};
         for (int i = 0; i < 1024; ++i)
           t.table.push_back(std::uint16_t(std::lround(icc::SrgbDecode(i / 1023.0) * 65535)));
         icc::IccFields f = icc::MatrixProfile(icc::kSrgb, t, "sRGB IEC61966-2.1");
         f.version = 0x02100000;
         return WithIcc(f);
       },
       ColourSource::kSrgbTag, "ICC profile: sRGB IEC61966-2.1"},
      {"ChrmAlone",
       [] {
         ColourInfo i;
         // These are Display P3's primaries, but without a gAMA there is no curve to go with them,
         // so they are ignored and the picture counts as untagged.
         i.chromaticities = Chromaticities{31270, 32900, 68000, 32000, 26500, 69000, 15000, 6000};
         return i;
       },
       ColourSource::kUntagged, "sRGB"},
  };
}

class SrgbPictures : public testing::TestWithParam<SrgbCase> {};

TEST_P(SrgbPictures, ByteForByteAsEver) {
  const SrgbCase& c = GetParam();
  const ColourSpace space = ColourSpaceOf(c.info());
  EXPECT_TRUE(space.srgb) << space.detail;
  EXPECT_EQ(space.source, c.source);
  EXPECT_EQ(space.description, c.description);
  EXPECT_EQ(space.profile, nullptr);

  // Every colour of a grid, each channel's values all taken.
  std::vector<std::uint8_t> src;
  // 16384 pixels. Blue is i % 256; green is 7 times that modulo 256, which reaches all 256 values
  // because 7 is odd; red is i / 64, from 0 to 255. The last pixel, i = 16383, has blue 255, green
  // 249 and red 255.
  for (int i = 0; i < 256 * 64; ++i)
    src.insert(src.end(), {std::uint8_t(i % 256), std::uint8_t(i * 7 % 256), std::uint8_t(i / 64)});
  const int n = int(src.size() / 3);
  const ColourTransform show(space, kSrgbScreen, pf24bit, pf24bit);
  EXPECT_TRUE(show.Identity());
  std::vector<std::uint8_t> shown(src.size());
  // `shown` starts as zeros, so an identity transform must still copy the row; skipping the work
  // would fail the comparison.
  show.Row(src.data(), shown.data(), n);
  EXPECT_EQ(shown, src);

  const PictureLuminance luminance(space, pf24bit);
  ASSERT_TRUE(luminance.PerChannel());
  // Compares addresses: the luminance must use the one shared table, not an equal copy built from
  // the tag, so all sRGB pictures get the very same numbers.
  EXPECT_EQ(&luminance.Weights(), &SrgbLuminanceWeights());
  std::vector<double> y(static_cast<std::size_t>(n));
  luminance.Row(src.data(), y.data(), n);
  // Every third pixel saves time and still meets all values of each channel, since 3 and 256 share
  // no factor and red holds each value for 64 pixels. The ASSERTs stop at the first wrong pixel
  // rather than report thousands.
  for (int i = 0; i < n; i += 3) {
    const std::uint8_t* p = src.data() + i * 3;
    ASSERT_EQ(icc::LuminanceLevel(y[std::size_t(i)]), KernelLevel("luminance", p)) << i;
    ASSERT_EQ(icc::CieLevel(y[std::size_t(i)]), KernelLevel("cie-lightness", p)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(ColourSpace, SrgbPictures, testing::ValuesIn(SrgbCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColourSpace, SrgbWeightsAreTheBt709WeightsOfTheSrgbCurve) {
  const LuminanceWeights& w = SrgbLuminanceWeights();
  // The doubles must be exactly equal, so the table has to be computed as weight times decoded
  // value, just as here. The three weights add up to 1, which gives white a luminance of 1.
  for (int i = 0; i < 256; ++i) {
    const double linear = icc::SrgbDecode(i / 255.0);
    EXPECT_EQ(w.red[std::size_t(i)], 0.2126 * linear);
    EXPECT_EQ(w.green[std::size_t(i)], 0.7152 * linear);
    EXPECT_EQ(w.blue[std::size_t(i)], 0.0722 * linear);
  }
}

// sRGB's primaries with a pure 2.2 curve, as browsers read such a BMP: the
// shadows a few levels darker than the untagged picture, ends unchanged.
TEST(ColourSpace, CalibratedGamma22ShowsShadowsDarkerThanUntagged) {
  ColourInfo info;
  info.bmp = Calibrated(icc::kSrgb, 2.2);
  const ColourSpace space = ColourSpaceOf(info);
  ASSERT_FALSE(space.srgb) << space.detail;
  const ColourTransform show(space, kSrgbScreen, pf24bit, pf24bit);
  // The gamma as the header holds it after rounding to 16.16, see Calibrated.
  const double gamma = std::lround(2.2 * 65536) / 65536.0;
  for (int v = 0; v < 256; ++v) {
    const std::uint8_t in[3] = {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)};
    std::uint8_t out[3];
    show.Row(in, out, 1);
    // Decode with the picture's power curve, encode with sRGB's: 30 / 255 decodes to about 0.0090,
    // which encodes to about 23.8, so 30 is shown as 24.
    const long want = std::lround(255 * icc::SrgbEncode(std::pow(v / 255.0, gamma)));
    EXPECT_NEAR(out[1], want, 1) << v;
    // The drop is 7 levels at 10 (shown as 3) and 3 levels at 60 (shown as 57). With the one level
    // of tolerance granted above, at least 2 remain at both ends of this range.
    if (v >= 10 && v <= 60) {
      EXPECT_GE(v - int(out[1]), 2) << v;
    }
  }
  // The ends are checked without tolerance: black and white must stay exactly 0 and 255.
  for (const int v : {0, 255}) {
    const std::uint8_t in[3] = {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)};
    std::uint8_t out[3];
    show.Row(in, out, 1);
    EXPECT_EQ(out[0], v);
  }
}

// Red and green swapped in the pixels, and a profile whose red is green's
// primary and green red's: the picture as it was meant.
TEST(ColourSpace, ProfileSwappingRedAndGreenShowsTheUnswappedPicture) {
  icc::IccFields f = icc::MatrixProfile(icc::kSrgb, icc::SrgbTrc(), "swapped");
  // Only the colorants trade places. The three curves are the same, so they need no swap.
  std::swap(f.colorants[0], f.colorants[1]);
  ColourInfo info = WithIcc(f);
  info.bmp = BmpColourSpace{0x4D424544};
  const ColourSpace space = ColourSpaceOf(info);
  ASSERT_FALSE(space.srgb) << space.detail;
  const std::vector<Rgb> colours = Colours();
  std::vector<Rgb> swapped;
  // {200, 120, 50} is stored as {120, 200, 50}. The profile says that the first channel drives
  // green's primary, so the transform must bring back 200, 120, 50.
  for (const Rgb& c : colours) swapped.push_back({c[1], c[0], c[2]});
  const std::vector<std::uint8_t> src = Bgr(swapped), expected = Bgr(colours);
  std::vector<std::uint8_t> shown(src.size());
  ColourTransform(space, kSrgbScreen, pf24bit, pf24bit)
      .Row(src.data(), shown.data(), int(colours.size()));
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_NEAR(shown[i], expected[i], 1) << i;

  // The luminance has to follow the profile too: pure green is stored as full red here and must
  // weigh about 0.7152, not red's 0.2126.
  std::vector<double> y(colours.size());
  PictureLuminance(space, pf24bit).Row(src.data(), y.data(), int(colours.size()));
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const double true_y =
        icc::LuminanceOf(icc::kSrgb, {icc::SrgbTrc(), icc::SrgbTrc(), icc::SrgbTrc()}, colours[i]);
    EXPECT_NEAR(icc::LuminanceLevel(y[i]), icc::LuminanceLevel(true_y), 1) << i;
  }
}

// A display profile: sRGB rows out to a P3 screen, against the reference.
TEST(ColourSpace, RowsToADisplayProfile) {
  const std::vector<std::uint8_t> icc_bytes =
      icc::BuildIcc(icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc(), "P3 screen"));
  const ColourSpace screen = DisplayColourSpace(icc_bytes);
  ASSERT_FALSE(screen.srgb) << screen.detail;
  EXPECT_EQ(screen.description, "ICC profile: P3 screen");
  // The same primaries and curve as the screen, but a separate space built as a picture's, for the
  // P3 to P3 check at the end.
  const ColourSpace p3 =
      ColourSpaceOf(WithIcc(icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc())));
  const std::vector<Rgb> colours = Colours();
  const std::vector<std::uint8_t> src = Bgr(colours);
  std::vector<std::uint8_t> on_screen(src.size());
  ColourTransform(kSrgbScreen, screen, pf24bit, pf24bit)
      .Row(src.data(), on_screen.data(), int(colours.size()));
  const std::array<Trc, 3> srgb{icc::SrgbTrc(), icc::SrgbTrc(), icc::SrgbTrc()};
  // The reference goes from sRGB to P3 in doubles; its result is red, green, blue, hence the
  // turned index into the B,G,R row.
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const Rgb want = icc::Convert(icc::kSrgb, srgb, icc::kDisplayP3, colours[i]);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(on_screen[i * 3 + std::size_t(2 - c)], want[std::size_t(c)], 2) << i;
  }
  // A P3 picture on the P3 screen stays as stored.
  std::vector<std::uint8_t> same(src.size());
  // The two spaces are separate objects, so the transform may really compute; one level is allowed
  // for the rounding on the way there and back.
  ColourTransform(p3, screen, pf24bit, pf24bit).Row(src.data(), same.data(), int(colours.size()));
  for (std::size_t i = 0; i < src.size(); ++i) EXPECT_NEAR(same[i], src[i], 1) << i;
  // No bytes or broken bytes: an sRGB screen.
  EXPECT_TRUE(DisplayColourSpace({}).srgb);
  // 100 bytes end inside the 128-byte ICC header, so there is nothing usable to read.
  EXPECT_TRUE(DisplayColourSpace(std::span(icc_bytes).first(100)).srgb);
}

// Repacking identity rows: B,G,R to B,G,R,X and back, X written 0xFF.
TEST(ColourSpace, IdentityRepacksRows) {
  const std::uint8_t bgr[6] = {1, 2, 3, 4, 5, 6};
  std::uint8_t bgrx[8];
  // Cleared first, so that the 0xFF expected in each X byte can only have been written by Row.
  std::memset(bgrx, 0, sizeof bgrx);
  ColourTransform(pf24bit, pf32bit).Row(bgr, bgrx, 2);
  const std::uint8_t want[8] = {1, 2, 3, 0xFF, 4, 5, 6, 0xFF};
  EXPECT_EQ(0, std::memcmp(bgrx, want, 8));
  std::uint8_t again[6];
  ColourTransform(pf32bit, pf24bit).Row(bgrx, again, 2);
  EXPECT_EQ(0, std::memcmp(again, bgr, 6));
}

// What cannot be used: each falls back to sRGB and says why.
struct DamagedCase {
  const char* name;
  std::function<ColourInfo()> info;
  ColourSource source;
  std::string description;
};

// Damages the finished bytes, for files that are cut short or whose offsets and sizes lie.
// MutatedFields below changes the fields before the profile is built, for files in good order
// whose contents cannot be used.
ColourInfo Mutated(const std::function<void(std::vector<std::uint8_t>&)>& change) {
  ColourInfo info = WithIcc(icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc()));
  change(info.icc);
  return info;
}
ColourInfo MutatedFields(const std::function<void(icc::IccFields&)>& change) {
  icc::IccFields f = icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc());
  change(f);
  return WithIcc(f);
}
// Writes big-endian, as ICC stores its numbers: 0x7FFFFFF0 becomes 7F FF FF F0. The four bytes
// from `at` must already exist.
void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
}

const std::string kDamagedWords = "sRGB (the embedded profile is damaged)";

// Byte positions follow the ICC layout: a 128-byte header with its signature at 36, a 4-byte tag
// count, then 12 bytes for each tag holding signature, offset and size. So 128 + 4 + 12 * 2 + 4 =
// 160 is the third tag's offset, and 128 + 4 + 12 * 5 + 8 = 200 the sixth tag's size.
std::vector<DamagedCase> DamagedCases() {
  const ColourSource d = ColourSource::kDamaged;
  return {
      {"TruncatedHeader", [] { return Mutated([](auto& b) { b.resize(100); }); }, d, kDamagedWords},
      {"TruncatedTags", [] { return Mutated([](auto& b) { b.resize(b.size() / 2); }); }, d,
       kDamagedWords},
      {"TagOffsetPastTheEnd",
       [] { return Mutated([](auto& b) { PutU32(b, 128 + 4 + 12 * 2 + 4, 0x7FFFFFF0); }); }, d,
       kDamagedWords},  // rXYZ
      {"TagSizeHuge",
       [] { return Mutated([](auto& b) { PutU32(b, 128 + 4 + 12 * 5 + 8, 0xFFFFFFF0); }); }, d,
       kDamagedWords},  // rTRC
      {"NoMagic", [] { return Mutated([](auto& b) { b[36] = 'x'; }); }, d, kDamagedWords},
      {"TagCountHuge", [] { return Mutated([](auto& b) { PutU32(b, 128, 0x10000000); }); }, d,
       kDamagedWords},
      {"Garbage",
       [] {
         ColourInfo i;
         // 2000 bytes are more than a header and tag count need, so this must be refused for what
         // it contains and not for its length. The formula gives the same bytes in each run.
         for (int k = 0; k < 2000; ++k) i.icc.push_back(std::uint8_t(k * 131 + 7));
         return i;
       },
       d, kDamagedWords},
      {"GrayProfile",
       [] {
         return MutatedFields([](icc::IccFields& f) {
           f.gray = true;
           f.colour_space = {'G', 'R', 'A', 'Y'};
         });
       },
       d, kDamagedWords},
      {"LabSpaceOnRgbData",
       [] {
         return MutatedFields([](icc::IccFields& f) { f.colour_space = {'L', 'a', 'b', ' '}; });
       },
       d, kDamagedWords},
      {"CmykSpaceOnRgbData",
       [] {
         return MutatedFields([](icc::IccFields& f) { f.colour_space = {'C', 'M', 'Y', 'K'}; });
       },
       d, kDamagedWords},
      {"DeviceLink",
       [] {
         // A device link joins two devices directly and has no neutral space to convert from, so
         // it cannot describe a picture's colours.
         return MutatedFields([](icc::IccFields& f) { f.device_class = {'l', 'i', 'n', 'k'}; });
       },
       d, kDamagedWords},
      {"ZeroMatrix", [] { return MutatedFields([](icc::IccFields& f) { f.colorants = {}; }); }, d,
       kDamagedWords},
      {"PrimariesInOnePlane",
       [] {
         return MutatedFields([](icc::IccFields& f) {
           // Three equal colorants still add up to the D50 white, so a check of the sum alone
           // would pass. The matrix has no inverse, as all three channels point to the same
           // colour.
           const icc::Vec3 third{icc::kD50[0] / 3, icc::kD50[1] / 3, icc::kD50[2] / 3};
           f.colorants = {third, third, third};
         });
       },
       d, kDamagedWords},
      {"FallingCurve",
       [] {
         return MutatedFields([](icc::IccFields& f) {
           Trc t{Trc::kTable, 0, {65535, 40000, 20000, 0}};
           f.trc = {t, t, t};
         });
       },
       d, kDamagedWords},
      {"GammaZero",
       [] {
         return MutatedFields([](icc::IccFields& f) {
           f.trc = {icc::GammaTrc(0), icc::GammaTrc(0), icc::GammaTrc(0)};
         });
       },
       d, kDamagedWords},
      {"BmpEmbeddedWithoutBytes",
       [] {
         ColourInfo i;
         // The header promises embedded bytes but `icc` is empty. That is damage, unlike a picture
         // that makes no claim and counts as untagged.
         i.bmp = BmpColourSpace{0x4D424544};
         return i;
       },
       d, kDamagedWords},
      {"BmpCalibratedGammaZero",
       [] {
         ColourInfo i;
         i.bmp = Calibrated(icc::kDisplayP3, 0);
         return i;
       },
       d, "sRGB (the calibrated colour space is unusable)"},
      {"BmpCalibratedNegativeEndpoints",
       [] {
         ColourInfo i;
         i.bmp = Calibrated(icc::kDisplayP3, 2.2);
         // With all signs flipped, x = X / (X + Y + Z) comes out the same as before, so the
         // chromaticities look right; the values must be refused for being negative.
         for (auto& v : i.bmp->endpoints) v = -v;
         return i;
       },
       d, "sRGB (the calibrated colour space is unusable)"},
      {"PngGammaZero",
       [] {
         ColourInfo i;
         i.gamma = 0;
         return i;
       },
       d, "sRGB (the gAMA or cHRM values are unusable)"},
      {"PngChrmOutOfRange",
       [] {
         ColourInfo i;
         i.gamma = 45455;
         // The white point's y is 0, and turning x, y into XYZ divides by y.
         i.chromaticities = Chromaticities{31270, 0, 68000, 32000, 26500, 69000, 15000, 6000};
         return i;
       },
       d, "sRGB (the gAMA or cHRM values are unusable)"},
      {"PngChrmCollinear",
       [] {
         ColourInfo i;
         i.gamma = 45455;
         // Red, green and blue all lie on the line x = y, so their triangle has no area and no mix
         // of them gives other colours.
         i.chromaticities = Chromaticities{31270, 32900, 30000, 30000, 40000, 40000, 50000, 50000};
         return i;
       },
       d, "sRGB (the gAMA or cHRM values are unusable)"},
      {"NclxPq",
       [] {
         ColourInfo i;
         // Primaries 9 are accepted in NclxRec2020Linear, so the transfer alone is the reason
         // here. The source is kUnsupported, not kDamaged: the values are in order but not
         // handled.
         i.nclx = Nclx{9, 16, 9, true};
         return i;
       },
       ColourSource::kUnsupported, "sRGB (nclx transfer 16 is not supported)"},
      {"NclxUnknownPrimaries",
       [] {
         ColourInfo i;
         i.nclx = Nclx{22, 13, 6, true};
         return i;
       },
       ColourSource::kUnsupported, "sRGB (nclx primaries 22 are not supported)"},
  };
}

class UnusableColours : public testing::TestWithParam<DamagedCase> {};

TEST_P(UnusableColours, FallBackToSrgbAndSayWhy) {
  const DamagedCase& c = GetParam();
  const ColourSpace space = ColourSpaceOf(c.info());
  EXPECT_TRUE(space.srgb);
  EXPECT_EQ(space.source, c.source) << space.detail;
  EXPECT_EQ(space.description, c.description);
  EXPECT_EQ(space.profile, nullptr);
  // The fallback has to reach the pixels as well: an unusable tag leaves them as stored.
  EXPECT_TRUE(ColourTransform(space, kSrgbScreen, pf24bit, pf24bit).Identity());
}

INSTANTIATE_TEST_SUITE_P(ColourSpace, UnusableColours, testing::ValuesIn(DamagedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every prefix of a profile gives a space, sRGB or the profile's, never a crash.
TEST(ColourSpace, EveryPrefixOfAProfileGivesASpace) {
  const std::vector<std::uint8_t> whole =
      icc::BuildIcc(icc::MatrixProfile(icc::kAdobeRgb, kAdobeTrc, "Adobe"));
  for (std::size_t size = 0; size < whole.size(); size += 7) {
    ColourInfo info;
    info.icc.assign(whole.begin(), whole.begin() + std::ptrdiff_t(size));
    const ColourSpace space = ColourSpaceOf(info);
    // 132 bytes are the header and the tag count. Below that nothing can be read, so the answer is
    // certain: no bytes at all is untagged, anything from 7 to 126 bytes is damaged. Longer
    // prefixes may already hold the tags needed, so only the rule that an sRGB space carries no
    // profile is checked.
    if (size < 132) {
      EXPECT_EQ(space.source, size ? ColourSource::kDamaged : ColourSource::kUntagged) << size;
    }
    if (space.srgb) {
      EXPECT_EQ(space.profile, nullptr);
    }
  }
}

// A linked profile names a file: whatever the ColourInfo carries beside it
// (here a decoder that put the name into `icc`), nothing is opened. The
// named file is a FIFO watched for opens; the watch is shown to see one.
TEST(ColourSpace, LinkedProfileIsNeverOpened) {
  const TempDir dir("colour");
  const std::string fifo = (dir / "linked.icc").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Non-blocking, so that the first read below returns at once when there is no event instead of
  // waiting for one.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch must be in place before ColourSpaceOf runs, since inotify does not report earlier
  // opens.
  ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN | IN_ACCESS), 0);

  ColourInfo info;
  info.bmp = BmpColourSpace{0x4C494E4B};  // 'LINK'
  info.icc.assign(fifo.begin(), fifo.end());
  info.icc.push_back(0);
  const ColourSpace space = ColourSpaceOf(info);
  EXPECT_TRUE(space.srgb);
  EXPECT_EQ(space.source, ColourSource::kLinked);
  EXPECT_EQ(space.description, "sRGB (the linked profile is not read)");
  // The space is put to use as well, so that an open put off until the first transform or
  // luminance is made would also be seen.
  const PictureLuminance luminance(space, pf24bit);
  const ColourTransform show(space, kSrgbScreen, pf24bit, pf32bit);
  EXPECT_TRUE(luminance.PerChannel() && show.Identity());
  alignas(inotify_event) char events[4096];
  // With no event queued a non-blocking read returns -1, so a negative result means that the FIFO
  // was not opened.
  EXPECT_LT(read(watch, events, sizeof events), 0) << "the linked file was opened";

  // The counter-check: without it, a watch that never worked would pass the test above. O_NONBLOCK
  // is needed because opening a FIFO for reading otherwise waits for a writer.
  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_GT(read(watch, events, sizeof events), 0) << "the watch sees no open";
  close(watch);
}

// CMYK samples without a profile: the usual inversion, plain and Adobe's.
TEST(ColourSpace, NaiveCmyk) {
  const ColourSpace none = CmykColourSpaceOf(ColourInfo{});
  EXPECT_TRUE(none.cmyk);
  EXPECT_EQ(none.source, ColourSource::kNaiveCmyk);
  EXPECT_EQ(none.description, "CMYK, naive inversion (no profile)");
  // A sound profile, but for RGB; on CMYK samples it is reported as damaged and the naive
  // inversion is used.
  ColourInfo rgb_profile = WithIcc(icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc()));
  EXPECT_EQ(CmykColourSpaceOf(rgb_profile).description,
            "CMYK, naive inversion (the embedded profile is damaged)");
  struct Row {
    std::array<std::uint8_t, 4> cmyk;
    std::array<std::uint8_t, 3> bgr;
  };
  // Each colour is (255 - ink) * (255 - black) / 255, rounded. For {100, 50, 200, 60}: red 155 *
  // 195 / 255 = 118.5, so 119; green 205 * 195 / 255 = 156.8, so 157; blue 55 * 195 / 255 = 42.1,
  // so 42.
  const Row rows[] = {{{0, 0, 0, 0}, {255, 255, 255}},   {{255, 255, 255, 0}, {0, 0, 0}},
                      {{0, 0, 0, 255}, {0, 0, 0}},       {{255, 0, 0, 0}, {255, 255, 0}},
                      {{0, 0, 0, 128}, {127, 127, 127}}, {{100, 50, 200, 60}, {42, 157, 119}}};
  for (const bool inverted : {false, true}) {
    const CmykToBgr convert(none, kSrgbScreen, inverted, pf24bit);
    EXPECT_TRUE(convert.Naive());
    for (const Row& r : rows) {
      std::array<std::uint8_t, 4> in = r.cmyk;
      if (inverted)
        for (auto& v : in) v = std::uint8_t(255 - v);
      std::array<std::uint8_t, 3> out{};
      convert.Row(in.data(), out.data(), 1);
      EXPECT_EQ(out, r.bgr) << int(r.cmyk[0]) << "," << int(r.cmyk[1]) << "," << int(r.cmyk[2])
                            << "," << int(r.cmyk[3]) << (inverted ? " inverted" : "");
    }
  }
}

// CMYK samples through the picture's own printer profile (written here: an
// affine ink model whose sRGB the reference computes in doubles), plain and
// inverted as Adobe stores them; the rows that come out are sRGB, and the
// picture's space says which profile made them.
TEST(ColourSpace, CmykThroughItsProfile) {
  ColourInfo info;
  info.icc = icc::CmykProfile("test inks");
  const ColourSpace inks = CmykColourSpaceOf(info);
  ASSERT_TRUE(inks.cmyk);
  EXPECT_EQ(inks.source, ColourSource::kIccProfile);
  EXPECT_EQ(inks.description, "ICC profile: test inks (CMYK)");

  // Every ink at 16 levels, so the dark end, where sRGB's curve is
  // steepest, is crossed on each channel.
  std::vector<std::array<int, 4>> samples;
  // i is read as four digits in base 16, one for each ink, and 17 times a digit runs from 0 to
  // 255. This gives all 65536 combinations.
  for (int i = 0; i < 16 * 16 * 16 * 16; ++i)
    samples.push_back({i % 16 * 17, i / 16 % 16 * 17, i / 256 % 16 * 17, i / 4096 * 17});
  for (const bool inverted : {false, true}) {
    SCOPED_TRACE(inverted ? "inverted" : "plain");
    const CmykToBgr convert(inks, kSrgbScreen, inverted, pf24bit);
    ASSERT_FALSE(convert.Naive());
    std::vector<std::uint8_t> in, out(samples.size() * 3);
    for (const auto& ink : samples)
      for (const int v : ink) in.push_back(std::uint8_t(inverted ? 255 - v : v));
    convert.Row(in.data(), out.data(), int(samples.size()));
    int worst = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const Rgb want = icc::CmykToSrgb(samples[i]);
      for (int c = 0; c < 3; ++c) {
        const int got = out[i * 3 + std::size_t(2 - c)];
        worst = std::max(worst, std::abs(got - want[std::size_t(c)]));
        ASSERT_LE(std::abs(got - want[std::size_t(c)]), 1)
            << "inks " << samples[i][0] << "," << samples[i][1] << "," << samples[i][2] << ","
            << samples[i][3] << " channel " << c;
      }
    }
    // The largest difference goes into the test report even when the test passes, so a loss of
    // precision within the tolerance can be noticed.
    RecordProperty(inverted ? "worst_inverted" : "worst_plain", worst);
  }

  // The decoded rows are sRGB: the picture's space is plain sRGB, named
  // after the inks' profile, with or without one.
  info.cmyk = true;
  const ColourSpace rows = ColourSpaceOf(info);
  EXPECT_TRUE(rows.srgb);
  EXPECT_FALSE(rows.cmyk);
  EXPECT_EQ(rows.description, "ICC profile: test inks (CMYK)");
  ColourInfo bare;
  bare.cmyk = true;
  EXPECT_TRUE(ColourSpaceOf(bare).srgb);
  EXPECT_EQ(ColourSpaceOf(bare).description, "CMYK, naive inversion (no profile)");
  // An RGB profile on CMYK samples, or a damaged one, is not used.
  ColourInfo wrong = WithIcc(icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc()));
  wrong.cmyk = true;
  EXPECT_EQ(ColourSpaceOf(wrong).description,
            "CMYK, naive inversion (the embedded profile is damaged)");
  // Cuts the end off the ink profile, which then no longer holds all the data it announces; the
  // converter must fall back to the naive inversion.
  info.icc.resize(info.icc.size() - 40);
  EXPECT_TRUE(CmykToBgr(CmykColourSpaceOf(info), kSrgbScreen, false, pf24bit).Naive());
}

// One transform and one luminance a picture, shared by the rows loop's
// threads: the same rows as on one thread.
TEST(ColourSpaceThreads, OneTransformSharedByTheRowsLoop) {
  // Runs once with the matrix and curves and once with the lookup table, since both ways are
  // shared between threads.
  for (const bool lut : {false, true}) {
    icc::IccFields f = icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc());
    f.lut = lut;
    const ColourSpace space = ColourSpaceOf(WithIcc(f));
    ASSERT_FALSE(space.srgb);
    const ColourTransform show(space, kSrgbScreen, pf24bit, pf32bit);
    const PictureLuminance luminance(space, pf24bit);
    constexpr int kWidth = 333, kRows = 96;
    std::vector<std::uint8_t> src(std::size_t(kWidth) * 3 * kRows);
    // A fixed scramble of the index: varied bytes that are the same in each run.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint8_t(i * 2654435761u >> 13);
    std::vector<std::uint8_t> shown(std::size_t(kWidth) * 4 * kRows), alone(shown.size());
    std::vector<double> y(std::size_t(kWidth) * kRows), y_alone(y.size());
    // Writes only row r's own part of both outputs, so rows can run at the same time; what the
    // threads share is the source and the two objects under test.
    const auto row = [&](std::int64_t r, std::vector<std::uint8_t>& to, std::vector<double>& ys) {
      const std::uint8_t* in = src.data() + std::size_t(r) * kWidth * 3;
      show.Row(in, to.data() + std::size_t(r) * kWidth * 4, kWidth);
      luminance.Row(in, ys.data() + std::size_t(r) * kWidth, kWidth);
    };
    RowBatches batches(kRows, 3);
    ForEachRowBatch(batches, 4, [&](std::int64_t first, std::int64_t end) noexcept {
      for (std::int64_t r = first; r < end; ++r) row(r, shown, y);
    });
    // The same two objects again, one row after another on this thread, into separate buffers.
    for (int r = 0; r < kRows; ++r) row(r, alone, y_alone);
    EXPECT_EQ(shown, alone) << lut;
    // The doubles must match exactly: each row goes through the same computation, so the order and
    // the thread must leave no trace.
    EXPECT_EQ(y, y_alone) << lut;
  }
}

}  // namespace
