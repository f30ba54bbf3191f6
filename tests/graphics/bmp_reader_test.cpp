/*
 * Feeds the BMP reader generated files and compares what it decodes, pixel by pixel, with small
 * pictures held in memory. Most files start as BmpFields, are altered field by field and become
 * bytes through BuildBmp; they go in through DecodeBmp, a TBitmap or a ByteSource, and come back
 * as a TestPicture for ExpectSame. Tables list damaged files that still decode and those that must
 * fail with a given exception. Sources that shrink or fail part way imitate input that changes
 * during a read, and depend on the order in which the reader fetches headers, colour table and
 * pixels.
 */
#include "graphics/bmp_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/exceptions.h"
#include "graphics/pixel_buffer.h"
#include "support/available_memory.h"
#include "support/bmp_writer.h"
#include "support/temp_dir.h"
#include "support/test_sources.h"

namespace {

using bmp::BmpFields;
using bmp::BuildBmp;
using bmp::TestPicture;
using Bytes = std::vector<std::uint8_t>;

// Channel levels that 5- and 6-bit fields store exactly, so one picture
// serves every layout.
TestPicture Reference() {
  // 206 (0xCE) is 25 of 31 and also 51 of 63 after scaling to 255 and rounding, so 5- and 6-bit
  // channels both return it unchanged. The picture has 13 colours, few enough for a 4-bit palette;
  // the cases that cut the colour table count on that number.
  const std::uint32_t A = 0xFF0000, B = 0x00FF00, C = 0x0000FF, D = 0xFFFFFF, E = 0x000000,
                      F = 0x10CE31, G = 0xF708EF, H = 0x31F710, I = 0xCE3108, J = 0x08EF31,
                      K = 0xEFEF08, L = 0x1031CE, M = 0x31CEF7;
  // 7 wide: every layout has row padding; runs, odd and even literals for RLE.
  return {7, 5, {A, A, A, B, C, D, E,  //
                 F, G, H, I, J, K, L,  //
                 D, D, D, D, D, D, D,  //
                 A, B, A, B, A, B, C,  //
                 E, E, F, F, G, G, M}};
}

TestPicture TwoColours() {
  TestPicture p{7, 5, {}};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.rgb.push_back((x + 2 * y) % 3 ? 0xCE3108 : 0x10CE31);
  return p;
}

// Small hand-made pictures: one letter per colour, '.' black. The palette of
// hand-made streams is Y R G B W (indices 0..4), so black never comes from it.
const std::map<char, std::uint32_t> kLetters = {{'Y', 0xFFFF00}, {'R', 0xFF0000}, {'G', 0x00FF00},
                                                {'B', 0x0000FF}, {'W', 0xFFFFFF}, {'.', 0}};
const std::vector<std::uint32_t> kYrgbw = {0xFFFF00, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

TestPicture Grid(const std::vector<std::string>& rows) {
  TestPicture p{rows.empty() ? 0 : int(rows[0].size()), int(rows.size()), {}};
  for (const auto& row : rows)
    for (const char c : row) p.rgb.push_back(kLetters.at(c));
  return p;
}

// A file of `width` x `height` with the Y R G B W palette and `pixels` as stored.
BmpFields Hand(int width, int height, int bit_count, std::uint32_t compression, Bytes pixels) {
  // The pixel bytes go in as they are, with no padding or encoding added, so the caller supplies
  // the padding of each row or the whole run-length stream.
  BmpFields f;
  f.width = width;
  f.height = height;
  f.bit_count = std::uint16_t(bit_count);
  f.compression = compression;
  f.palette = kYrgbw;
  f.colors_used = std::uint32_t(kYrgbw.size());
  f.pixels = std::move(pixels);
  return f;
}

Bytes Prefix(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// The picture as 0x00RRGGBB, after the conversion to 24 bits the program does.
TestPicture Pixels(TBitmap& bitmap) {
  // Converts the caller's bitmap in place and drops any alpha, so a test that looks at the format
  // or at alpha has to do so before it calls this.
  bitmap.SetPixelFormat(pf24bit);
  TestPicture p{bitmap.Width(), bitmap.Height(), {}};
  for (int y = 0; y < p.height; ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < p.width; ++x, row += 3)
      p.rgb.push_back(std::uint32_t(row[2]) << 16 | std::uint32_t(row[1]) << 8 | row[0]);
  }
  return p;
}

TestPicture Decode(const Bytes& bytes) {
  TBitmap bitmap;
  bitmap.LoadFromMemory(bytes);
  return Pixels(bitmap);
}

void ExpectSame(const TestPicture& actual, const TestPicture& expected) {
  ASSERT_EQ(actual.width, expected.width);
  ASSERT_EQ(actual.height, expected.height);
  for (std::size_t i = 0; i < expected.rgb.size(); ++i)
    EXPECT_EQ(actual.rgb[i], expected.rgb[i])
        << "at x " << i % std::size_t(expected.width) << ", y " << i / std::size_t(expected.width);
}

// Needs a 32-bit buffer: it looks at the last byte of every group of four, which in a 24-bit row
// would be part of a colour.
bool AllOpaque(const PixelBuffer& buffer) {
  for (int y = 0; y < buffer.Height(); ++y)
    for (int x = 0; x < buffer.Width(); ++x)
      if (buffer.Data()[std::size_t(y) * buffer.Stride() + std::size_t(x) * 4 + 3] != 0xFF)
        return false;
  return true;
}

// ---- Every layout and header version decodes like the 24-bit copy ----

std::vector<bmp::Sample> AllFormats() { return bmp::EveryLayout(Reference(), TwoColours()); }

class BmpFormatTest : public testing::TestWithParam<bmp::Sample> {};

TEST_P(BmpFormatTest, DecodesLikeThe24BitCopy) {
  const bmp::Sample& c = GetParam();
  TBitmap bitmap;
  bitmap.Adopt(DecodeBmp(BuildBmp(c.fields)));
  ASSERT_NE(bitmap.Width(), 0);
  const TPixelFormat expected_format = c.fields.bit_count == 32 ? pf32bit : pf24bit;
  EXPECT_EQ(bitmap.PixelFormat(), expected_format);
  if (expected_format == pf32bit) {
    // The handle is taken out of the bitmap to look at alpha and must be put back, because Pixels
    // below reads the bitmap, and its conversion to 24 bits would have lost the alpha.
    BitmapHandle buffer = bitmap.ReleaseHandle();
    EXPECT_TRUE(AllOpaque(*buffer));
    bitmap.Adopt(std::move(buffer));
  }
  ExpectSame(Pixels(bitmap), Decode(bmp::Bmp24(c.picture.width, c.picture.height, c.picture.rgb)));
}

// Every prefix of a valid file: before the pixel data the headers or the
// colour table are cut (EReadError); from there on it is a picture whose
// missing pixels are black. Never a crash, never another error.
TEST_P(BmpFormatTest, EveryPrefixIsAPictureOrAReadError) {
  const Bytes bytes = BuildBmp(GetParam().fields);
  // The pixel offset is stored at bytes 10 to 13, lowest byte first. A prefix that ends exactly
  // there has whole headers and no pixels, and already counts as a picture.
  const std::size_t pixel_offset =
      bytes[10] | bytes[11] << 8 | std::size_t(bytes[12]) << 16 | std::size_t(bytes[13]) << 24;
  EXPECT_EQ(DecodeBmp(std::span(bytes.data(), 0)), nullptr);
  for (std::size_t size = 1; size <= bytes.size(); ++size) {
    const std::span prefix(bytes.data(), size);
    if (size < pixel_offset) {
      EXPECT_THROW(DecodeBmp(prefix), EReadError) << "prefix of " << size;
    } else {
      const BitmapHandle picture = DecodeBmp(prefix);
      ASSERT_NE(picture, nullptr) << "prefix of " << size;
      EXPECT_EQ(picture->Width(), GetParam().picture.width);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, BmpFormatTest, testing::ValuesIn(AllFormats()),
                         [](const auto& info) { return info.param.name; });

// Anchors the layout test, which takes the 24-bit copy as its reference: here that copy is
// compared with the picture itself, in both row orders.
TEST(BmpReaderTest, TwentyFourBitCopyHoldsThePicture) {
  for (const bool top_down : {false, true}) {
    const TestPicture ref = Reference();
    ExpectSame(Decode(bmp::Bmp24(ref.width, ref.height, ref.rgb, top_down)), ref);
  }
}

// ---- Channels of any width scale exactly to 0..255 ----

struct ChannelCase {
  std::string name;
  int bit_count;
  bmp::Masks masks;  // all zero: the default layout
  std::uint32_t pixel;
  std::uint32_t expected_rgb;
};

TEST(BmpReaderTest, ChannelsScaleExactly) {
  // A level is scaled by 255 over its field's maximum and rounded to nearest, so the top level
  // gives 255 at any width. 16 of 31 is 131.6 and gives 0x84, 32 of 63 is 129.52 and gives 0x82,
  // 512 of 1023 is 127.6 and gives 0x80. A one-bit field has only 0 and 255.
  const std::vector<ChannelCase> cases = {
      {"5-5-5 full", 16, bmp::kMasks555, 0x7FFF, 0xFFFFFF},
      {"5-5-5 levels 16, 1, 30", 16, bmp::kMasks555, 16 << 10 | 1 << 5 | 30, 0x8408F7},
      {"5-6-5 green 63", 16, bmp::kMasks565, 63 << 5, 0x00FF00},
      {"5-6-5 green 32, red 31", 16, bmp::kMasks565, 31 << 11 | 32 << 5, 0xFF8200},
      {"default 16-bit is 5-5-5, top bit unused", 16, {}, 0xFC00, 0xFF0000},
      {"1-bit red", 16, {0x8000, 0x7C00, 0x03E0, 0}, 0x8000 | 0x1F, 0xFF0000},
      {"10-10-10", 32, {0x3FF00000, 0xFFC00, 0x3FF, 0}, 1023u << 20 | 512 << 10, 0xFF8000},
      {"16-bit red in 32", 32, {0xFFFF0000, 0xFF00, 0xFF, 0}, 0x8000u << 16 | 0x12, 0x800012},
  };
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(c.name);
    BmpFields f;
    f.width = f.height = 1;
    f.bit_count = std::uint16_t(c.bit_count);
    if (c.masks != bmp::Masks{}) {
      f.compression = bmp::kBiBitFields;
      f.masks = c.masks;
    }
    // Four bytes for either depth, lowest first: the whole of a 32-bit pixel, or a 16-bit pixel
    // followed by the two bytes that pad its row to a multiple of four.
    for (int b = 0; b < 4; ++b) f.pixels.push_back(std::uint8_t(c.pixel >> (8 * b)));
    EXPECT_EQ(Decode(BuildBmp(f)).rgb, std::vector<std::uint32_t>{c.expected_rgb});
  }
}

// ---- Damaged or unusual files that still decode ----

struct DamageCase {
  std::string name;
  Bytes bytes;
  std::vector<std::string> expected;  // top row first; none: the empty picture
};

std::vector<DamageCase> DamageCases() {
  const TestPicture rgb3 = Grid({"RGB", "GBR", "BRG"});
  const BmpFields indexed3 = bmp::EncodeIndexed(rgb3, 8);
  // Drops stored bytes, so what is lost depends on the padded row length. Three pixels at 24 bits
  // take 9 bytes, padded to 12; keeping 12 + 4 leaves the first stored row and one whole pixel of
  // the next, and the single byte after it draws nothing. At 8 bits a row is 4 bytes, so 4 + 2
  // leaves two pixels of the second row.
  const auto cut = [](BmpFields f, std::size_t pixel_bytes) {
    f.pixels.resize(pixel_bytes);
    return BuildBmp(f);
  };
  // In RLE8 a count and an index make a run, 0 and a count of 3 or more start a literal, 0 0 ends
  // the row, 0 1 the picture, and 0 2 moves the cursor. The first case reads 1 0 as Y, then 0 3 1
  // 2 3 as R G B with one zero of padding, which fills the bottom row as YRGB. In the delta case 0
  // 2 2 1 moves from x 1 to x 3 and one row up, and the skipped pixels stay black.
  const auto rle8 = [](Bytes stream) { return BuildBmp(Hand(4, 3, 8, bmp::kBiRle8, stream)); };
  // RLE4 packs two indices in a byte, the high half first, and a run alternates between them: 5
  // 0x12 gives R G R G and drops the fifth pixel, past the width of 4. A literal is padded to an
  // even number of bytes, so 5 indices take 3 bytes and one zero.
  const auto rle4 = [](Bytes stream) { return BuildBmp(Hand(4, 3, 4, bmp::kBiRle4, stream)); };
  const std::vector<std::string> rgb3_rows = {"RGB", "GBR", "BRG"};

  return {
      {"zero-length file", {}, {}},
      {"width 0", BuildBmp(With(indexed3, [](BmpFields& f) { f.width = 0; })), {}},
      {"height 0", BuildBmp(With(indexed3, [](BmpFields& f) { f.height = 0; })), {}},
      // Rows are stored bottom first: the top of the picture goes missing.
      {"24-bit data cut inside a pixel",
       cut(bmp::EncodeDirect(rgb3, 24), 12 + 4),
       {"...", "G..", "BRG"}},
      {"24-bit top-down data cut",
       cut(bmp::EncodeDirect(rgb3, 24, {}, true), 12 + 4),
       {"RGB", "G..", "..."}},
      {"8-bit data cut", cut(indexed3, 4 + 2), {"...", "GB.", "BRG"}},
      {"16-bit data cut", cut(bmp::EncodeDirect(rgb3, 16), 8 + 3), {"...", "G..", "BRG"}},
      {"32-bit bit fields cut",
       cut(bmp::EncodeDirect(rgb3, 32, bmp::kMasks888), 12 + 8),
       {"...", "GB.", "BRG"}},
      {"4-bit index past the colours given reads black",
       BuildBmp(With(Hand(4, 1, 4, bmp::kBiRgb, {0x01, 0x5F, 0, 0}),
                     [](BmpFields& f) {
                       // Indices 0 and 1 exist; 5 and 15 do not, and must read black rather than
                       // whatever lies behind the table.
                       f.palette.resize(2);
                       f.colors_used = 2;
                     })),
       {"YR.."}},
      {"colour table shortened by the pixel offset reads black past it",
       BuildBmp(With(Hand(6, 1, 8, bmp::kBiRgb, {0, 1, 2, 3, 4, 7, 0, 0}),
                     [](BmpFields& f) { f.colors_used = 0; })),
       {"YRGBW."}},
      {"colors_used 0 means the full table",
       BuildBmp(With(Hand(2, 1, 4, bmp::kBiRgb, {0xF1, 0, 0, 0}),
                     [](BmpFields& f) {
                       // Entries 5 to 14 become blue and entry 15 white. Index 15 gives white only
                       // if a count of 0 is taken as all 16 entries of a 4-bit table.
                       f.palette.resize(16, 0x0000FF);
                       f.palette[15] = 0xFFFFFF;
                       f.colors_used = 0;
                     })),
       {"WR"}},
      {"colors_used past 2^bits, bfOffBits 0",
       BuildBmp(With(Hand(2, 1, 1, bmp::kBiRgb, {0x40, 0, 0, 0}),
                     [](BmpFields& f) {
                       // One bit can address only 2 of the 300 entries, but with a pixel offset of
                       // 0 the pixels start after the table's full 1200 bytes, so the reader must
                       // skip all of it.
                       f.palette.resize(300, 0x0000FF);
                       f.colors_used = 300;
                       f.pixel_offset = 0;
                     })),
       {"YR"}},
      {"bfOffBits 0: pixels follow the colour table",
       BuildBmp(With(indexed3, [](BmpFields& f) { f.pixel_offset = 0; })), rgb3_rows},
      {"bfOffBits inside the file header",
       BuildBmp(With(indexed3, [](BmpFields& f) { f.pixel_offset = 10; })), rgb3_rows},
      {"bfOffBits past the end of the file",
       BuildBmp(With(indexed3, [](BmpFields& f) { f.pixel_offset = 100000; })), rgb3_rows},
      {"bfOffBits skips a gap", BuildBmp(With(indexed3, [](BmpFields& f) { f.gap = 6; })),
       rgb3_rows},
      {"24-bit with a colour table and bfOffBits 0",
       BuildBmp(With(bmp::EncodeDirect(rgb3, 24),
                     [](BmpFields& f) {
                       f.palette = {0x123456, 0x654321};
                       f.colors_used = 2;
                       f.pixel_offset = 0;
                     })),
       rgb3_rows},
      // Run-length streams, 4 x 3 pictures; rows are stored bottom first.
      {"RLE8 runs, literals and their padding",
       rle8({1, 0, 0, 3, 1, 2, 3, 0, 0, 0, 4, 4, 0, 0, 0, 4, 1, 1, 2, 2, 0, 1}),
       {"RRGG", "WWWW", "YRGB"}},
      {"RLE8 run past the row end is clipped",
       rle8({6, 1, 0, 0, 1, 2, 0, 1}),
       {"....", "G...", "RRRR"}},
      {"RLE8 literal past the row end is clipped, no wrap",
       rle8({0, 5, 1, 2, 3, 4, 1, 0, 1, 2, 0, 1}),
       {"....", "....", "RGBW"}},
      {"RLE8 delta leaves black", rle8({1, 1, 0, 2, 2, 1, 1, 2, 0, 1}), {"....", "...G", "R..."}},
      {"RLE8 delta past the last row stops",
       rle8({1, 1, 0, 2, 0, 5, 1, 2, 0, 1}),
       {"....", "....", "R..."}},
      {"RLE8 delta past the row end drops the run",
       rle8({0, 2, 9, 0, 2, 2, 0, 0, 1, 3, 0, 1}),
       {"....", "B...", "...."}},
      {"RLE8 end-of-line past the last row stops",
       rle8({0, 0, 0, 0, 0, 0, 1, 1, 0, 1}),
       {"....", "....", "...."}},
      {"RLE8 cut inside a literal", rle8({1, 1, 0, 0, 0, 4, 2, 3}), {"....", "GB..", "R..."}},
      {"RLE8 cut after a run, no end of bitmap", rle8({2, 4}), {"....", "....", "WW.."}},
      {"RLE8 delta cut short", rle8({1, 1, 0, 2, 3}), {"....", "....", "R..."}},
      {"RLE8 index past the colours given",
       rle8({1, 1, 2, 9, 1, 2, 0, 1}),
       {"....", "....", "R..G"}},
      {"RLE4 runs alternate two colours, literal nibbles",
       rle4({5, 0x12, 0, 0, 0, 3, 0x34, 0x10, 0, 1}),
       {"....", "BWR.", "RGRG"}},
      {"RLE4 odd literal padded to 16 bits",
       rle4({0, 5, 0x01, 0x23, 0x40, 0, 0, 0, 1, 0x44, 0, 1}),
       {"....", "W...", "YRGB"}},
      {"RLE4 cut inside a literal", rle4({0, 6, 0x12}), {"....", "....", "RG.."}},
      {"RLE4 run past the row end is clipped",
       rle4({7, 0x12, 0, 0, 1, 0x33, 0, 1}),
       {"....", "B...", "RGRG"}},
      {"RLE4 literal past the row end is clipped, no wrap",
       rle4({0, 6, 0x12, 0x34, 0x12, 0, 0, 1}),
       {"....", "....", "RGBW"}},
      {"RLE4 delta past the last row stops",
       rle4({1, 0x10, 0, 2, 0, 5, 1, 0x20, 0, 1}),
       {"....", "....", "R..."}},
      {"RLE4 indices past the colours given", rle4({4, 0x4F, 0, 1}), {"....", "....", "W.W."}},
  };
}

TEST(BmpReaderTest, DamagedFilesDecodeWithBlackWhereDataIsMissing) {
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.name);
    if (c.expected.empty()) {
      EXPECT_EQ(DecodeBmp(c.bytes), nullptr);
      continue;
    }
    ExpectSame(Decode(c.bytes), Grid(c.expected));
  }
}

TEST(BmpReaderTest, MissingThirtyTwoBitPixelsAreOpaqueBlack) {
  BmpFields f = bmp::EncodeDirect(Grid({"RGB", "GBR"}), 32);
  // Five bytes are one whole pixel and the first byte of the next. The reader has to give alpha
  // 0xFF to the pixels it had no data for, since plain zeroed memory would make them transparent.
  f.pixels.resize(5);
  const BitmapHandle picture = DecodeBmp(BuildBmp(f));
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(AllOpaque(*picture));
}

// The runs maker that the large fixtures use: each run where it says, the
// last run of a row cut at the row's end, rows in picture order.
TEST(BmpReaderTest, Rle8RunsStoresTheRunsItIsGiven) {
  const std::vector<std::uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  // The index depends on x / 3, the run a column lies in, and on the row, so a run in the wrong
  // place or a flipped picture shows. Seven pixels in runs of 3 leave a last run of 1.
  const auto index = [](int x, int y) { return std::uint8_t((x / 3 + y) % 4); };
  TestPicture expected{7, 3, {}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) expected.rgb.push_back(palette[std::size_t(x / 3 + y) % 4]);
  ExpectSame(Decode(BuildBmp(bmp::Rle8Runs(7, 3, palette, 3, index))), expected);
}

// Legal per the rules: a plausible size with almost no data is allocated and
// reads black.
TEST(BmpReaderThreads, LargeHeaderWithTinyFileIsABlackPicture) {
  BmpFields f;
  // Rows of 60000 bytes make a picture of 1.2 GB from 6 bytes of pixel data, 60 with the two
  // headers of 14 and 40. The first stored row is the bottom one, which is why the bytes turn up
  // in row 19999.
  f.width = f.height = 20000;
  f.pixels = {1, 2, 3, 4, 5, 6};
  const Bytes bytes = BuildBmp(f);
  ASSERT_EQ(bytes.size(), 60u);
  const BitmapHandle picture = DecodeBmp(bytes);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->Width(), 20000);
  EXPECT_EQ(picture->Height(), 20000);
  const std::uint8_t* bottom = picture->Data() + std::size_t(19999) * picture->Stride();
  EXPECT_EQ(Bytes(bottom, bottom + 7), (Bytes{1, 2, 3, 4, 5, 6, 0}));
  EXPECT_EQ(Bytes(picture->Data(), picture->Data() + 3), (Bytes{0, 0, 0}));
}

