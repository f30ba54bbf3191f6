// The PNG decoder: every depth and colour type, interlaced or not, decoded
// to exact pixels; eXIf's turns; the colour chunks; cut, damaged and lying
// files with their reasons. Fixtures are written by libpng at test time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/exceptions.h"
#include "graphics/picture_formats.h"
#include "support/bmp_rare.h"
#include "support/picture_files.h"

namespace {

using pictures::Bytes;
using pictures::DecodeBytes;
using pictures::PngColours;
using pictures::PngSpec;

constexpr int kW = 7, kH = 5;  // odd sizes: every Adam7 pass has its edge cases

struct Kind {
  PngColours colours;
  int bits;
};
const Kind kKinds[] = {
    {pictures::kPngGray, 1},       {pictures::kPngGray, 2},    {pictures::kPngGray, 4},
    {pictures::kPngGray, 8},       {pictures::kPngGray, 16},   {pictures::kPngGrayAlpha, 8},
    {pictures::kPngGrayAlpha, 16}, {pictures::kPngRgb, 8},     {pictures::kPngRgb, 16},
    {pictures::kPngRgba, 8},       {pictures::kPngRgba, 16},   {pictures::kPngPalette, 1},
    {pictures::kPngPalette, 2},    {pictures::kPngPalette, 4}, {pictures::kPngPalette, 8},
};

struct Case {
  Kind kind;
  bool interlaced;
};

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Kind& k : kKinds)
    for (const bool interlaced : {false, true}) cases.push_back({k, interlaced});
  return cases;
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.kind.bits << "-bit type " << int(c.kind.colours) << (c.interlaced ? " interlaced" : "");
}

// A picture of the kind, and what it must decode to: every sample its own
// value, spread over the whole range of the depth; alpha anything (it is
// ignored), a palette with transparency.
struct Fixture {
  PngSpec made;
  std::vector<std::uint32_t> rgb;
};

Fixture Make(const Case& c) {
  Fixture f;
  PngSpec& s = f.made;
  s.width = kW;
  s.height = kH;
  s.bit_depth = c.kind.bits;
  s.colours = c.kind.colours;
  s.interlaced = c.interlaced;
  const int channels = pictures::PngChannels(s.colours);
  const std::uint32_t top = (1u << c.kind.bits) - 1;
  const auto to8 = [&](std::uint32_t v) {
    return c.kind.bits == 16 ? SampleTo8(v) : std::uint8_t(v * 255 / top);
  };
  if (s.colours == pictures::kPngPalette) {
    for (std::uint32_t i = 0; i <= top; ++i)
      s.palette.push_back(
          {std::uint8_t(i * 37), std::uint8_t(255 - i * 11), std::uint8_t(i * 5 + 3)});
    s.transparency = {0, 128};
  }
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      std::uint32_t sample[4];
      for (int ch = 0; ch < channels; ++ch)
        sample[ch] = std::uint32_t((x * 7919 + y * 104729 + ch * 611953) * 2654435761u % (top + 1));
      for (int ch = 0; ch < channels; ++ch) s.samples.push_back(std::uint16_t(sample[ch]));
      std::uint32_t r, g, b;
      if (s.colours == pictures::kPngPalette) {
        const auto& e = s.palette[sample[0]];
        r = e[0], g = e[1], b = e[2];
      } else if (channels <= 2) {
        r = g = b = to8(sample[0]);
      } else {
        r = to8(sample[0]), g = to8(sample[1]), b = to8(sample[2]);
      }
      f.rgb.push_back(r << 16 | g << 8 | b);
    }
  return f;
}

class PngKindTest : public testing::TestWithParam<Case> {};

