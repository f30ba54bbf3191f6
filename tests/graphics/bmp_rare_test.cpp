// The rarer BMP kinds: OS/2 RLE24 and Huffman 1D, 64-bit s2.13 pixels, OS/2
// bitmap arrays, embedded JPEG and PNG. Each decodes to its picture at the
// reader's API and in the thumbnail, each damaged form gives a picture or a
// clean error, and every prefix of each does too.
#include "support/bmp_rare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/bmp_huffman.h"
#include "graphics/bmp_reader.h"
#include "graphics/bmp_thumbnail.h"
#include "graphics/exceptions.h"
#include "graphics/linear_light.h"
#include "graphics/memory_budget.h"
#include "support/available_memory.h"
#include "support/fax_t4.h"

namespace {

using bmp::BmpFields;
using bmp::BuildBmp;
using bmp::TestPicture;
using Bytes = std::vector<std::uint8_t>;

const std::atomic<bool> kGoOn{false};

// 0xRRGGBB of every pixel of a decoded picture, top row first.
std::vector<std::uint32_t> Colours(const PixelBuffer& p) {
  const int bytes = p.Format() == pf32bit ? 4 : 3;
  std::vector<std::uint32_t> out;
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x) {
      // Rows are found by the stride, not by width times bytes, because a row can end in padding.
      // Within a pixel the bytes run blue, green, red, so 10 20 30 in hex becomes 0x302010; a
      // fourth byte, where there is one, is left out.
      const std::uint8_t* q = p.Data() + std::size_t(y) * p.Stride() + std::size_t(x * bytes);
      out.push_back(std::uint32_t(q[2]) << 16 | std::uint32_t(q[1]) << 8 | q[0]);
    }
  return out;
}

// A null handle from DecodeBmp turns into an empty vector, so comparing it with an expected
// picture fails as an ordinary mismatch and no null pointer is followed.
std::vector<std::uint32_t> Decoded(const Bytes& file) {
  const BitmapHandle p = DecodeBmp(file);
  if (!p) return {};
  return Colours(*p);
}

// Each pixel's colour a gradient of steps that survive every kind's coding.
TestPicture Gradient(int width, int height) {
  TestPicture p{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The level wraps at 256, and red and green add up to 255. At x 7, y 1 the level is (259 +
      // 11) % 256 = 14, which gives 0x0EF107.
      const std::uint32_t level = std::uint32_t((x * 37 + y * 11) % 256);
      p.rgb.push_back(level << 16 | (255 - level) << 8 | std::uint32_t((x * y) % 256));
    }
  return p;
}

// Runs of equal pixels and single ones: runs and literals in RLE24.
TestPicture RunsAndLiterals() {
  // Six colours in all, so the picture also fits a palette and serves the indexed and 64-bit
  // kinds. The second row is one run over the full width, the third has no two equal neighbours,
  // and the others mix runs with single pixels.
  const std::uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, W = 0xFFFFFF, P = 0xF708EF, K = 0;
  return {7, 4, {R, R, R, G, B, W, P,  //
                 P, P, P, P, P, P, P,  //
                 R, G, B, G, R, G, B,  //
                 W, K, W, W, B, B, B}};
}

}  // namespace

// ---- RLE24 ----

TEST(Rle24Test, RunsAndLiteralsDecodeToThePicture) {
  const TestPicture p = RunsAndLiterals();
  EXPECT_EQ(Decoded(BuildBmp(bmp::EncodeRle24(p))), p.rgb);
  const TestPicture g = Gradient(33, 9);  // odd literals, padding
  EXPECT_EQ(Decoded(BuildBmp(bmp::EncodeRle24(g))), g.rgb);
}