// ---- Files that do not decode ----

enum class Failure { kReadError, kInvalid, kNoMemory };

struct ErrorCase {
  std::string name;
  Bytes bytes;
  Failure failure;
  std::string message;  // kNoMemory: a part of the message
};

constexpr const char* kRead = "Stream read error";
constexpr const char* kNotValid = "Bitmap image is not valid";
constexpr const char* kBadMasks = "Bitmap colour masks are not valid";
constexpr const char* kBadSize = "Bitmap dimensions are not valid";
constexpr const char* kNoMemory = "Not enough memory for a picture of";

std::vector<ErrorCase> ErrorCases() {
  const TestPicture ref = Reference();
  const BmpFields indexed8 = bmp::EncodeIndexed(ref, 8);
  const BmpFields rgb24 = bmp::EncodeDirect(ref, 24);
  // Red lies in bits 11 to 15, green in 5 to 10 and blue in 0 to 4. The mask cases change one of
  // them: 0x0FE0 reaches bit 11 and overlaps red, 0x0015 is 10101 in binary and has gaps, and
  // 0x1F800 needs a 17th bit.
  const BmpFields fields565 = bmp::EncodeDirect(ref, 16, bmp::kMasks565);
  const auto mutate = [](const BmpFields& base, const std::function<void(BmpFields&)>& change) {
    return BuildBmp(With(base, change));
  };
  // The header size decides what a compression number means: 3 and 4 are bit fields and JPEG in
  // the 40-byte header, but Huffman 1D and RLE24 in the 64-byte OS/2 one. A 12-byte core header
  // also has colour entries of 3 bytes, not 4.
  const auto header = [&](std::uint32_t size, const BmpFields& base) {
    return With(base, [size](BmpFields& f) { f.header_size = size; });
  };
  Bytes not_bm = Prefix(BuildBmp(rgb24), 14);
  // A wrong signature is reported as soon as the 14 bytes of the file header are there, ahead of
  // the read error that the missing info header would give.
  not_bm[0] = 'X';
  Bytes huge_header = BuildBmp(rgb24);
  // A header size that runs past the end of the file is a read error, whereas 11 or 100, which
  // fit, are unsupported sizes.
  std::fill_n(huge_header.begin() + 14, 4, 0xFF);  // header size 0xFFFFFFFF
  BmpFields huge = rgb24;
  // Rows of 3,000,000 bytes times 1,000,000 rows are 3 TB, a number that does not fit in 32 bits;
  // the reader must still arrive at a memory error and not at a small wrapped size.
  huge.width = huge.height = 1000000;
  huge.pixels.resize(6);

  // The cut positions are sums of the parts: 14 for the file header, 40 or 12 for the info header,
  // then 13 colours of 4 or 3 bytes, less one byte so that just the end of the table is missing.
  // Such cuts count as read errors; headers that are complete but hold wrong values are invalid.
  return {
      {"1 byte", {'B'}, Failure::kReadError, kRead},
      {"shorter than the file header", Prefix(BuildBmp(rgb24), 13), Failure::kReadError, kRead},
      {"file header only", Prefix(BuildBmp(rgb24), 14), Failure::kReadError, kRead},
      {"info header cut", Prefix(BuildBmp(rgb24), 14 + 30), Failure::kReadError, kRead},
      {"V5 header cut", Prefix(BuildBmp(header(124, rgb24)), 14 + 110), Failure::kReadError, kRead},
      {"core header cut", Prefix(BuildBmp(header(12, rgb24)), 14 + 11), Failure::kReadError, kRead},
      {"header size past the end of the file", huge_header, Failure::kReadError, kRead},
      {"bit-field masks cut", Prefix(BuildBmp(fields565), 14 + 40 + 10), Failure::kReadError,
       kRead},
      {"colour table cut", Prefix(BuildBmp(indexed8), 14 + 40 + 4 * 13 - 1), Failure::kReadError,
       kRead},
      {"core colour table cut", Prefix(BuildBmp(header(12, indexed8)), 14 + 12 + 3 * 13 - 1),
       Failure::kReadError, kRead},
      {"colour table cut, bfOffBits 0",
       Prefix(mutate(indexed8, [](BmpFields& f) { f.pixel_offset = 0; }), 14 + 40 + 8),
       Failure::kReadError, kRead},

      {"not BM",
       mutate(rgb24,
              [](BmpFields& f) {
                f.signature = {'B', 'A'};
              }),
       Failure::kInvalid, kNotValid},
      {"not BM, 14 bytes", not_bm, Failure::kInvalid, kNotValid},
      {"planes 0", mutate(rgb24, [](BmpFields& f) { f.planes = 0; }), Failure::kInvalid, kNotValid},
      {"planes 2", mutate(rgb24, [](BmpFields& f) { f.planes = 2; }), Failure::kInvalid, kNotValid},
      {"core planes 2", mutate(header(12, rgb24), [](BmpFields& f) { f.planes = 2; }),
       Failure::kInvalid, kNotValid},

      {"header size 11", BuildBmp(header(11, rgb24)), Failure::kInvalid,
       "Unsupported bitmap header size 11"},
      {"header size 100", BuildBmp(header(100, rgb24)), Failure::kInvalid,
       "Unsupported bitmap header size 100"},
      {"bit count 0", mutate(rgb24, [](BmpFields& f) { f.bit_count = 0; }), Failure::kInvalid,
       "Unsupported bitmap bit count 0"},
      {"bit count 3", mutate(indexed8, [](BmpFields& f) { f.bit_count = 3; }), Failure::kInvalid,
       "Unsupported bitmap bit count 3"},
      {"bit count 64 in a core header",
       mutate(header(12, rgb24), [](BmpFields& f) { f.bit_count = 64; }), Failure::kInvalid,
       "Unsupported bitmap bit count 64"},
      {"bit count 65", mutate(rgb24, [](BmpFields& f) { f.bit_count = 65; }), Failure::kInvalid,
       "Unsupported bitmap bit count 65"},
      {"JPEG compression with 24 bits", mutate(rgb24, [](BmpFields& f) { f.compression = 4; }),
       Failure::kInvalid, "Unsupported bitmap compression JPEG for 24-bit pixels"},
      {"PNG compression with 24 bits", mutate(rgb24, [](BmpFields& f) { f.compression = 5; }),
       Failure::kInvalid, "Unsupported bitmap compression PNG for 24-bit pixels"},
      {"RLE8 without a bit count",
       mutate(rgb24,
              [](BmpFields& f) {
                // A bit count of 0 belongs to an embedded JPEG or PNG, whose stream states its own
                // depth; with RLE8 it is an error, and the message then names no depth.
                f.bit_count = 0;
                f.compression = 1;
              }),
       Failure::kInvalid, "Unsupported bitmap compression RLE8 without a bit count"},
      {"OS/2 RLE24 without a bit count",
       mutate(header(64, rgb24),
              [](BmpFields& f) {
                f.bit_count = 0;
                f.compression = 4;
              }),
       Failure::kInvalid, "Unsupported bitmap compression RLE24 without a bit count"},
      {"CMYK compression", mutate(rgb24, [](BmpFields& f) { f.compression = 11; }),
       Failure::kInvalid, "Unsupported bitmap compression CMYK for 24-bit pixels"},
      {"CMYK RLE8 compression", mutate(indexed8, [](BmpFields& f) { f.compression = 12; }),
       Failure::kInvalid, "Unsupported bitmap compression CMYK RLE8 for 8-bit pixels"},
      {"compression 9", mutate(rgb24, [](BmpFields& f) { f.compression = 9; }), Failure::kInvalid,
       "Unsupported bitmap compression 9 for 24-bit pixels"},
      {"RLE8 with 4 bits",
       mutate(indexed8,
              [](BmpFields& f) {
                f.bit_count = 4;
                f.compression = 1;
              }),
       Failure::kInvalid, "Unsupported bitmap compression RLE8 for 4-bit pixels"},
      {"RLE4 with 8 bits", mutate(indexed8, [](BmpFields& f) { f.compression = 2; }),
       Failure::kInvalid, "Unsupported bitmap compression RLE4 for 8-bit pixels"},
      {"bit fields with 24 bits", mutate(rgb24, [](BmpFields& f) { f.compression = 3; }),
       Failure::kInvalid, "Unsupported bitmap compression bit fields for 24-bit pixels"},
      {"OS/2 Huffman 1D with 8 bits",
       mutate(header(64, indexed8), [](BmpFields& f) { f.compression = 3; }), Failure::kInvalid,
       "Unsupported bitmap compression Huffman 1D for 8-bit pixels"},
      {"OS/2 RLE24 with 8 bits",
       mutate(header(64, indexed8), [](BmpFields& f) { f.compression = 4; }), Failure::kInvalid,
       "Unsupported bitmap compression RLE24 for 8-bit pixels"},
      {"OS/2 PNG",
       mutate(header(64, rgb24),
              [](BmpFields& f) {
                f.bit_count = 0;
                f.compression = 5;
              }),
       Failure::kInvalid, "Unsupported bitmap compression PNG without a bit count"},
      {"Huffman 1D top-down",
       mutate(header(64, bmp::EncodeIndexed(TwoColours(), 1)),
              [](BmpFields& f) {
                f.compression = 3;
                f.height = -f.height;
              }),
       Failure::kInvalid, "Huffman 1D encoded bitmap cannot be top-down"},
      {"RLE top-down", mutate(bmp::EncodeRle(ref, 8), [](BmpFields& f) { f.height = -f.height; }),
       Failure::kInvalid, "Run-length encoded bitmap cannot be top-down"},

      {"red mask zero", mutate(fields565, [](BmpFields& f) { f.masks[0] = 0; }), Failure::kInvalid,
       kBadMasks},
      {"V4 blue mask zero", mutate(header(108, fields565), [](BmpFields& f) { f.masks[2] = 0; }),
       Failure::kInvalid, kBadMasks},
      {"green overlaps red", mutate(fields565, [](BmpFields& f) { f.masks[1] = 0x0FE0; }),
       Failure::kInvalid, kBadMasks},
      {"mask not contiguous", mutate(fields565, [](BmpFields& f) { f.masks[2] = 0x0015; }),
       Failure::kInvalid, kBadMasks},
      {"mask past 16 bits", mutate(fields565, [](BmpFields& f) { f.masks[0] = 0x1F800; }),
       Failure::kInvalid, kBadMasks},

      {"height INT32_MIN", mutate(rgb24, [](BmpFields& f) { f.height = INT32_MIN; }),
       Failure::kInvalid, kBadSize},
      {"negative width", mutate(rgb24, [](BmpFields& f) { f.width = -7; }), Failure::kInvalid,
       kBadSize},
      {"1,000,000 x 1,000,000 in 60 bytes", BuildBmp(huge), Failure::kNoMemory, kNoMemory},
      {"INT32_MAX wide, top-down",
       mutate(huge,
              [](BmpFields& f) {
                // A single row of about 6.4 GB: the width is the largest the field can hold, so
                // computing the row's length in 32 bits would overflow.
                f.width = INT32_MAX;
                f.height = -1;
              }),
       Failure::kNoMemory, kNoMemory},
  };
}

