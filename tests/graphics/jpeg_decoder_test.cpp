// The JPEG decoder: every kind libjpeg-turbo writes decodes to exactly what
// libjpeg-turbo's own decode gives (the same library: equal, not near);
// EXIF's turns; the profile in pieces; cut, damaged, refused and giant files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/colour_space.h"
#include "graphics/exceptions.h"
#include "graphics/icc_writer.h"
#include "graphics/picture_formats.h"
#include "support/picture_files.h"

namespace {

using pictures::Bytes;
using pictures::DecodeBytes;
using pictures::JpegColours;
using pictures::JpegSpec;

// One row of the table of JPEG kinds. JpegOf turns all but `name` and `kind` into the writer's
// settings, PrintTo shows `name` in test reports, and `kind` is the exact text the decoder must
// give for the file. `h` and `v` are the sampling factors: 2 and 1 go with 4:2:2, 1 and 2 with
// 4:4:0.
struct Case {
  const char* name;
  JpegColours colours;
  bool progressive, arithmetic;
  int h, v;
  const char* kind;
};

// Tests below pick rows by index: 0 (baseline 4:2:0), 2 (4:4:4), 4 (progressive) and 10 (CMYK).
// Add new rows at the end, or those tests change their subject without failing to compile.
const Case kCases[] = {
    {"baseline420", JpegColours::kYCbCr, false, false, 2, 2, "JPEG, baseline, 4:2:0"},
    {"baseline422", JpegColours::kYCbCr, false, false, 2, 1, "JPEG, baseline, 4:2:2"},
    {"baseline444", JpegColours::kYCbCr, false, false, 1, 1, "JPEG, baseline, 4:4:4"},
    {"baseline440", JpegColours::kYCbCr, false, false, 1, 2, "JPEG, baseline, 4:4:0"},
    {"progressive420", JpegColours::kYCbCr, true, false, 2, 2, "JPEG, progressive, 4:2:0"},
    {"arithmetic420", JpegColours::kYCbCr, false, true, 2, 2, "JPEG, baseline, arithmetic, 4:2:0"},
    {"progressive_arithmetic", JpegColours::kYCbCr, true, true, 2, 2,
     "JPEG, progressive, arithmetic, 4:2:0"},
    {"gray", JpegColours::kGray, false, false, 1, 1, "JPEG, baseline, gray"},
    {"gray_progressive", JpegColours::kGray, true, false, 1, 1, "JPEG, progressive, gray"},
    {"rgb", JpegColours::kRgb, false, false, 1, 1, "JPEG, baseline, RGB"},
    {"cmyk", JpegColours::kCmyk, false, false, 1, 1, "JPEG, baseline, CMYK"},
    {"ycck", JpegColours::kYcck, false, false, 1, 1, "JPEG, baseline, YCCK"},
    {"ycck_progressive", JpegColours::kYcck, true, false, 1, 1, "JPEG, progressive, YCCK"},
};

// googletest finds this by argument-dependent lookup and prints the row's name in place of the
// struct's raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Samples a pixel takes in the writer's input; JpegOf pushes exactly this many for each pixel.
int Components(JpegColours c) {
  return c == JpegColours::kGray ? 1 : c == JpegColours::kCmyk || c == JpegColours::kYcck ? 4 : 3;
}

// The picture depends on nothing but the arguments, so a kind and size give the same samples on
// each run.
JpegSpec JpegOf(const Case& c, int width, int height) {
  JpegSpec s;
  s.width = width;
  s.height = height;
  s.colours = c.colours;
  s.progressive = c.progressive;
  s.arithmetic = c.arithmetic;
  s.h_sampling = c.h;
  s.v_sampling = c.v;
  const int n = Components(c.colours);
  // A slope of 9 a column and 5 a row, channels 80 apart, with 60 more on alternate cells of 4 by
  // 3 pixels, wrapped at 256. At x = 4, y = 0, k = 1 that is 36 + 0 + 80 + 60 = 176. Neighbouring
  // rows, columns and channels differ, so a shifted or swapped one shows.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < n; ++k)
        s.samples.push_back(
            std::uint8_t((x * 9 + y * 5 + k * 80 + (x / 4 + y / 3) % 2 * 60) & 255));
  return s;
}

// What the picture must be: libjpeg's decode, its inks (Adobe's, inverted)
// made B,G,R by the one rule, turned as `o` says.
std::vector<std::uint32_t> Expected(const Bytes& file, Orientation o = Orientation::kAsStored) {
  const pictures::Decoded d = pictures::DecodeJpegWithLibjpeg(file);
  std::vector<std::uint32_t> rgb(std::size_t(d.width) * d.height);
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) {
      const std::uint8_t* s = d.samples.data() + (std::size_t(y) * d.width + x) * d.components;
      std::uint32_t r, g, b;
      if (d.components == 4) {
        // Stored inverted, 255 means no ink, so the light left is the product of the colour's
        // sample and black's over 255. Adding 127 rounds to nearest: 200 and 200 give 40127 / 255
        // = 157, where plain division would give 156.
        r = (s[0] * s[3] + 127u) / 255, g = (s[1] * s[3] + 127u) / 255,
        b = (s[2] * s[3] + 127u) / 255;
      } else {
        // Any count but four is read as three bytes, blue first, so gray has to arrive already
        // spread over three components.
        b = s[0], g = s[1], r = s[2];
      }
      // The loop walks the stored picture and ShownIndex says where each pixel lands once turned.
      // A turn may swap width and height but not their product, so the vector's size holds for
      // every orientation.
      rgb[pictures::ShownIndex(o, d.width, d.height, x, y)] = r << 16 | g << 8 | b;
    }
  return rgb;
}