TEST_P(PngKindTest, DecodesToExactPixels) {
  const Fixture f = Make(GetParam());
  const pictures::Outcome out = DecodeBytes(pictures::WritePng(f.made));
  ASSERT_EQ(out.reason, ErrorReason::kOther) << out.message;
  const DecodedPicture& p = out.picture;
  ASSERT_TRUE(p.pixels);
  EXPECT_EQ(p.format, PictureFormatId::kPng);
  EXPECT_EQ(p.pixels->Format(), pf24bit);
  EXPECT_EQ(p.pixels->Width(), kW);
  EXPECT_EQ(p.pixels->Height(), kH);
  EXPECT_EQ(p.stored_width, kW);
  EXPECT_EQ(p.bits_per_sample,
            GetParam().kind.colours == pictures::kPngPalette ? 8 : GetParam().kind.bits);
  EXPECT_FALSE(p.cut_short);
  EXPECT_EQ(pictures::RgbOf(*p.pixels), f.rgb);
  EXPECT_EQ(p.kind.rfind("PNG, " + std::to_string(GetParam().kind.bits) + "-bit ", 0), 0u)
      << p.kind;
  EXPECT_EQ(p.kind.find("interlaced") != std::string::npos, GetParam().interlaced) << p.kind;
}

// Every prefix of the file gives a picture of its size or the damaged
// reason: never another error, a crash or a read past the bytes.
TEST_P(PngKindTest, EveryPrefixIsAPictureOrDamaged) {
  const Bytes file = pictures::WritePng(Make(GetParam()).made);
  for (std::size_t n = 0; n < file.size(); ++n) {
    const pictures::Outcome out =
        DecodeBytes(Bytes(file.begin(), file.begin() + std::ptrdiff_t(n)));
    if (n < 8) {
      EXPECT_EQ(out.reason, ErrorReason::kNotAPicture) << n;
    } else if (out.reason == ErrorReason::kOther) {
      ASSERT_TRUE(out.picture.pixels) << n;
      EXPECT_EQ(out.picture.pixels->Width(), kW);
      EXPECT_EQ(out.picture.pixels->Height(), kH);
    } else {
      EXPECT_EQ(out.reason, ErrorReason::kDamaged) << n << ": " << out.message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, PngKindTest, testing::ValuesIn(AllCases()));

TEST(PngDecoderTest, EveryExifOrientationTurnsThePicture) {
  for (const bool interlaced : {false, true})
    for (int o = 1; o <= 8; ++o)
      for (const bool big_endian : {false, true}) {
        PngSpec s;
        s.width = 3;
        s.height = 2;
        s.interlaced = interlaced;
        std::vector<std::uint32_t> stored;
        for (int i = 0; i < 6; ++i) {
          s.samples.insert(s.samples.end(), {std::uint16_t(i * 40), std::uint16_t(i), 7});
          stored.push_back(std::uint32_t(i * 40) << 16 | std::uint32_t(i) << 8 | 7);
        }
        s.exif = pictures::ExifWithOrientation(o, big_endian);
        const pictures::Outcome out = DecodeBytes(pictures::WritePng(s));
        ASSERT_EQ(out.reason, ErrorReason::kOther) << out.message;
        const Orientation turn = Orientation(o);
        EXPECT_EQ(out.picture.orientation, turn);
        const PixelBuffer& p = *out.picture.pixels;
        EXPECT_EQ(p.Width(), SwapsSides(turn) ? 2 : 3) << o;
        std::vector<std::uint32_t> want(6);
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < 3; ++x)
            want[pictures::ShownIndex(turn, 3, 2, x, y)] = stored[y * 3 + x];
        EXPECT_EQ(pictures::RgbOf(p), want)
            << "orientation " << o << (interlaced ? " interlaced" : "");
        EXPECT_EQ(out.picture.stored_width, 3);
      }
}

TEST(PngDecoderTest, TheColourChunksAreHandedOverAsTheyStand) {
  PngSpec s;
  s.width = s.height = 1;
  s.samples = {1, 2, 3};
  const Bytes profile = pictures::TestIccProfile(3000);
  {
    PngSpec t = s;
    t.icc = profile;
    const pictures::Outcome out = DecodeBytes(pictures::WritePng(t));
    ASSERT_EQ(out.reason, ErrorReason::kOther) << out.message;
    EXPECT_EQ(out.picture.colour.icc, profile);
  }
  {
    PngSpec t = s;
    t.gamma = 0.45455;
    t.chromaticities = true;
    const ColourInfo c = DecodeBytes(pictures::WritePng(t)).picture.colour;
    EXPECT_EQ(c.gamma, 45455u);
    ASSERT_TRUE(c.chromaticities);
    EXPECT_EQ(c.chromaticities->white_x, 31270u);
    EXPECT_EQ(c.chromaticities->blue_y, 6000u);
    EXPECT_FALSE(c.srgb_intent);
  }
  {
    PngSpec t = s;
    t.srgb_intent = 1;
    const ColourInfo c = DecodeBytes(pictures::WritePng(t)).picture.colour;
    EXPECT_EQ(c.srgb_intent, 1);
    EXPECT_FALSE(c.gamma);
  }
  EXPECT_TRUE(DecodeBytes(pictures::WritePng(s)).picture.colour.Empty());
}

// Levels that hardly compress, none black.
std::uint16_t GrayAt(int i) {
  return std::uint16_t((std::uint32_t(i) * 2654435761u >> 13) % 255 + 1);
}

Bytes Plain(int width, int height) {
  PngSpec s;
  s.width = width;
  s.height = height;
  s.colours = pictures::kPngGray;
  for (int i = 0; i < width * height; ++i) s.samples.push_back(GrayAt(i));
  return pictures::WritePng(s);
}

// Where a chunk of the type begins (its length field), or npos.
std::size_t ChunkAt(const Bytes& file, const char* type) {
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const std::size_t length =
        std::size_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    if (std::equal(type, type + 4, file.begin() + std::ptrdiff_t(at + 4))) return at;
    at += 12 + length;
  }
  return std::string::npos;
}