TEST(BmpReaderTest, MalformedFilesFailWithTheRightError) {
  // Pins the memory figure, so that the kNoMemory cases fail alike on machines of any size.
  const ScopedAvailableMemory memory(kTestAvailableBytes);
  for (const ErrorCase& c : ErrorCases()) {
    SCOPED_TRACE(c.name);
    try {
      DecodeBmp(c.bytes);
      ADD_FAILURE() << "decoded without an error";
    } catch (const EReadError& e) {
      EXPECT_EQ(c.failure, Failure::kReadError);
      EXPECT_EQ(e.Message(), c.message);
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(c.failure, Failure::kInvalid);
      EXPECT_EQ(e.Message(), c.message);
    } catch (const EOSError& e) {
      EXPECT_EQ(c.failure, Failure::kNoMemory);
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
    }
  }
}

// ---- Loading through a real file ----

class BmpFileTest : public testing::Test {
 protected:
  void ExpectOpenError(const std::string& path) {
    TBitmap bitmap;
    try {
      bitmap.LoadFromFile(path);
      ADD_FAILURE() << "loaded " << path;
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.Message(), "Cannot open file " + path);
    }
  }

  TempDir dir_{"bmp_reader"};
};

TEST_F(BmpFileTest, LoadsAFileFromDisk) {
  const TestPicture ref = Reference();
  const std::string path = dir_ / "picture.bmp";
  bmp::WriteFile(path, bmp::Bmp24(ref.width, ref.height, ref.rgb, true));
  TBitmap bitmap;
  bitmap.LoadFromFile(path);
  ExpectSame(Pixels(bitmap), ref);
}