class JpegKindTest : public testing::TestWithParam<Case> {};

TEST_P(JpegKindTest, DecodesAsTheLibraryItselfDecodes) {
  // Sizes off the blocks' grid: the edge rows and columns are decoded too.
  const Bytes file = pictures::WriteJpeg(JpegOf(GetParam(), 37, 21));
  const pictures::Outcome out = DecodeBytes(file);
  // A decode that succeeds carries kOther as its reason throughout these tests. This must be an
  // ASSERT, since the picture's pixels are dereferenced below.
  ASSERT_EQ(out.reason, ErrorReason::kOther) << out.message;
  const DecodedPicture& p = out.picture;
  EXPECT_EQ(p.format, PictureFormatId::kJpeg);
  EXPECT_EQ(p.kind, GetParam().kind);
  EXPECT_EQ(p.bits_per_sample, 8);
  EXPECT_FALSE(p.cut_short);
  ASSERT_EQ(p.pixels->Width(), 37);
  ASSERT_EQ(p.pixels->Height(), 21);
  EXPECT_EQ(pictures::RgbOf(*p.pixels), Expected(file));
}

TEST_P(JpegKindTest, EveryPrefixIsAPictureOrDamaged) {
  const Bytes file = pictures::WriteJpeg(JpegOf(GetParam(), 19, 10));
  for (std::size_t n = 0; n < file.size(); ++n) {
    const pictures::Outcome out =
        DecodeBytes(Bytes(file.begin(), file.begin() + std::ptrdiff_t(n)));
    // A JPEG is known by its first three bytes, FF D8 FF, so shorter prefixes, the empty one
    // included, cannot be told to be one.
    if (n < 3) {
      EXPECT_EQ(out.reason, ErrorReason::kNotAPicture) << n;
    } else if (out.reason == ErrorReason::kOther) {
      // A prefix accepted as a picture must have the full size from the frame header, however few
      // rows were decoded.
      ASSERT_TRUE(out.picture.pixels) << n;
      EXPECT_EQ(out.picture.pixels->Width(), 19);
      EXPECT_EQ(out.picture.pixels->Height(), 10);
    } else {
      // Any other refusal fails here: a cut must not pass for an unsupported kind or a picture
      // over budget.
      EXPECT_EQ(out.reason, ErrorReason::kDamaged) << n << ": " << out.message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, JpegKindTest, testing::ValuesIn(kCases));

TEST(JpegDecoderTest, EveryExifOrientationTurnsThePicture) {
  for (int o = 1; o <= 8; ++o) {
    JpegSpec s = JpegOf(kCases[0], 3, 2);
    // Even orientations pass true and odd ones false, so both settings of the helper's second
    // argument are met.
    s.exif = pictures::ExifWithOrientation(o, o % 2 == 0);
    const Bytes file = pictures::WriteJpeg(s);
    const pictures::Outcome out = DecodeBytes(file);
    ASSERT_EQ(out.reason, ErrorReason::kOther) << out.message;
    // The cast relies on Orientation's values being EXIF's own numbers, 1 to 8.
    EXPECT_EQ(out.picture.orientation, Orientation(o));
    // Orientations 5 to 8 swap the axes, so the 3 by 2 picture is shown 2 wide; a square one would
    // hide a missed swap.
    EXPECT_EQ(out.picture.pixels->Width(), o >= 5 ? 2 : 3);
    EXPECT_EQ(pictures::RgbOf(*out.picture.pixels), Expected(file, Orientation(o))) << o;
  }
  // A turned picture taller than the sink's band of rows.
  JpegSpec tall = JpegOf(kCases[0], 45, 100);
  tall.exif = pictures::ExifWithOrientation(6);
  const Bytes file = pictures::WriteJpeg(tall);
  const pictures::Outcome out = DecodeBytes(file);
  ASSERT_EQ(out.reason, ErrorReason::kOther) << out.message;
  EXPECT_EQ(pictures::RgbOf(*out.picture.pixels), Expected(file, Orientation(6)));
}

TEST(JpegDecoderTest, AProfileInPiecesIsPutTogether) {
  // Past one marker's 65519 bytes: three pieces.
  const Bytes profile = pictures::TestIccProfile(150000);
  JpegSpec s = JpegOf(kCases[0], 8, 8);
  // The writer splits this into 65519 + 65519 + 18962 bytes.
  s.icc = profile;
  const Bytes file = pictures::WriteJpeg(s);
  const pictures::Outcome out = DecodeBytes(file);
  ASSERT_EQ(out.reason, ErrorReason::kOther) << out.message;
  EXPECT_EQ(out.picture.colour.icc, profile);

  // A piece gone (its marker renamed to APP3): no profile, the picture still.
  Bytes missing = file;
  int seen = 0;
  // An APP2 segment is FF E2, two length bytes, then the name in the 11 bytes from i + 4; the
  // loop's bound keeps those reads inside the file. `++seen` stands last in the condition so that
  // it counts real profile pieces only, and only the second is renamed. The lengths stay as they
  // were, so the file still parses.
  for (std::size_t i = 0; i + 16 < missing.size(); ++i)
    if (missing[i] == 0xFF && missing[i + 1] == 0xE2 &&
        std::string(missing.begin() + std::ptrdiff_t(i + 4),
                    missing.begin() + std::ptrdiff_t(i + 15)) == "ICC_PROFILE" &&
        ++seen == 2)
      missing[i + 1] = 0xE3;
  // Proves that the profile really was in three pieces and that the one removed was the middle
  // one.
  ASSERT_EQ(seen, 3);
  const pictures::Outcome without = DecodeBytes(missing);
  ASSERT_EQ(without.reason, ErrorReason::kOther) << without.message;
  // The two pieces left must not be joined over the gap and passed on as a profile.
  EXPECT_TRUE(without.picture.colour.icc.empty());
  // Compared with the untouched file: renaming an application marker leaves the coded pixels
  // alone.
  EXPECT_EQ(pictures::RgbOf(*without.picture.pixels), Expected(file));
}

// CMYK and YCCK with an embedded printer profile: the inks (stored inverted,
// as the Adobe marker libjpeg writes says) go through it to sRGB, within a
// level of the double-precision reference of what libjpeg itself decodes.
TEST(JpegDecoderTest, CmykGoesThroughItsEmbeddedProfile) {
  for (const JpegColours colours : {JpegColours::kCmyk, JpegColours::kYcck}) {
    SCOPED_TRACE(colours == JpegColours::kCmyk ? "CMYK" : "YCCK");
    JpegSpec s;
    s.width = 32;
    s.height = 16;
    s.colours = colours;
    s.h_sampling = s.v_sampling = 1;
    s.quality = 100;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        // The 32 by 16 picture is four blocks by two, numbered 0 to 7: x = 20, y = 9 is in block 1
        // * 4 + 2 = 6, whose first sample is 255 - 174 = 81.
        const int block = y / 8 * 4 + x / 8;  // flat blocks: little for the codec to change
        for (int k = 0; k < 4; ++k)
          s.samples.push_back(std::uint8_t(255 - (block * 29 + k * 61) % 256));
      }
    s.icc = icc::CmykProfile("test inks");
    const Bytes file = pictures::WriteJpeg(s);
    const pictures::Outcome out = DecodeBytes(file);
    ASSERT_EQ(out.reason, ErrorReason::kOther) << out.message;
    EXPECT_TRUE(out.picture.colour.cmyk);
    EXPECT_EQ(ColourSpaceOf(out.picture.colour).description, "ICC profile: test inks (CMYK)");
    const pictures::Decoded d = pictures::DecodeJpegWithLibjpeg(file);
    ASSERT_EQ(d.components, 4);
    const std::vector<std::uint32_t> got = pictures::RgbOf(*out.picture.pixels);
    ASSERT_EQ(got.size(), std::size_t(s.width * s.height));
    for (std::size_t i = 0; i < got.size(); ++i) {
      const std::uint8_t* stored = d.samples.data() + i * 4;
      // CmykToSrgb counts 0 as no ink, so the stored samples are inverted back first. It uses the
      // same ink model the embedded profile's grid was built from.
      const std::array<int, 3> want =
          icc::CmykToSrgb({255 - stored[0], 255 - stored[1], 255 - stored[2], 255 - stored[3]});
      // Pixels are packed as red, green, blue from bit 16 down, so channel 0 is shifted by 16 and
      // channel 2 by 0.
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(int(got[i] >> (16 - 8 * c) & 255), want[std::size_t(c)], 1)
            << "pixel " << i << " channel " << c;
    }
  }
  // Without a profile the picture is the inversion, and says so.
  JpegSpec bare = JpegOf(kCases[10], 8, 8);
  const pictures::Outcome plain = DecodeBytes(pictures::WriteJpeg(bare));
  ASSERT_EQ(plain.reason, ErrorReason::kOther) << plain.message;
  EXPECT_TRUE(plain.picture.colour.cmyk);
  EXPECT_EQ(ColourSpaceOf(plain.picture.colour).description, "CMYK, naive inversion (no profile)");
}

// A large CMYK picture through its profile: the inks are turned a band at a
// time on the pass's threads, to the same colours; cut short, the rows there
// and the rest black.
TEST(JpegDecoderThreads, ALargeCmykPictureGoesThroughItsProfileInBands) {
  JpegSpec s;
  s.width = 1100;
  s.height = 1000;  // past the threads' threshold, and a band left over at the end
  s.colours = JpegColours::kCmyk;
  s.h_sampling = s.v_sampling = 1;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int k = 0; k < 4; ++k)
        s.samples.push_back(std::uint8_t((x / 8 * 37 + y / 8 * 11 + k * 71) % 256));
  s.icc = icc::CmykProfile("test inks");
  const Bytes file = pictures::WriteJpeg(s);
  const pictures::Decoded d = pictures::DecodeJpegWithLibjpeg(file);
  // The reference for pixel `i`, from libjpeg's decode of the whole file, which also serves the
  // cut file below.
  const auto want = [&d](std::size_t i) {
    const std::uint8_t* stored = d.samples.data() + i * 4;
    return icc::CmykToSrgb({255 - stored[0], 255 - stored[1], 255 - stored[2], 255 - stored[3]});
  };
  const pictures::Outcome out = DecodeBytes(file);
  ASSERT_EQ(out.reason, ErrorReason::kOther) << out.message;
  const std::vector<std::uint32_t> got = pictures::RgbOf(*out.picture.pixels);
  ASSERT_EQ(got.size(), std::size_t(s.width) * std::size_t(s.height));
  // The largest error is kept and checked once, instead of one assertion for each of 3,300,000
  // channel values.
  int worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i)
    for (int c = 0; c < 3; ++c)
      worst =
          std::max(worst, std::abs(int(got[i] >> (16 - 8 * c) & 255) - want(i)[std::size_t(c)]));
  EXPECT_LE(worst, 1);

  const Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(file.size() / 2));
  const pictures::Outcome half = DecodeBytes(cut);
  ASSERT_EQ(half.reason, ErrorReason::kOther) << half.message;
  EXPECT_TRUE(half.picture.cut_short);
  const std::vector<std::uint32_t> part = pictures::RgbOf(*half.picture.pixels);
  // The first row must match the reference in its red channel, while the second index walks the
  // last row from its right end, where zero is black.
  for (std::size_t i = 0; i < std::size_t(s.width); ++i) {
    const std::array<int, 3> top = want(i);
    ASSERT_NEAR(int(part[i] >> 16), top[0], 1) << i;
    EXPECT_EQ(part[part.size() - 1 - i], 0u) << "the last row is black";
  }
}

