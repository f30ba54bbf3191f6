// The PNM decoder: P1-P6 with comments and any maxval, to exact pixels;
// damaged headers and rows with their reasons; cut rows black.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/exceptions.h"
#include "support/picture_files.h"

namespace {

using pictures::Bytes;
using pictures::DecodeBytes;

// Built from the string's own length, so the bytes carry no closing NUL. Binary samples are
// appended to the header afterwards, since a literal with a zero byte in it would end there on its
// way into the std::string.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One file and all that the decoder must report of it. The kind is compared as a whole string;
// bits is the depth that the maxval needs, so 15 gives 4 and 65535 gives 16.
struct Case {
  const char* name;
  Bytes file;
  std::vector<std::uint32_t> rgb;  // 3 x 2
  const char* kind;
  int bits;
};

const std::uint32_t W = 0xFFFFFF, K = 0;

// Three pictures of 3 x 2 serve most of the files, so the ASCII, binary and 16-bit forms of one
// picture are held to the same pixels.
std::vector<Case> Cases() {
  // In PBM a 1 is black: the rows 0 1 0 and 1 1 0 become W K W and K K W.
  const std::vector<std::uint32_t> bits = {W, K, W, K, K, W};
  // 0..15 on 4 bits: 15 is 255, 5 is 85.
  const std::vector<std::uint32_t> gray15 = {0, 0x111111, 0x555555, 0xFFFFFF, 0x888888, 0x777777};
  const std::vector<std::uint32_t> rgb = {0xFF0000, 0x00FF00, 0x0000FF, 0x102030, 0x807F01, 0};
  Bytes p4 = Text("P4\n# bits\n3 2\n");
  // The top three bits are the pixels, leftmost highest: 010 and then 110. The five low bits are
  // padding, and the second row starts on a new byte.
  p4.insert(p4.end(), {0b01000000, 0b11000000});  // rows padded to a byte
  Bytes p5 = Text("P5 3 2 15\n");
  p5.insert(p5.end(), {0, 1, 5, 15, 8, 7});
  Bytes p6 = Text("P6\n3 2\n255\n");
  for (const std::uint32_t c : rgb)
    p6.insert(p6.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
  Bytes p6_16 = Text("P6 3 2 65535\n");
  for (const std::uint32_t c : rgb)
    for (const int shift : {16, 8, 0}) {
      // 65535 / 255 is 257, so the level 0x80 is stored as 0x8080 and scales back to 0x80 with
      // nothing to round.
      const std::uint32_t v = (c >> shift & 255) * 257;  // each level exactly
      // PNM stores 16-bit samples high byte first.
      p6_16.insert(p6_16.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    }
  // 16 bits rounded to nearest: 128 is 0.498 of a level, 129 past half.
  Bytes p5_16 = Text("P5 3 2 65535\n");
  p5_16.insert(p5_16.end(), {0, 128, 0, 129, 0xFF, 0xFF, 0x80, 0x80, 0, 0, 0x7F, 0x7F});
  // Some entries pin down leniency: a sample of 99 under maxval 15 reads as 15, PBM digits need no
  // spaces between them, and a # straight after the 3 ends that number, with the height following
  // on the next line.
  return {
      {"P1", Text("P1\n# a comment\n3 2\n0 1 0\n1 1 0\n"), bits, "PBM, ASCII", 1},
      {"P1 without spaces", Text("P1 3 2 010110"), bits, "PBM, ASCII", 1},
      {"P2", Text("P2 3 2 15\n0 1 5\n15 8 7"), gray15, "PGM, ASCII, maxval 15", 4},
      {"P2 sample past maxval", Text("P2 3 2 15 0 1 5 99 8 7"), gray15, "PGM, ASCII, maxval 15", 4},
      {"P3", Text("P3 3 2 255 255 0 0 0 255 0 0 0 255 16 32 48 128 127 1 0 0 0"), rgb,
       "PPM, ASCII, maxval 255", 8},
      {"P4", p4, bits, "PBM, binary", 1},
      {"P5", p5, gray15, "PGM, binary, maxval 15", 4},
      {"P5 16-bit",
       p5_16,
       {0, 0x010101, 0xFFFFFF, 0x808080, 0, 0x7F7F7F},
       "PGM, binary, maxval 65535",
       16},
      {"P6", p6, rgb, "PPM, binary, maxval 255", 8},
      {"P6 16-bit", p6_16, rgb, "PPM, binary, maxval 65535", 16},
      {"comment right after a number", Text("P2 3#x\n2 15 0 1 5 15 8 7"), gray15,
       "PGM, ASCII, maxval 15", 4},
  };
}

TEST(PnmDecoderTest, EveryKindDecodesToExactPixels) {
  for (const Case& c : Cases()) {
    const pictures::Outcome out = DecodeBytes(c.file);
    // kOther is what a decode that gave a picture carries. The assertion ends the test before the
    // pixels of a failed one are dereferenced.
    ASSERT_EQ(out.reason, ErrorReason::kOther) << c.name << ": " << out.message;
    EXPECT_EQ(out.picture.format, PictureFormatId::kPnm);
    EXPECT_EQ(pictures::RgbOf(*out.picture.pixels), c.rgb) << c.name;
    EXPECT_EQ(out.picture.kind, c.kind) << c.name;
    EXPECT_EQ(out.picture.bits_per_sample, c.bits) << c.name;
    EXPECT_FALSE(out.picture.cut_short) << c.name;
  }
}

// Lengths run from 0 to one byte short of the file, so cuts fall inside the magic, the header and
// the rows.
TEST(PnmDecoderTest, EveryPrefixIsAPictureOrDamaged) {
  for (const Case& c : Cases())
    for (std::size_t n = 0; n < c.file.size(); ++n) {
      const pictures::Outcome out =
          DecodeBytes(Bytes(c.file.begin(), c.file.begin() + std::ptrdiff_t(n)));
      if (out.reason == ErrorReason::kOther) {
        ASSERT_EQ(out.picture.pixels->Width(), 3) << c.name << " " << n;
        // What was there is kept, a row at a time; the rest black. (An
        // ASCII number cut short is a smaller number: nothing tells them apart.)
        const auto rgb = pictures::RgbOf(*out.picture.pixels);
        // ASCII files are left out because a 15 cut after its 1 gives 0x111111, which is neither
        // the stored 0xFFFFFF nor black.
        if (out.picture.kind.find("binary") != std::string::npos) {
          for (std::size_t i = 0; i < 6; ++i)
            EXPECT_TRUE(rgb[i] == c.rgb[i] || rgb[i] == 0) << c.name << " " << n;
        }
      } else {
        EXPECT_TRUE(out.reason == ErrorReason::kDamaged || out.reason == ErrorReason::kNotAPicture)
            << c.name << " " << n << ": " << out.message;
      }
    }
}

TEST(PnmDecoderTest, ACutFileKeepsItsWholeRows) {
  Bytes p6 = Text("P6 2 3 255\n");
  for (int i = 0; i < 6 * 3; ++i) p6.push_back(std::uint8_t(10 + i));
  // Of the 18 sample bytes 14 stay: two rows of 6, and 2 bytes that do not fill even one pixel of
  // the third row, which is expected black.
  p6.resize(p6.size() - 4);  // the last row in part
  const pictures::Outcome out = DecodeBytes(p6);
  ASSERT_EQ(out.reason, ErrorReason::kOther) << out.message;
  EXPECT_TRUE(out.picture.cut_short);
  EXPECT_EQ(pictures::RgbOf(*out.picture.pixels),
            (std::vector<std::uint32_t>{0x0A0B0C, 0x0D0E0F, 0x101112, 0x131415, 0, 0}));
}

// Each message need only contain the given words. The numbers are chosen by range: 70000 cut to 16
// bits would pass as 4464, while 2000000000 still fits a signed 32-bit int, so that picture is
// refused for its budget and not for its width. It has no rows either, yet the size is the reason
// given.
TEST(PnmDecoderTest, DamagedHeadersAndRowsGiveTheirReasons) {
  const struct {
    const char* name;
    Bytes file;
    ErrorReason reason;
    const char* words;
  } cases[] = {
      {"magic only", Text("P6\n"), ErrorReason::kDamaged,
       "The PNM picture is damaged: the file ends inside its header"},
      {"no maxval", Text("P5 3 2"), ErrorReason::kDamaged, "the file ends inside its header"},
      {"width 0", Text("P6 0 2 255\n"), ErrorReason::kDamaged,
       "its width is not one a picture can have"},
      {"height past 2^31", Text("P6 1 99999999999 255\n"), ErrorReason::kDamaged,
       "its height is not one a picture can have"},
      {"maxval 0", Text("P5 1 1 0\n"), ErrorReason::kDamaged,
       "its largest sample value is not 1 to 65535"},
      {"maxval 70000", Text("P5 1 1 70000\n"), ErrorReason::kDamaged, "not 1 to 65535"},
      {"letters", Text("P5 a b 255\n"), ErrorReason::kDamaged,
       "its header holds something other than numbers"},
      {"letters in rows", Text("P2 2 1 255 7 x"), ErrorReason::kDamaged,
       "its rows hold something other than numbers"},
      {"giant", Text("P6 2000000000 2000000000 255\n"), ErrorReason::kOverBudget,
       "2000000000 x 2000000000 pixels"},
      {"P7 is not one of ours", Text("P7\nWIDTH 1\n"), ErrorReason::kNotAPicture, "not a picture"},
  };
  for (const auto& c : cases) {
    const pictures::Outcome out = DecodeBytes(c.file);
    EXPECT_EQ(out.reason, c.reason) << c.name << ": " << out.message;
    EXPECT_NE(out.message.find(c.words), std::string::npos) << c.name << ": " << out.message;
  }
}

}  // namespace