TEST_F(BmpFileTest, MissingFileDirectoryAndFifoCannotBeOpened) {
  ExpectOpenError(dir_ / "missing.bmp");
  ExpectOpenError(dir_);
  const std::string fifo = dir_ / "fifo.bmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ExpectOpenError(fifo);  // must not wait for a writer
}

TEST_F(BmpFileTest, FailedLoadLeavesTheBitmapEmpty) {
  const std::string good = dir_ / "good.bmp", bad = dir_ / "bad.bmp";
  bmp::WriteFile(good, bmp::Bmp24(2, 2, {1, 2, 3, 4}));
  // Four bytes end inside the file header, so the load must fail. The picture loaded before must
  // then be gone, not kept or half replaced.
  bmp::WriteFile(bad, Bytes{'B', 'M', 0, 0});
  TBitmap bitmap;
  bitmap.LoadFromFile(good);
  EXPECT_THROW(bitmap.LoadFromFile(bad), EReadError);
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_EQ(bitmap.Width(), 0);
}

// ---- A file that changes while it is read ----

// Reads go through the source: `before_read` runs before each read, with
// the index of the read, so a test can cut the data between the headers and
// the pixels, or inside the colour table.
BitmapHandle DecodeCutAt(const Bytes& bytes, int at_read, std::uint64_t cut_to) {
  ScriptedSource source(bytes);
  // The hook refers to the source and to this function's arguments, which all outlive the LoadBmp
  // call. The cut comes before the read with index at_read, so that read is the first to see the
  // shorter data.
  source.before_read = [&](int read) {
    if (read == at_read) source.CutAt(cut_to);
  };
  return LoadBmp(source, {});
}