// The offset of the first start-of-frame marker's segment.
std::size_t FrameAt(const Bytes& file) {
  // The search starts past the two-byte start marker, so 0 is free to mean that none was found. It
  // knows baseline (C0) and progressive (C2) Huffman frames only; arithmetic ones have other
  // markers. The bound keeps the bytes up to the component count, at offset 9, inside the file for
  // callers that patch them.
  for (std::size_t i = 2; i + 9 < file.size(); ++i)
    if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) return i;
  return 0;
}

TEST(JpegDecoderTest, ACutFileShowsTheRowsThereAndTheRestBlack) {
  const Case& c = kCases[2];  // 4:4:4: rows of 8
  const Bytes file = pictures::WriteJpeg(JpegOf(c, 64, 64));
  const std::vector<std::uint32_t> whole = Expected(file);
  const Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(file.size() * 6 / 10));
  const pictures::Outcome out = DecodeBytes(cut);
  ASSERT_EQ(out.reason, ErrorReason::kOther) << out.message;
  EXPECT_TRUE(out.picture.cut_short);
  const std::vector<std::uint32_t> rgb = pictures::RgbOf(*out.picture.pixels);
  // Counts the rows from the top that equal the whole file's decode exactly.
  int rows = 0;
  while (rows < 64 && std::equal(rgb.begin() + rows * 64, rgb.begin() + rows * 64 + 64,
                                 whole.begin() + rows * 64))
    ++rows;
  EXPECT_GE(rows, 16);
  EXPECT_LT(rows, 64);
  // At 4:4:4 a row of blocks is 8 pixels high, so rows must appear or be missing in eights.
  EXPECT_EQ(rows % 8, 0);
  // From the first row that differs all must be black: no partly decoded row may show.
  for (std::size_t i = std::size_t(rows) * 64; i < rgb.size(); ++i) ASSERT_EQ(rgb[i], 0u) << i;

  // A progressive stream cut after its first scan: every row, coarser.
  const Bytes progressive = pictures::WriteJpeg(JpegOf(kCases[4], 64, 64));
  const pictures::Outcome coarse = DecodeBytes(Bytes(
      progressive.begin(), progressive.begin() + std::ptrdiff_t(progressive.size() * 8 / 10)));
  ASSERT_EQ(coarse.reason, ErrorReason::kOther) << coarse.message;
  const std::vector<std::uint32_t> last = pictures::RgbOf(*coarse.picture.pixels);
  // Each progressive scan spans its part of the whole picture, so a late cut costs detail and not
  // the bottom rows; the last row may not be all black.
  EXPECT_NE(std::count(last.end() - 64, last.end(), 0u), 64);
}