TEST(PngDecoderTest, ACutFileShowsTheRowsThereAndTheRestBlack) {
  // Rows of 1000 gray pixels that barely compress: a cut halfway through
  // the data leaves about half of them.
  const int width = 1000, height = 40;
  const Bytes file = Plain(width, height);
  const std::size_t idat = ChunkAt(file, "IDAT");
  ASSERT_NE(idat, std::string::npos);
  const Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(idat + (file.size() - idat) / 2));
  const pictures::Outcome out = DecodeBytes(cut);
  ASSERT_EQ(out.reason, ErrorReason::kOther) << out.message;
  EXPECT_TRUE(out.picture.cut_short);
  const std::vector<std::uint32_t> rgb = pictures::RgbOf(*out.picture.pixels);
  int whole = 0;
  for (int y = 0; y < height; ++y) {
    bool exact = true, black = true;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = GrayAt(y * width + x);
      exact &= rgb[std::size_t(y * width + x)] == (v << 16 | v << 8 | v);
      black &= rgb[std::size_t(y * width + x)] == 0;
    }
    EXPECT_TRUE(exact || black) << "row " << y;
    if (exact) EXPECT_EQ(whole++, y) << "a whole row after a black one";
  }
  EXPECT_GT(whole, 10);
  EXPECT_LT(whole, 30);
}

TEST(PngDecoderTest, DamagedAndLyingFilesGiveTheirReasons) {
  const Bytes good = Plain(4, 3);
  const std::size_t ihdr = ChunkAt(good, "IHDR");
  struct Case {
    const char* name;
    Bytes file;
    ErrorReason reason;
    const char* words;  // in the message
  };
  Bytes crc = good;
  crc[ihdr + 8 + 12] ^= 1;  // the bit depth's byte: IHDR's CRC fails
  Bytes depth = good;
  depth[ihdr + 8 + 8] =
      3;  // a bit depth no PNG has (the CRC made to fit would not help: it fails first)
  Bytes idat = good;
  idat[ChunkAt(good, "IDAT") + 9] ^= 0xFF;  // zlib's stream broken
  const std::vector<Case> cases = {
      {"signature only", Bytes(good.begin(), good.begin() + 8), ErrorReason::kDamaged,
       "The PNG picture is damaged: the file ends before its pixels"},
      {"header cut", Bytes(good.begin(), good.begin() + 20), ErrorReason::kDamaged,
       "the file ends before its pixels"},
      {"IHDR CRC", crc, ErrorReason::kDamaged, "libpng says \"IHDR: CRC error\""},
      {"bit depth", depth, ErrorReason::kDamaged, "The PNG picture is damaged: libpng says"},
      {"IDAT broken", idat, ErrorReason::kDamaged, "The PNG picture is damaged: libpng says"},
  };
  for (const Case& c : cases) {
    const pictures::Outcome out = DecodeBytes(c.file);
    EXPECT_EQ(out.reason, c.reason) << c.name << ": " << out.message;
    EXPECT_NE(out.message.find(c.words), std::string::npos) << c.name << ": " << out.message;
  }
}