// Reads: file header, header size, info header, colour table (8-bit), then
// pixels. The size seen at the start stays what the reader believes.
TEST(BmpReaderTest, AFileCutWhileItIsReadGivesAShortFilesOutcome) {
  const TestPicture rgb3 = Grid({"RGB", "GBR", "BRG"});
  struct Case {
    std::string name;
    BmpFields fields;
    int pixel_read;  // the index of the first read of pixels
  };
  // A paletted file needs one more read than a direct one, for the colour table, so its pixels
  // start at read 4 and not at 3.
  for (const Case& c :
       {Case{"24-bit bottom-up", bmp::EncodeDirect(rgb3, 24), 3},
        Case{"24-bit top-down", bmp::EncodeDirect(rgb3, 24, {}, true), 3},
        Case{"8-bit", bmp::EncodeIndexed(rgb3, 8), 4},
        Case{"32-bit", bmp::EncodeDirect(rgb3, 32), 3}, Case{"RLE8", bmp::EncodeRle(rgb3, 8), 4}}) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = BuildBmp(c.fields);
    const std::size_t pixel_offset = bytes[10] | bytes[11] << 8;
    // Cut after the headers, before any pixel: all black.
    TBitmap bitmap;
    bitmap.Adopt(DecodeCutAt(bytes, c.pixel_read, pixel_offset));
    ExpectSame(Pixels(bitmap), Grid({"...", "...", "..."}));
    // Cut inside the pixels: as the same prefix read from the start.
    for (std::size_t keep = pixel_offset; keep <= bytes.size(); ++keep) {
      // Every length from no pixels to all of them must look the same whether the file was short
      // from the start or became short after the headers were read.
      TBitmap cut, prefix;
      cut.Adopt(DecodeCutAt(bytes, c.pixel_read, keep));
      prefix.LoadFromMemory(Prefix(bytes, keep));
      ExpectSame(Pixels(cut), Pixels(prefix));
    }
    // Cut before the colour table or the header is read: a read error.
    for (int read = 1; read < c.pixel_read; ++read)
      EXPECT_THROW(DecodeCutAt(bytes, read, 20), EReadError) << "cut at read " << read;
  }
}