TEST(Rle24Test, DamagedStreams) {
  const auto file = [](std::vector<std::uint8_t> stream) {
    // Compression number 4, here under its JPEG name, means RLE24 when it stands in an OS/2
    // header. The header kind therefore decides which decoder gets the stream.
    BmpFields f = bmp::Os2Fields(4, 2, 24, bmp::kBiJpeg);
    f.pixels = std::move(stream);
    return BuildBmp(f);
  };
  // A colour is stored as blue, green, red: the bytes 1, 2, 3 make 0x030201 and 4, 5, 6 make
  // 0x060504. K0 marks the pixels that no code drew.
  const std::uint32_t K0 = 0, A = 0x030201, Z = 0x060504;
  struct Case {
    std::string name;
    std::vector<std::uint8_t> stream;
    std::vector<std::uint32_t> colours;  // top row first
  };
  // The stream draws the bottom row first, while the colours are listed from the top. In the first
  // case the run of 9 fills the 4 pixels of the bottom row, 0 0 ends it and the run of 1 starts
  // the top row. The literal of 5 pixels holds 15 bytes, so one zero pads it to an even count. The
  // delta 0 2 2 1 moves two right and one up, which puts Z third in the top row.
  const std::vector<Case> cases = {
      {"run past the row end is clipped",
       {9, 1, 2, 3, 0, 0, 1, 4, 5, 6},
       {Z, K0, K0, K0, A, A, A, A}},
      {"literal past the row end is clipped",
       {0, 5, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5, 6, 0, 0, 0},
       {K0, K0, K0, K0, A, A, A, A}},
      {"delta skips stay black", {0, 2, 2, 1, 1, 4, 5, 6}, {K0, K0, Z, K0, K0, K0, K0, K0}},
      {"cut inside a run's colour", {2, 1, 2, 3, 2, 4}, {K0, K0, K0, K0, A, A, K0, K0}},
      {"cut inside a literal", {0, 3, 1, 2, 3, 4, 5}, {K0, K0, K0, K0, A, K0, K0, K0}},
      {"no end of bitmap", {4, 1, 2, 3}, {K0, K0, K0, K0, A, A, A, A}},
      {"end of line past the last row",
       {0, 0, 0, 0, 0, 0, 4, 1, 2, 3},
       {K0, K0, K0, K0, K0, K0, K0, K0}},
      {"lying literal length at the end", {0, 255, 1, 2, 3}, {K0, K0, K0, K0, A, K0, K0, K0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decoded(file(c.stream)), c.colours);
  }
  BmpFields top_down = bmp::EncodeRle24(RunsAndLiterals());
  top_down.height = -top_down.height;
  EXPECT_THROW(
      {
        try {
          // The inner catch checks the message, which EXPECT_THROW alone cannot, and the rethrow
          // hands the exception on so that the macro still checks its type. A decode without an
          // error skips the catch and fails in the macro.
          DecodeBmp(BuildBmp(top_down));
        } catch (const EInvalidGraphic& e) {
          EXPECT_EQ(e.Message(), "Run-length encoded bitmap cannot be top-down");
          throw;
        }
      },
      EInvalidGraphic);
}

// ---- Huffman 1D ----

// Every run a code exists for: 0 to 63, and 64 to 2560 in steps of 64.
std::vector<int> CodedRuns() {
  std::vector<int> runs;
  for (int run = 0; run < 64; ++run) runs.push_back(run);
  for (int run = 64; run <= 2560; run += 64) runs.push_back(run);
  return runs;
}

// The reader's tables against the standard's, as support/fax_t4.h writes
// them out: each code string, and each code found whole when the lookup
// starts with it (a code that another one's prefix hid would decode to the
// other's run).
TEST(FaxCodesTest, EveryCodeIsTheStandardsAndIsFoundWhole) {
  for (const bool black : {false, true}) {
    const FaxTable& table = black ? BlackFaxCodes() : WhiteFaxCodes();
    for (const int run : CodedRuns()) {
      const std::string_view code = bmp::T4Code(black, run);
      SCOPED_TRACE(std::string(black ? "black " : "white ") + std::to_string(run));
      EXPECT_EQ(FaxCodeString(black, run), code);
      std::uint32_t index = 0;
      // Turns the code string into the table index of that code followed by zeros. Black 2 is
      // "11", which gives 3, and the shift moves it to the top of the lookup bits: with 13 of them
      // the index is 3 << 11 = 6144. The entry there must carry the run and also the code's own
      // length.
      for (const char c : code) index = index << 1 | std::uint32_t(c == '1');
      index <<= kFaxLookupBits - int(code.size());
      EXPECT_EQ(table[index].run, run);
      EXPECT_EQ(table[index].bits, code.size());
    }
  }
  // The index has 13 binary digits: the end-of-line code of eleven zeros and a one, then one more
  // bit. All zeros is not yet a whole code, so entry 0 is kInvalid and not a run.
  EXPECT_EQ(WhiteFaxCodes()[0b0000000000010].run, FaxCode::kEndOfLine);
  EXPECT_EQ(WhiteFaxCodes()[0].run, FaxCode::kInvalid);
}

// Rows whose bytes are put together by hand from the standard's codes.
TEST(Huffman1DTest, HandAssembledRowsDecode) {
  const std::uint32_t W = 0xFFFFFF, K = 0x000000;
  struct Case {
    std::string name;
    int width;
    std::vector<std::uint8_t> stream;
    std::vector<std::uint32_t> colours;
  };
  // Bits are taken from the top of each byte down. A row starts with a white run, so one that
  // begins black needs the code of white 0 first. A make-up code needs a terminating code of the
  // same colour after it: 64 white pixels are coded as 64 + 0.
  const std::vector<Case> cases = {
      // White 3 "1000", black 2 "11", white 3 "1000", then zero padding.
      {"3 white, 2 black, 3 white", 8, {0b1000'1110, 0b0000'0000}, {W, W, W, K, K, W, W, W}},
      // White 0 "00110101", black 4 "011".
      {"a row that starts black", 4, {0b0011'0101, 0b0110'0000}, {K, K, K, K}},
      // End of line "000000000001", white 2 "0111", black 1 "010", white 1
      // "000111".
      {"an end of line first",
       4,
       {0b0000'0000, 0b0001'0111, 0b0100'0011, 0b1000'0000},
       {W, W, K, W}},
      // White 64 "11011" then white 0 "00110101", black 2 "11".
      {"a make-up code and its terminating code",
       66,
       {0b1101'1001, 0b1010'1110},
       [] {
         std::vector<std::uint32_t> row(64, 0xFFFFFF);
         row.push_back(0);
         row.push_back(0);
         return row;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpFields f = bmp::Os2Fields(c.width, 1, 1, bmp::kBiHuffman1D);
    f.palette = {W, K};
    f.pixels = c.stream;
    EXPECT_EQ(Decoded(BuildBmp(f)), c.colours);
  }
}

// Each row's runs add up to 5000, for example 63 + 64 + 65 + 1727 + 1728 + 1353. A run can need
// several make-up codes: 5000 is 2560 + 2432 + 8, two of them and a terminating code. Runs
// alternate from white, so {0, 5000} is a black row.
TEST(Huffman1DTest, RunsOfEveryLengthDecodeToThePicture) {
  const std::uint32_t W = 0xFAFAFA, K = 0x101010;
  // Rows whose runs need terminating codes, make-up codes, the shared long
  // make-up codes and several make-up codes in one run.
  const std::vector<std::vector<int>> rows = {
      {5000}, {0, 5000}, {1, 1, 4998}, {63, 64, 65, 1727, 1728, 1353}, {2560, 2440}};
  TestPicture p{5000, int(rows.size()), {}};
  for (const auto& runs : rows) {
    bool black = false;
    for (const int run : runs) {
      p.rgb.insert(p.rgb.end(), std::size_t(run), black ? K : W);
      black = !black;
    }
  }
  // Entry 0 of the palette is the first colour to appear: white here.
  EXPECT_EQ(Decoded(BuildBmp(bmp::EncodeHuffman1D(p))), p.rgb);
}

TEST(Huffman1DTest, DamagedStreams) {
  const std::uint32_t W = 0xFFFFFF, K = 0x0000FF, B = 0;  // B: never reached
  const auto file = [](std::vector<std::uint8_t> stream) {
    BmpFields f = bmp::Os2Fields(4, 2, 1, bmp::kBiHuffman1D);
    // White runs take entry 0 and black runs entry 1. Entry 1 is blue here, so a pixel drawn by a
    // black run differs from one that was never drawn and stays 0.
    f.palette = {0xFFFFFF, 0x0000FF};
    f.pixels = std::move(stream);
    return BuildBmp(f);
  };
  const auto join = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    std::string name;
    std::vector<std::uint8_t> stream;
    std::vector<std::uint32_t> colours;  // top row first
  };
  // Rows come bottom first, so a stream's first runs appear in the last four colours. In the fill
  // case a long row of zeros and a one form an end of line, and 0xB0 starts with 1011, the code of
  // white 4. A run past the row end is cut and the stream given up, so the last run of {2, 5, 4}
  // draws nothing; after an early end of line the next row is still read.
  const std::vector<Case> cases = {
      {"rows without end-of-line codes",
       join(bmp::FaxRuns({1, 3}), bmp::FaxRuns({4})),
       {W, W, W, W, W, K, K, K}},
      {"fill bits before an end of line",
       join(bmp::FaxRuns({1, 3}), {0, 0, 0, 1, 0xB0}),
       {W, W, W, W, W, K, K, K}},
      {"rows after end-of-line codes",
       join(bmp::FaxRuns({1, 3}, true), bmp::FaxRuns({0, 4}, true)),
       {K, K, K, K, W, K, K, K}},
      {"a run past the row end is clipped and ends the stream",
       bmp::FaxRuns({2, 5, 4}),
       {B, B, B, B, W, W, K, K}},
      {"an invalid code leaves the rest black",
       join(bmp::FaxRuns({2}), {0x00, 0x10, 0xFF}),
       {B, B, B, B, W, W, B, B}},
      {"a cut stream leaves the rest black", bmp::FaxRuns({3}), {B, B, B, B, W, W, W, B}},
      {"an end of line inside a row ends that row",
       join(bmp::FaxRuns({2}, true), bmp::FaxRuns({1, 3}, true)),
       {W, K, K, K, W, W, B, B}},
      {"an empty stream", {}, {B, B, B, B, B, B, B, B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decoded(file(c.stream)), c.colours);
  }
}

// ---- 64 bits ----

TEST(Linear64Test, EveryLevelRoundTripsAndOutOfRangeClamps) {
  // The 16-bit value nearest each level's linear light gives that level.
  for (int level = 0; level < 256; ++level)
    EXPECT_EQ(LinearToSrgb()[std::uint16_t(bmp::LinearS213(std::uint8_t(level)))], level) << level;
  // The table is indexed by the raw 16 bits of an s2.13 number: 8192 is 2^13 and so 1.0, and
  // patterns from 0x8000 up are negative in two's complement. Light below 0 or above 1 clamps to
  // black or white and does not wrap.
  EXPECT_EQ(LinearToSrgb()[0], 0);
  EXPECT_EQ(LinearToSrgb()[8192], 255);
  EXPECT_EQ(LinearToSrgb()[0x7FFF], 255);  // 4.0 - a step: past white
  EXPECT_EQ(LinearToSrgb()[0x8000], 0);    // -4.0
  EXPECT_EQ(LinearToSrgb()[0xFFFF], 0);    // just below 0
  // Rounded to nearest, not truncated: linear 0.5 is sRGB 187.52.
  EXPECT_EQ(LinearToSrgb()[4096], 188);
  for (std::uint32_t v = 1; v <= 8192; ++v) EXPECT_LE(LinearToSrgb()[v - 1], LinearToSrgb()[v]);
}

TEST(Linear64Test, PicturesDecodeInBothDirections) {
  TestPicture p{256, 2, {}};
  for (int i = 0; i < 512; ++i) {
    const std::uint32_t l = std::uint32_t(i % 256);
    p.rgb.push_back(l << 16 | (255 - l) << 8 | (l * 7 % 256));
  }
  EXPECT_EQ(Decoded(BuildBmp(bmp::Encode64(p))), p.rgb);
  EXPECT_EQ(Decoded(BuildBmp(bmp::Encode64(p, true))), p.rgb);
  // Alpha is ignored, as for 32-bit files.
  BmpFields f = bmp::Encode64(p);
  // A pixel takes 8 bytes, two for each channel, with alpha last at bytes 6 and 7. Setting it to
  // zero must change neither the colours nor the 24-bit format of the result.
  for (std::size_t i = 6; i < f.pixels.size(); i += 8) f.pixels[i] = f.pixels[i + 1] = 0;
  EXPECT_EQ(Decoded(BuildBmp(f)), p.rgb);
  EXPECT_EQ(DecodeBmp(BuildBmp(f))->Format(), pf24bit);
}

// ---- Bitmap arrays ----

TEST(BitmapArrayTest, TheFirstPlainBitmapOfTheChainIsShown) {
  const TestPicture p = RunsAndLiterals();
  const Bytes plain = BuildBmp(bmp::EncodeIndexed(p, 8));
  EXPECT_EQ(Decoded(bmp::WrapInArray(plain)), p.rgb);
  EXPECT_EQ(Decoded(bmp::WrapInArray(plain, 2)), p.rgb);
  EXPECT_EQ(Decoded(bmp::WrapInArray(BuildBmp(bmp::EncodeRle24(p)), 1)), p.rgb);
}

TEST(BitmapArrayTest, BrokenChainsAreCleanErrors) {
  const Bytes plain = BuildBmp(bmp::EncodeIndexed(RunsAndLiterals(), 8));
  const auto set_next = [](Bytes b, std::size_t entry, std::uint32_t next) {
    // The offset of the next entry lies 6 bytes into an entry, lowest byte first: 0xFFFFFF00 is
    // stored as 00 FF FF FF.
    for (int i = 0; i < 4; ++i) b[entry + 6 + std::size_t(i)] = std::uint8_t(next >> (8 * i));
    return b;
  };
  const Bytes two_icons = bmp::WrapInArray(plain, 2);
  const std::size_t second = 40;  // each icon entry: 14 + 14 + 12 bytes
  const auto message = [](const Bytes& file) {
    try {
      DecodeBmp(file);
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string("a picture");
  };
  // A next offset of 0 ends the chain, here before it reaches the bitmap, so nothing is left to
  // show. An entry that names itself would be followed for ever if the reader did not notice.
  EXPECT_EQ(message(set_next(two_icons, second, 0)), "Bitmap image is not valid");
  EXPECT_EQ(message(set_next(two_icons, second, std::uint32_t(second))),
            "Bitmap array's chain of headers loops");
  EXPECT_EQ(message(set_next(two_icons, 0, 0xFFFFFF00)),
            "Bitmap array's chain of headers points past the end of the file");
  Bytes not_bm = bmp::WrapInArray(plain);
  // Without icons the array header takes bytes 0 to 13 and the file header starts at 14, so byte
  // 15 is the M of its BM.
  not_bm[15] = 'X';  // the entry names a bitmap, its file header does not
  EXPECT_EQ(message(not_bm), "Bitmap image is not valid");
  // The second entry starts at 40, so only 10 bytes of its 14-byte array header remain.
  Bytes cut(two_icons.begin(), two_icons.begin() + 50);
  EXPECT_EQ(message(cut), "Stream read error");
}

// ---- JPEG and PNG ----

namespace {

TestPicture GrayBlocks(int width, int height) {
  // Flat 8 x 8 blocks of gray: JPEG at quality 100 keeps them exactly.
  TestPicture p{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint32_t l = std::uint32_t((x / 8 * 40 + y / 8 * 70) % 256);
      p.rgb.push_back(l * 0x010101);
    }
  return p;
}

// Gives the outcome as text, so that one table can list errors and successes: the message of the
// exception, or "a picture" when DecodeBmp returns. The latter says nothing about the pixels.
std::string Failure(const Bytes& file) {
  try {
    DecodeBmp(file);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "a picture";
}

}  // namespace

TEST(EmbeddedTest, JpegDecodesToItsPicture) {
  const TestPicture gray = GrayBlocks(40, 24);
  EXPECT_EQ(Decoded(BuildBmp(bmp::EmbedJpeg(gray, 100))), gray.rgb);
  EXPECT_EQ(Decoded(BuildBmp(bmp::EmbedJpeg(gray, 100, true))), gray.rgb);
  // Colours within the codec's loss.
  const TestPicture colour = Gradient(20, 13);
  const auto got = Decoded(BuildBmp(bmp::EmbedJpeg(colour, 100)));
  ASSERT_EQ(got.size(), colour.rgb.size());
  int worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i)
    for (const int shift : {0, 8, 16})
      worst = std::max(worst,
                       std::abs(int(got[i] >> shift & 0xFF) - int(colour.rgb[i] >> shift & 0xFF)));
  EXPECT_LE(worst, 24);
  // The stream's top row is the top row, whatever the header's direction.
  BmpFields top_down = bmp::EmbedJpeg(gray, 100);
  top_down.height = -top_down.height;
  EXPECT_EQ(Decoded(BuildBmp(top_down)), gray.rgb);
}

TEST(EmbeddedTest, PngDecodesToItsPictureExactly) {
  const TestPicture colour = Gradient(21, 13);
  EXPECT_EQ(Decoded(BuildBmp(bmp::EmbedPng(colour))), colour.rgb);
  EXPECT_EQ(Decoded(BuildBmp(bmp::EmbedPng(colour, true))), colour.rgb);
  const TestPicture gray = GrayBlocks(17, 9);
  EXPECT_EQ(Decoded(BuildBmp(bmp::EmbedPng(gray))), gray.rgb);
}

TEST(EmbeddedTest, HostileStreams) {
  const TestPicture p = GrayBlocks(16, 16);
  const auto with = [](const BmpFields& f, const std::function<void(BmpFields&)>& change) {
    return BuildBmp(With(f, change));
  };
  const BmpFields jpeg = bmp::EmbedJpeg(p, 100), png = bmp::EmbedPng(p);
  struct Case {
    std::string name;
    Bytes file;
    std::string outcome;
  };
  // The size inside the stream must equal the header's. The image size field is looser: too large,
  // zero or too small still gives a picture. In the PNG, 8 bytes of signature, 8 of chunk head and
  // 13 of IHDR data put the checksum at bytes 29 to 32, so flipping byte 30 breaks it. The last
  // chunk takes 12 bytes and the IDAT checksum 4, so the byte at size - 20 belongs to the
  // compressed data's own check value.
  const std::vector<Case> cases = {
      {"JPEG of another size", with(jpeg, [](BmpFields& f) { f.width = 15; }),
       "Bitmap image is not valid"},
      {"PNG of another size", with(png, [](BmpFields& f) { f.height = 17; }),
       "Bitmap image is not valid"},
      {"PNG of 50000 x 50000 in a 16 x 16 header",
       with(png, [](BmpFields& f) { f.pixels = bmp::PngHeaderOnly(50000, 50000); }),
       "Bitmap image is not valid"},
      {"JPEG stream that is a PNG", with(jpeg, [&](BmpFields& f) { f.pixels = png.pixels; }),
       "Embedded JPEG stream is not valid: Not a JPEG file: starts with 0x89 0x50"},
      {"PNG stream that is a JPEG", with(png, [&](BmpFields& f) { f.pixels = jpeg.pixels; }),
       "Embedded PNG stream is not valid: Not a PNG file"},
      {"image size past the file", with(png, [](BmpFields& f) { f.image_size = 0x7FFFFFFF; }),
       "a picture"},
      {"image size 0: to the end of the file", with(png, [](BmpFields& f) { f.image_size = 0; }),
       "a picture"},
      {"image size shorter than the stream", with(png, [](BmpFields& f) { f.image_size = 60; }),
       "a picture"},
      {"no stream at all", with(jpeg, [](BmpFields& f) { f.pixels.clear(); }), "a picture"},
      {"PNG with broken compressed data",
       with(png, [](BmpFields& f) { f.pixels[f.pixels.size() - 20] ^= 0xFF; }),
       "Embedded PNG stream is not valid: IDAT: incorrect data check"},
      {"PNG with a broken chunk checksum", with(png, [](BmpFields& f) { f.pixels[30] ^= 0xFF; }),
       "Embedded PNG stream is not valid: IHDR: CRC error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Failure(c.file), c.outcome);
  }
  // A header of 50000 x 50000 is refused before anything is read or allocated.
  const Bytes huge = with(png, [](BmpFields& f) {
    f.width = f.height = 50000;
    f.pixels = bmp::PngHeaderOnly(50000, 50000);
  });
  EXPECT_LT(huge.size(), 1024u);
  // Fixes the memory figure, so the refusal does not depend on the machine. Stream and header
  // agree on 50000 x 50000, so a size mismatch cannot be the reason; at 3 bytes a pixel the
  // picture needs 7.5 GB.
  const ScopedAvailableMemory memory(kTestAvailableBytes);
  EXPECT_THROW(DecodeBmp(huge), EOSError);
  MemorySource source(huge);
  EXPECT_THROW(LoadBmp(source, {}), EOSError);
}

TEST(EmbeddedTest, CutStreamsLeaveTheRowsNotReachedBlack) {
  const TestPicture p = Gradient(256, 256);
  for (const bool jpeg : {true, false}) {
    SCOPED_TRACE(jpeg ? "JPEG" : "PNG");
    BmpFields f = jpeg ? bmp::EmbedJpeg(p, 95) : bmp::EmbedPng(p);
    // The reference is the whole stream's own decode, not the source picture, since JPEG changes
    // colours a little. Where half a stream stops is left open, so only the first two rows and the
    // last one are checked.
    const std::vector<std::uint32_t> whole = Decoded(BuildBmp(f));
    f.pixels.resize(f.pixels.size() / 2);
    const std::vector<std::uint32_t> got = Decoded(BuildBmp(f));
    ASSERT_EQ(got.size(), whole.size());
    // The top rows as the whole stream gives them, the bottom row black.
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 2 * 256, whole.begin()));
    EXPECT_TRUE(std::all_of(got.end() - 256, got.end(), [](std::uint32_t c) { return c == 0; }));
  }
}

TEST(EmbeddedTest, TheBudgetWeighsTheDecode) {
  const Bytes file = BuildBmp(bmp::EmbedJpeg(GrayBlocks(256, 256), 90, true));
  MemorySource source(file);
  // The picture alone (192 KB) would fit; the decoder's coefficients and
  // the stream do not.
  SetAvailableMemoryForTesting(std::uint64_t(400) << 10);
  EXPECT_THROW(LoadBmp(source, {}), EOSError);
  // The same file loads once there is room, so the refusal came from the budget and not from the
  // data. The nullopt at the end takes the override away again for the tests that follow.
  SetAvailableMemoryForTesting(std::uint64_t(1) << 30);
  EXPECT_NE(LoadBmp(source, {}), nullptr);
  SetAvailableMemoryForTesting(std::nullopt);
}

// ---- Every kind: prefixes, thumbnails ----

namespace {

struct Kind {
  std::string name;
  Bytes file;
};

std::vector<Kind> EveryKind() {
  const TestPicture p = RunsAndLiterals();
  TestPicture two{9, 3, {}};
  for (int i = 0; i < 27; ++i) two.rgb.push_back(i % 4 < 2 ? 0xFFFFFF : 0x202020);
  return {
      {"RLE24", BuildBmp(bmp::EncodeRle24(p))},
      {"Huffman 1D", BuildBmp(bmp::EncodeHuffman1D(two))},
      {"64 bits", BuildBmp(bmp::Encode64(p))},
      {"bitmap array", bmp::WrapInArray(BuildBmp(bmp::EncodeIndexed(p, 8)), 1)},
      {"JPEG", BuildBmp(bmp::EmbedJpeg(GrayBlocks(24, 16), 90))},
      {"progressive JPEG", BuildBmp(bmp::EmbedJpeg(GrayBlocks(24, 16), 90, true))},
      {"PNG", BuildBmp(bmp::EmbedPng(Gradient(9, 7)))},
      {"interlaced PNG", BuildBmp(bmp::EmbedPng(Gradient(9, 7), true))},
  };
}

// A picture, or one of the reader's errors; anything else escapes and fails.
void PictureOrError(std::span<const std::uint8_t> bytes) {
  try {
    const BitmapHandle p = DecodeBmp(bytes);
    if (p) {
      EXPECT_GT(p->Width(), 0);
      EXPECT_GT(p->Height(), 0);
    }
  } catch (const EReadError&) {
  } catch (const EInvalidGraphic&) {
  }
  MemorySource source(bytes);
  try {
    ReadBmpThumbnail(source, 8, kGoOn);
  } catch (const EReadError&) {
  } catch (const EInvalidGraphic&) {
  }
}

}  // namespace

TEST(RareKindsTest, EveryPrefixGivesAPictureOrAnError) {
  for (const Kind& k : EveryKind()) {
    SCOPED_TRACE(k.name);
    // Goes from no bytes to the whole file, and each prefix is decoded in full and as a thumbnail.
    // The work grows with the square of the file's size, so larger pictures in EveryKind cost much
    // time.
    for (std::size_t n = 0; n <= k.file.size(); ++n) PictureOrError({k.file.data(), n});
  }
}

TEST(RareKindsTest, ThumbnailsOfSmallPicturesAreThePicture) {
  for (const Kind& k : EveryKind()) {
    SCOPED_TRACE(k.name);
    MemorySource source(k.file);
    // No picture here is more than 24 pixels wide or high, so a limit of 200 leaves it at its own
    // size. Comparing with the reader's full decode also suits the lossy JPEG.
    const BmpThumbnail t = ReadBmpThumbnail(source, 200, kGoOn);
    ASSERT_NE(t.pixels, nullptr);
    EXPECT_EQ(Colours(*t.pixels), Decoded(k.file));
  }
}

TEST(RareKindsTest, ThumbnailsOfLargePicturesSample) {
  // 96 x 64 into 24 pixels: every fourth pixel, at its centre.
  const TestPicture p = GrayBlocks(96, 64);
  for (const Bytes& file :
       {BuildBmp(bmp::EmbedPng(p)), BuildBmp(bmp::EncodeRle24(p)), BuildBmp(bmp::Encode64(p))}) {
    MemorySource source(file);
    const BmpThumbnail t = ReadBmpThumbnail(source, 24, kGoOn);
    ASSERT_NE(t.pixels, nullptr);
    ASSERT_EQ(t.pixels->Width(), 24);
    ASSERT_EQ(t.pixels->Height(), 16);
    const auto got = Colours(*t.pixels);
    // The scale is 96 / 24 = 4, and + 2 takes the middle of each group of four: the last thumbnail
    // pixel, x 23, y 15, comes from x 94, y 62.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x)
        EXPECT_EQ(got[std::size_t(y * 24 + x)], p.rgb[std::size_t((y * 4 + 2) * 96 + x * 4 + 2)]);
  }
}

TEST(RareKindsTest, ThumbnailsPastTheDecodeBoundGiveTheSizeAlone) {
  // A JPEG header of 12000 x 12000 (432 MB decoded) with a small stream.
  BmpFields f = bmp::EmbedJpeg(GrayBlocks(16, 16), 90);
  // Only the header changes; the stream inside is still 16 x 16. Above the bound the reader must
  // answer from the header, with a null pixel pointer and no error, so the mismatch does not come
  // up.
  f.width = f.height = 12000;
  const Bytes file = BuildBmp(f);
  MemorySource source(file);
  const BmpThumbnail t = ReadBmpThumbnail(source, 200, kGoOn);
  EXPECT_EQ(t.size.width, 12000);
  EXPECT_EQ(t.pixels, nullptr);
}