TEST(PngDecoderTest, AGiantHeaderIsRefusedByTheBudgetBeforeAnyPixels) {
  PngSpec s;
  s.width = s.height = 1;
  s.samples = {1, 2, 3};
  Bytes file = pictures::WritePng(s);
  // 200000 x 200000 in IHDR, its CRC left wrong: libpng would refuse it, so
  // it is made right below.
  const std::size_t ihdr = ChunkAt(file, "IHDR");
  for (const std::size_t at : {ihdr + 8, ihdr + 12}) {
    file[at] = 0;
    file[at + 1] = 0x03;
    file[at + 2] = 0x0D;
    file[at + 3] = 0x40;
  }
  // CRC-32 over type and data.
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = ihdr + 4; i < ihdr + 8 + 13; ++i) {
    crc ^= file[i];
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
  }
  crc ^= 0xFFFFFFFF;
  for (int k = 0; k < 4; ++k) file[ihdr + 21 + std::size_t(k)] = std::uint8_t(crc >> (24 - 8 * k));
  const pictures::Outcome out = DecodeBytes(file);
  EXPECT_EQ(out.reason, ErrorReason::kOverBudget) << out.message;
  EXPECT_NE(out.message.find("200000 x 200000 pixels"), std::string::npos) << out.message;
}

// The header alone, its "data" 64 zero bytes that are no chunk at all: the
// size is refused before libpng reads past the header.
TEST(PngDecoderTest, AGiantWhoseDataIsNoChunkIsRefusedForItsSize) {
  for (const std::uint32_t side : {200000u, 65000u}) {
    const pictures::Outcome out = DecodeBytes(bmp::PngHeaderOnly(side, side));
    EXPECT_EQ(out.reason, ErrorReason::kOverBudget) << out.message;
    const std::string size = std::to_string(side) + " x " + std::to_string(side) + " pixels";
    EXPECT_NE(out.message.find(size), std::string::npos) << out.message;
  }
}

// The chunk at `at` given its CRC-32 over type and data again.
void FixCrc(Bytes& file, std::size_t at) {
  const std::size_t length =
      std::size_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = at + 4; i < at + 8 + length; ++i) {
    crc ^= file[i];
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
  }
  crc ^= 0xFFFFFFFF;
  for (int k = 0; k < 4; ++k)
    file[at + 8 + length + std::size_t(k)] = std::uint8_t(crc >> (24 - 8 * k));
}

TEST(PngDecoderTest, TheChunksCrcsGuardThePixelsNotTheStreamsAdler32) {
  // The stream's last four bytes (its Adler-32) changed: with the CRC made
  // to fit, every row is as stored; left wrong, the CRC refuses the file.
  const int width = 50, height = 20;
  const Bytes good = Plain(width, height);
  const std::size_t idat = ChunkAt(good, "IDAT");
  ASSERT_NE(idat, std::string::npos);
  const std::size_t length = std::size_t(good[idat + 2]) << 8 | good[idat + 3];
  ASSERT_EQ(ChunkAt(good, "IEND"), idat + 12 + length);  // one IDAT chunk
  Bytes adler = good;
  adler[idat + 8 + length - 1] ^= 0x01;
  const pictures::Outcome refused = DecodeBytes(adler);
  EXPECT_EQ(refused.reason, ErrorReason::kDamaged) << refused.message;
  EXPECT_NE(refused.message.find("CRC error"), std::string::npos) << refused.message;
  FixCrc(adler, idat);
  const pictures::Outcome out = DecodeBytes(adler);
  ASSERT_EQ(out.reason, ErrorReason::kOther) << out.message;
  EXPECT_FALSE(out.picture.cut_short);
  const std::vector<std::uint32_t> rgb = pictures::RgbOf(*out.picture.pixels);
  for (int i = 0; i < width * height; ++i) {
    const std::uint32_t v = GrayAt(i);
    ASSERT_EQ(rgb[std::size_t(i)], v << 16 | v << 8 | v) << i;
  }
}

}  // namespace