// The same through a real file, cut with ftruncate between the header
// reads and the pixel reads.
class TruncatingSource : public ByteSource {
 public:
  TruncatingSource(const std::string& path, int at_read, off_t size)
      : file_(path), path_(path), at_read_(at_read), size_(size) {}
  std::uint64_t Size() const override { return file_.Size(); }
  std::uint64_t ReadInto(std::uint64_t offset,
                         std::span<const std::span<std::uint8_t>> buffers) override {
    // Counts from 0 like the read indices in the test above, and as the count goes up on each call
    // the file is cut once, just ahead of the chosen read. The cut goes through a second
    // descriptor opened for writing, so file_ meets the shorter file as it would if another
    // program had cut it.
    if (reads_++ == at_read_) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      EXPECT_EQ(::ftruncate(fd, size_), 0);
      ::close(fd);
    }
    return file_.ReadInto(offset, buffers);
  }

 private:
  FileSource file_;
  std::string path_;
  int at_read_;
  off_t size_;
  int reads_ = 0;
};

TEST_F(BmpFileTest, ARealFileTruncatedBetweenHeaderAndPixelsIsBlackWhereItWasCut) {
  const TestPicture ref = Reference();
  for (const int bits : {8, 24}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    const Bytes bytes =
        BuildBmp(bits == 8 ? bmp::EncodeIndexed(ref, 8) : bmp::EncodeDirect(ref, 24));
    const std::size_t pixel_offset = bytes[10] | bytes[11] << 8;
    // Half of the pixel bytes, a cut inside the third stored row: at 8 bits 20 of 40 bytes, two
    // rows of 8 and 4 pixels, and at 24 bits 60 of 120, two rows of 24 and again 4 pixels.
    const std::size_t keep = pixel_offset + (bytes.size() - pixel_offset) / 2;
    const std::string path = dir_ / "shrinking.bmp";
    bmp::WriteFile(path, bytes);
    TruncatingSource source(path, bits == 8 ? 4 : 3, off_t(keep));
    TBitmap cut, prefix;
    cut.Adopt(LoadBmp(source, {}));
    prefix.LoadFromMemory(Prefix(bytes, keep));
    ExpectSame(Pixels(cut), Pixels(prefix));
    EXPECT_EQ(std::filesystem::file_size(path), keep);
    // Cut inside the colour table before it is read: a read error.
    if (bits == 8) {
      // The first load left the file short, so it is written again. Read 3 is the colour table,
      // and 8 bytes of it leave 2 entries of 13.
      bmp::WriteFile(path, bytes);
      TruncatingSource early(path, 3, 14 + 40 + 8);
      EXPECT_THROW(LoadBmp(early, {}), EReadError);
    }
  }
}