TEST(JpegDecoderTest, DamagedRefusedAndGiantFilesGiveTheirReasons) {
  const Bytes good = pictures::WriteJpeg(JpegOf(kCases[0], 16, 16));
  const std::size_t sof = FrameAt(good);
  ASSERT_NE(sof, 0u);
  // Hides the file's own Case from here on. `words` need only occur somewhere in the message.
  struct Case {
    const char* name;
    Bytes file;
    ErrorReason reason;
    const char* words;
  };
  Bytes twelve = good;
  // From the marker's FF, a frame segment holds the length at 2, the precision at 4, the height at
  // 5, the width at 7 and the component count at 9.
  twelve[sof + 4] = 12;  // 12 bits a sample
  Bytes lossless = good;
  lossless[sof + 1] = 0xC3;  // the lossless process
  Bytes components = good;
  components[sof + 9] = 0;  // no components
  Bytes giant = good;
  for (const std::size_t at : {sof + 5, sof + 7}) {  // 65000 x 65000
    // Big-endian FD E8 is 253 * 256 + 232 = 65000. The 4,225,000,000 pixels are more than a signed
    // 32-bit count holds, and the refusal has to name the size.
    giant[at] = 0xFD;
    giant[at + 1] = 0xE8;
  }
  // The four-byte file is past the three-byte signature, so it is damaged and not kNotAPicture.
  // The cut at sof + 6 falls between the two bytes of the height.
  const std::vector<Case> cases = {
      {"start only", Bytes(good.begin(), good.begin() + 4), ErrorReason::kDamaged,
       "The JPEG picture is damaged: the file ends before its pixels"},
      {"cut in the tables", Bytes(good.begin(), good.begin() + std::ptrdiff_t(sof + 6)),
       ErrorReason::kDamaged, "the file ends before its pixels"},
      {"12 bits", twelve, ErrorReason::kKindNotRead,
       "The program does not read this kind of JPEG picture: libjpeg says \"Unsupported JPEG data "
       "precision 12\""},
      {"lossless", lossless, ErrorReason::kKindNotRead, "this kind of JPEG picture"},
      {"no components", components, ErrorReason::kDamaged,
       "The JPEG picture is damaged: libjpeg says"},
      {"65000 x 65000", giant, ErrorReason::kOverBudget, "65000 x 65000 pixels"},
  };
  for (const Case& c : cases) {
    const pictures::Outcome out = DecodeBytes(c.file);
    EXPECT_EQ(out.reason, c.reason) << c.name << ": " << out.message;
    EXPECT_NE(out.message.find(c.words), std::string::npos) << c.name << ": " << out.message;
  }
}

}  // namespace