// ---- 24-bit rows read by two threads ----

// Serves `bytes`, but any read that starts before `short_below` sees them cut
// to `cut`: as if the file were cut while two threads read it, after the
// second one's reads began. Reads from `fail_from` on throw EReadError, as a
// device error would. Reads may come from two threads at once.
class TwoThreadSource : public ByteSource {
 public:
  // Both views are laid over the caller's bytes, so those must outlive the source. A short_below
  // of 0 means that no read sees the cut.
  TwoThreadSource(const Bytes& bytes, bool concurrent, std::size_t cut, std::uint64_t short_below,
                  std::uint64_t fail_from = UINT64_MAX)
      : full_(bytes),
        cut_(std::span(bytes).first(std::min(cut, bytes.size()))),
        concurrent_(concurrent),
        short_below_(short_below),
        fail_from_(fail_from) {}
  std::uint64_t Size() const override { return full_.Size(); }
  bool ConcurrentReads() const override { return concurrent_; }
  std::uint64_t ReadInto(std::uint64_t offset,
                         std::span<const std::span<std::uint8_t>> buffers) override {
    // Only where a read starts counts, not where it ends, and failing comes before cutting. With
    // short_below and fail_from both at the middle of the pixels, reads of the first half meet a
    // short file and those of the second an error.
    if (offset >= fail_from_) throw EReadError();
    return offset < short_below_ ? cut_.ReadInto(offset, buffers) : full_.ReadInto(offset, buffers);
  }

 private:
  MemorySource full_, cut_;
  bool concurrent_;
  std::uint64_t short_below_;
  std::uint64_t fail_from_;
};

// Copies the whole buffer, row padding included, so the comparisons also catch padding bytes that
// differ.
Bytes BufferBytes(const BitmapHandle& pixels) {
  if (!pixels) return {};
  return Bytes(pixels->Data(), pixels->Data() + pixels->Size());
}

// Pictures of 6 MB and more are read by two threads where the source allows
// it: the same bytes as one thread reads, padding and short files included.
TEST(BmpReaderThreads, TwoThreadsReadTheRowsOneThreadReads) {
  for (const bool top_down : {false, true}) {
    for (const int width : {1001, 2048}) {  // with and without row padding
      SCOPED_TRACE(std::string(top_down ? "top-down " : "bottom-up ") + std::to_string(width));
      // 1001 pixels take 3003 bytes, padded to 3004, and 2101 such rows are 6,311,404 bytes, just
      // over the 6,291,456 of 6 MB. The first half has 1050 rows and the second 1051.
      const int height = 2101;  // odd: the halves differ by a row
      std::vector<std::uint32_t> rgb(std::size_t(width) * height);
      // The product is cut to 32 bits and its top 24 become the colour, so neighbouring pixels
      // differ widely and a row put in the wrong place shows.
      for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint32_t(i * 2654435761u) >> 8;
      const Bytes bytes = bmp::Bmp24(width, height, rgb, top_down);
      const std::size_t offset = bytes[10] | bytes[11] << 8;
      const std::size_t stride = RowStride(width, 24);
      ASSERT_GE(bytes.size() - offset, std::size_t(6) << 20);
      // File offset at which the second half starts. The lengths below fall on each side of it:
      // the whole file, 5 bytes short, a little over one row into the second half, exactly the
      // middle, one byte before it, and one pixel with one byte over.
      const std::size_t half = offset + stride * std::size_t(height / 2);
      for (const std::size_t keep :
           {bytes.size(), bytes.size() - 5, half + stride + 7, half, half - 1, offset + 4}) {
        SCOPED_TRACE("kept " + std::to_string(keep));
        const Bytes kept = Prefix(bytes, keep);
        // Same data for both; only the second source allows concurrent reads. They read kept in
        // place, so it must live as long as they do.
        TwoThreadSource one(kept, false, keep, 0), two(kept, true, keep, 0);
        const Bytes expected = BufferBytes(LoadBmp(one, {}));
        ASSERT_EQ(expected.size(), stride * std::size_t(height));
        EXPECT_TRUE(BufferBytes(LoadBmp(two, {})) == expected);
        // Cut while read: the first half's reads see the cut, the second's
        // do not; what the second read past the cut must not show.
        if (keep < half) {
          // The reader believes the full size here, and only reads that start before half come
          // back short. The second half's rows are then real pixels, which must not stay in the
          // picture, since one thread would have stopped at the cut.
          TwoThreadSource racing(bytes, true, keep, half);
          EXPECT_TRUE(BufferBytes(LoadBmp(racing, {})) == expected);
        }
      }
    }
  }
}

// The second thread's reads fail: the open fails, as one thread reading on
// would, when the first half is whole; when the first half is cut short, one
// thread would have stopped there, and so the open gives the cut picture.
TEST(BmpReaderThreads, ASecondReadThreadThatFailsFailsTheOpenAsOneThreadWould) {
  for (const bool top_down : {false, true}) {
    SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
    const int width = 1001, height = 2101;
    const Bytes bytes = bmp::Bmp24(
        width, height, std::vector<std::uint32_t>(std::size_t(width) * height, 0x123456), top_down);
    const std::size_t offset = bytes[10] | bytes[11] << 8;
    const std::size_t half = offset + RowStride(width, 24) * std::size_t(height / 2);
    // No cut, but each read from the middle on throws. The first half is whole, so a single thread
    // would have gone on and met the same error.
    TwoThreadSource failing(bytes, true, bytes.size(), 0, half);
    EXPECT_THROW(LoadBmp(failing, {}), EReadError);
    const std::size_t cut = half - RowStride(width, 24) * 3 - 5;
    const Bytes kept = Prefix(bytes, cut);  // the source reads it in place
    TwoThreadSource one(kept, false, cut, 0);
    const Bytes expected = BufferBytes(LoadBmp(one, {}));
    // The first half comes back short and the second throws. One thread would have stopped at the
    // short read and never met the error, so the error must be dropped and the result must equal
    // the file cut at that point.
    TwoThreadSource cut_and_failing(bytes, true, cut, half, half);
    EXPECT_TRUE(BufferBytes(LoadBmp(cut_and_failing, {})) == expected);
  }
}

}  // namespace
