// The TIFF decoder over files libtiff writes at test time: every kind it
// reads to exact pixels (JPEG to libtiff's own decode), the eight turns, and
// cut, damaged and lying files with their reasons.
#include "graphics/tiff_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "graphics/colour_space.h"
#include "graphics/exceptions.h"
#include "graphics/icc_writer.h"
#include "graphics/picture_formats.h"
#include "support/decoded_checks.h"
#include "support/tiff_writer.h"

namespace {

using decoded::Bytes;
using decoded::Outcome;
using decoded::RgbRows;
using tiff_files::TiffFields;

// Sends the decoder through decoded::Run, which gives back an Outcome holding either a picture or
// a reason with its message, so a test can look at a refusal as easily as at a success. Tests that
// need a source of their own call the decoder or decoded::RunOn instead.
Outcome Decode(const Bytes& file, const LoadBudget& budget = decoded::kBudget) {
  return decoded::Run(DecodeTiffPicture, file, budget);
}

// A w x h picture whose colours all differ, R,G,B top row first.
Bytes Colours(int w, int h) {
  // The casts keep the low 8 bits, so the ramps wrap: pixel (1, 0) is 37, 242, 12, and at x = 256
  // a row starts over. The small pictures stay clear of that; the 1024-wide ones in the thread
  // tests repeat along a row.
  Bytes rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      rgb.insert(rgb.end(), {std::uint8_t(x * 37 + y * 11), std::uint8_t(255 - x * 13 - y * 3),
                             std::uint8_t(y * 29 + x * 5 + 7)});
  return rgb;
}

// The common start for most tests: tightly packed 8-bit R,G,B. Callers then change single fields,
// and must refill samples themselves when they change the bits or the samples per pixel.
TiffFields Rgb8(int w, int h, std::uint16_t compression = 1) {
  TiffFields f;
  f.width = w;
  f.height = h;
  f.compression = compression;
  f.samples = Colours(w, h);
  return f;
}

// 16-bit samples whose low bytes decide the rounding: v = c * 257 + d.
std::uint16_t Wide(std::uint8_t c, int i) {
  // (i * 97) % 257 - 128 runs from -128 to 128, less than half a step of 257, so the value still
  // rounds to c. The high byte alone would not do: c = 1 with d = -128 gives 129, whose high byte
  // is 0 while its rounded value is 1.
  return std::uint16_t(std::clamp(c * 257 + (i * 97) % 257 - 128, 0, 65535));
}
// 65535 levels to 255, to the nearest: 128 gives 65407 / 65535 = 0 and 129 gives 65662 / 65535 =
// 1. The unsigned product stays far below 32 bits even for v = 65535.
std::uint8_t Rounded(std::uint16_t v) { return std::uint8_t((v * 255u + 32767u) / 65535u); }

// Adds the sample in the byte order of the machine running the test, low byte first on a
// little-endian one.
void Append16(Bytes& out, std::uint16_t v) {
  std::uint8_t b[2];
  std::memcpy(b, &v, 2);
  out.insert(out.end(), b, b + 2);
}

// One file to write and what must come out of it. The expected bytes are after conversion to 8-bit
// RGB, so they can differ in size and value from fields.samples.
struct KindCase {
  std::string name;
  TiffFields fields;
  Bytes expected;  // R,G,B as shown
  std::string kind;
};

// Within a block one KindCase is changed and pushed again, so a later case inherits whatever an
// earlier one set. Moving or removing a step can therefore change the cases after it.
std::vector<KindCase> KindCases() {
  std::vector<KindCase> cases;
  const int w = 5, h = 3;
  const Bytes colours = Colours(w, h);
  for (const auto& [compression, name] : std::vector<std::pair<std::uint16_t, std::string>>{
           {1, "uncompressed"}, {5, "LZW"}, {8, "Deflate"}, {32773, "PackBits"}}) {
    cases.push_back(
        {"RGB 8 " + name, Rgb8(w, h, compression), colours, "TIFF, " + name + ", 8-bit RGB"});
  }
  {
    KindCase c{"RGB 8, a row a strip", Rgb8(w, h, 5), colours, "TIFF, LZW, 8-bit RGB"};
    c.fields.rows_per_strip = 1;
    cases.push_back(c);
    c.name = "RGB 8, two rows a strip (the last strip short)";
    c.fields.rows_per_strip = 2;
    cases.push_back(c);
  }
  {
    // Tiles of 16 over 20 x 18: tiles cut at the right and the bottom.
    KindCase c{"RGB 8 tiled", Rgb8(20, 18, 8), Colours(20, 18), "TIFF, Deflate, 8-bit RGB, tiled"};
    // Two tiles across and two down: the right ones hold 4 real columns of 16 and the bottom ones
    // 2 real rows, so the padding must not reach the picture.
    c.fields.tile = 16;
    cases.push_back(c);
    c.name = "RGB 8 tiled, planar";
    // The samples handed to the writer stay interleaved and the expected pixels do not change;
    // what differs is the file, where a tile now holds a single channel.
    c.fields.planar = 2;
    c.kind = "TIFF, Deflate, 8-bit RGB, tiled, planar";
    cases.push_back(c);
  }
  {
    KindCase c{"RGB 8 planar strips", Rgb8(w, h, 5), colours, "TIFF, LZW, 8-bit RGB, planar"};
    c.fields.planar = 2;
    c.fields.rows_per_strip = 2;
    cases.push_back(c);
  }
  {
    // Alpha is not applied: the colour as stored, as for BMP files.
    KindCase c{"RGBA 8", Rgb8(w, h, 5), colours, "TIFF, LZW, 8-bit RGB"};
    c.fields.samples_per_pixel = 4;
    c.fields.extra_samples = 1;
    c.fields.samples.clear();
    // i steps by 3, so i % 2 flips from pixel to pixel and alpha alternates 0, 255, 0. Blending or
    // premultiplying would change the pixels with alpha 0, and the comparison with the plain
    // colours would show it.
    for (std::size_t i = 0; i < colours.size(); i += 3)
      c.fields.samples.insert(c.fields.samples.end(), {colours[i], colours[i + 1], colours[i + 2],
                                                       std::uint8_t(i % 2 * 255)});
    cases.push_back(c);
  }
  {
    KindCase c{"RGB 16", Rgb8(w, h, 5), {}, "TIFF, LZW, 16-bit RGB"};
    c.fields.bits = 16;
    c.fields.samples.clear();
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const std::uint16_t v = Wide(colours[i], int(i));
      Append16(c.fields.samples, v);
      // Because Wide stays within half a step, this gives colours[i] back; a decoder that dropped
      // the low byte would miss on the samples with a negative offset.
      c.expected.push_back(Rounded(v));
    }
    cases.push_back(c);
    c.name = "RGB 16 tiled";
    // The 5 x 3 picture sits in the corner of a single 16 x 16 tile, so here most of the tile is
    // padding, at two bytes a sample.
    c.fields.tile = 16;
    c.kind = "TIFF, LZW, 16-bit RGB, tiled";
    cases.push_back(c);
  }
  {
    KindCase c{"gray 8", {}, {}, "TIFF, Deflate, 8-bit gray"};
    c.fields.width = w;
    c.fields.height = h;
    c.fields.compression = 8;
    c.fields.samples_per_pixel = 1;
    c.fields.photometric = 1;
    // Fifteen pixels in steps of 17 run from 0 to 238 without wrapping. One gray sample becomes
    // three equal channels.
    for (int i = 0; i < w * h; ++i) {
      c.fields.samples.push_back(std::uint8_t(i * 17));
      c.expected.insert(c.expected.end(), 3, std::uint8_t(i * 17));
    }
    cases.push_back(c);
    c.name = "gray 8, min-is-white";
    // The stored samples stay as they were and just their meaning turns round: 0 now shows as 255
    // and 17 as 238.
    c.fields.photometric = 0;
    c.expected.clear();
    for (int i = 0; i < w * h; ++i)
      c.expected.insert(c.expected.end(), 3, std::uint8_t(255 - i * 17));
    cases.push_back(c);
    c.name = "gray 16";
    c.kind = "TIFF, Deflate, 16-bit gray";
    // Back to min-is-black, since the case before left the field at 0 and the ramp below is not
    // inverted.
    c.fields.photometric = 1;
    c.fields.bits = 16;
    c.fields.samples.clear();
    c.expected.clear();
    for (int i = 0; i < w * h; ++i) {
      // 4369 is 17 * 257, so this is the 8-bit ramp plus 128, just under half a step. The last
      // pixel is 61294: it rounds to 238, though its high byte is 239.
      const std::uint16_t v = std::uint16_t(i * 4369 + 128);
      Append16(c.fields.samples, v);
      c.expected.insert(c.expected.end(), 3, Rounded(v));
    }
    cases.push_back(c);
  }
  for (const int bits : {1, 2, 4}) {
    // Rows of 5 samples packed to whole bytes, most significant first.
    KindCase c{"gray " + std::to_string(bits),
               {},
               {},
               "TIFF, PackBits, " + std::to_string(bits) + "-bit gray"};
    c.fields.width = w;
    c.fields.height = h;
    c.fields.compression = 32773;
    c.fields.samples_per_pixel = 1;
    c.fields.photometric = 1;
    c.fields.bits = std::uint16_t(bits);
    // The largest sample of this depth: 1, 3 or 15. Taking the values modulo top + 1 below makes
    // the pattern run through the levels and wrap.
    const int top = (1 << bits) - 1;
    for (int y = 0; y < h; ++y) {
      std::uint32_t acc = 0;
      int filled = 0;
      for (int x = 0; x < w; ++x) {
        const int v = (x + y * w) % (top + 1);
        // New samples come in at the low end, so the first of a byte ends up in its highest bits.
        // With 2 bits, row 0 is 0, 1, 2, 3, 0: the first four make 0x1B and the last is left over.
        acc = (acc << bits) | std::uint32_t(v);
        filled += bits;
        // 1, 2 and 4 divide 8, so filled meets 8 exactly and no sample straddles two bytes.
        if (filled == 8) c.fields.samples.push_back(std::uint8_t(acc)), acc = 0, filled = 0;
        // 255 is a multiple of 1, 3 and 15, so the scaling is exact: with 2 bits, 2 becomes 511 /
        // 3 = 170.
        c.expected.insert(c.expected.end(), 3, std::uint8_t((v * 255 + top / 2) / top));
      }
      // A row never shares a byte with the next, so the leftover bits move to the top and zeros
      // fill the rest. In row 1 of the 2-bit case the last sample is 1 and is stored as 0x40.
      if (filled > 0) c.fields.samples.push_back(std::uint8_t(acc << (8 - filled)));
    }
    cases.push_back(c);
  }
  {
    // 4-bit indices into a 16-bit palette; an 8-bit palette's entries stored
    // as they are (every entry below 256).
    KindCase c{"palette 4", {}, {}, "TIFF, LZW, 4-bit palette"};
    c.fields.width = 4;
    c.fields.height = 2;
    c.fields.compression = 5;
    c.fields.samples_per_pixel = 1;
    c.fields.photometric = 3;
    c.fields.bits = 4;
    // A TIFF colour map holds its reds first, then its greens, then its blues, 2^bits entries of
    // each, hence the offsets 16 and 32 here and 256 and 512 in the 8-bit case below.
    c.fields.colormap.resize(3 * 16);
    for (int i = 0; i < 16; ++i) {
      c.fields.colormap[i] = std::uint16_t((i * 16) * 257);
      c.fields.colormap[16 + i] = std::uint16_t((255 - i) * 257);
      c.fields.colormap[32 + i] = std::uint16_t(i * 3 * 257);
    }
    // The high four bits are the left pixel: 0x01, 0x23 is the row 0, 1, 2, 3 and 0xFE, 0xDC the
    // row 15, 14, 13, 12.
    c.fields.samples = {0x01, 0x23, 0xFE, 0xDC};
    for (const int i : {0, 1, 2, 3, 15, 14, 13, 12})
      c.expected.insert(c.expected.end(),
                        {std::uint8_t(i * 16), std::uint8_t(255 - i), std::uint8_t(i * 3)});
    cases.push_back(c);
    KindCase e{"palette 8, 8-bit entries", {}, {}, "TIFF, uncompressed, 8-bit palette"};
    e.fields.width = 3;
    e.fields.height = 1;
    e.fields.samples_per_pixel = 1;
    e.fields.photometric = 3;
    e.fields.colormap.assign(3 * 256, 0);
    // With no entry above 255 the map must be taken as 8-bit. Scaled down from 16 bits, 200 would
    // come out as 1 and the picture would be almost black.
    e.fields.colormap[7] = 200;
    e.fields.colormap[256 + 7] = 100;
    e.fields.colormap[512 + 9] = 255;
    e.fields.samples = {7, 9, 0};
    e.expected = {200, 100, 0, 0, 0, 255, 0, 0, 0};
    cases.push_back(e);
  }
  {
    // Inks to light without a profile: (255 - ink) * (255 - black) / 255.
    KindCase c{"CMYK 8", {}, {}, "TIFF, LZW, 8-bit CMYK"};
    c.fields.width = 3;
    c.fields.height = 1;
    c.fields.compression = 5;
    c.fields.samples_per_pixel = 4;
    c.fields.photometric = 5;
    // No ink gives white; full cyan with magenta 0 and yellow 128 gives 0, 255, 127. The third
    // pixel has black 51, which leaves 204 of 255: 245 * 204 / 255 = 196, then 188 and 180.
    c.fields.samples = {0, 0, 0, 0, 255, 0, 128, 0, 10, 20, 30, 51};
    c.expected = {255, 255, 255, 0, 255, 127, 196, 188, 180};
    cases.push_back(c);
  }
  {
    // The first page only.
    KindCase c{"two pages", Rgb8(w, h, 5), colours, "TIFF, LZW, 8-bit RGB"};
    c.fields.pages = 2;
    cases.push_back(c);
  }
  return cases;
}

TEST(TiffDecoderTest, EveryKindDecodesToItsExactPixels) {
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = tiff_files::WriteTiff(c.fields);
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(IsTiff(file));
    const Outcome out = Decode(file);
    ASSERT_TRUE(out.picture) << out.message;
    const DecodedPicture& p = *out.picture;
    ASSERT_TRUE(p.pixels);
    EXPECT_EQ(p.pixels->Format(), pf24bit);
    EXPECT_EQ(p.pixels->Width(), int(c.fields.width));
    EXPECT_EQ(p.pixels->Height(), int(c.fields.height));
    EXPECT_EQ(RgbRows(*p.pixels), c.expected);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.format, PictureFormatId::kTiff);
    // The depth reported is the one in the file, though the pixels are 24-bit whatever it was: a
    // 16-bit file says 16 and a 1-bit file says 1.
    EXPECT_EQ(p.bits_per_sample, c.fields.bits);
    EXPECT_FALSE(p.cut_short);
    // CMYK says so (its rows are already sRGB); nothing else says anything.
    const bool cmyk = c.fields.photometric == 5;
    EXPECT_EQ(p.colour.cmyk, cmyk);
    EXPECT_EQ(p.colour.Empty(), !cmyk);
  }
}

// JPEG is lossy, so the samples written cannot serve as exact pixels. libtiff's own reading of the
// same file is the exact reference, and the samples set a looser bound that catches a reference
// gone wrong as a whole.
TEST(TiffDecoderTest, JpegCompressedEqualsLibtiffsOwnDecode) {
  for (const bool ycbcr : {false, true}) {
    SCOPED_TRACE(ycbcr ? "YCbCr" : "RGB");
    // A smooth picture: JPEG's halved chroma blurs only edges.
    TiffFields f = Rgb8(40, 24, 7);
    f.samples.clear();
    // The ramps end at 234 and 230, so unlike those of Colours they never wrap and leave no hard
    // edge for JPEG to smear.
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 40; ++x)
        f.samples.insert(f.samples.end(),
                         {std::uint8_t(x * 6), std::uint8_t(y * 10), std::uint8_t(120)});
    // Strips of 16 rows and then 8. JPEG strips other than the last must be a whole number of
    // blocks high, which is 16 rows when the chroma is halved.
    f.rows_per_strip = 16;
    f.jpeg_ycbcr = ycbcr;
    const Bytes file = tiff_files::WriteTiff(f);
    ASSERT_FALSE(file.empty());
    const Bytes reference = tiff_files::ReadWithLibtiff(file);
    ASSERT_EQ(reference.size(), std::size_t(40 * 24 * 3));
    const Outcome out = Decode(file);
    ASSERT_TRUE(out.picture) << out.message;
    EXPECT_EQ(RgbRows(*out.picture->pixels), reference);
    EXPECT_EQ(out.picture->kind, "TIFF, JPEG, 8-bit RGB");
    // Lossy, yet near what was written.
    EXPECT_LE(decoded::MostDifference(reference, f.samples), 16);
  }
}

TEST(TiffDecoderTest, TheOrientationTagTurnsThePicture) {
  // Turns 5 to 8 swap width and height in the picture shown, while stored_width and stored_height
  // must stay the file's own 3 x 2.
  for (std::uint16_t o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    TiffFields f = Rgb8(3, 2, 5);
    f.samples = decoded::LetterPicture(1);
    f.orientation = o;
    const Outcome out = Decode(tiff_files::WriteTiff(f));
    ASSERT_TRUE(out.picture) << out.message;
    EXPECT_EQ(decoded::Letters(*out.picture->pixels, 1), decoded::kShownFor[o]);
    EXPECT_EQ(out.picture->orientation, Orientation(o));
    EXPECT_EQ(out.picture->stored_width, 3);
    EXPECT_EQ(out.picture->stored_height, 2);
  }
}

TEST(TiffDecoderTest, TheIccProfileIsHandedOver) {
  TiffFields f = Rgb8(2, 2);
  // Not a usable profile, just 12 recognisable bytes: for an RGB picture the decoder has to pass
  // them on unchanged.
  f.icc = {0, 0, 0, 12, 'a', 'c', 's', 'p', 1, 2, 3, 4};
  const Outcome out = Decode(tiff_files::WriteTiff(f));
  ASSERT_TRUE(out.picture) << out.message;
  EXPECT_EQ(out.picture->colour.icc, f.icc);
}

// CMYK with an embedded printer profile: every layout of the inks goes
// through it to sRGB, within a level of the double-precision reference.
TEST(TiffDecoderTest, CmykGoesThroughItsEmbeddedProfile) {
  struct Layout {
    const char* name;
    std::uint16_t bits, planar, samples_per_pixel;
  };
  const Layout layouts[] = {{"8-bit", 8, 1, 4},
                            {"16-bit", 16, 1, 4},
                            {"8-bit planar", 8, 2, 4},
                            {"8-bit, alpha", 8, 1, 5}};
  constexpr std::uint32_t kWidth = 300, kHeight = 3;  // rows wider than a piece of inks
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    TiffFields f;
    f.width = kWidth;
    f.height = kHeight;
    f.bits = l.bits;
    f.planar = l.planar;
    f.samples_per_pixel = l.samples_per_pixel;
    f.extra_samples = std::uint16_t(l.samples_per_pixel - 4);
    f.photometric = 5;
    f.icc = icc::CmykProfile("test inks");
    std::vector<std::array<int, 4>> inks;
    for (std::uint32_t i = 0; i < kWidth * kHeight; ++i) {
      // Four different strides give varied mixes over the 900 pixels. Black stops at 199, so no
      // pixel is solid black, where differences in the other inks would hardly show.
      const std::array<int, 4> ink{int(i * 37 % 256), int(i * 91 % 256), int(i * 13 % 256),
                                   int(i * 7 % 200)};
      inks.push_back(ink);
      for (int c = 0; c < l.samples_per_pixel; ++c) {
        // The fifth sample of the alpha layout is a constant 255. If the decoder stepped by 4
        // samples instead of 5, the inks would slip out of place from the second pixel on.
        const int v = c < 4 ? ink[std::size_t(c)] : 255;
        if (l.bits == 8) {
          f.samples.push_back(std::uint8_t(v));
        } else {
          // v * 257 comes back to exactly v in 8 bits, so the same reference colours serve both
          // depths.
          const std::uint16_t wide = std::uint16_t(v * 257);
          const auto* b = reinterpret_cast<const std::uint8_t*>(&wide);
          f.samples.insert(f.samples.end(), b, b + 2);
        }
      }
    }
    const Outcome out = Decode(tiff_files::WriteTiff(f));
    ASSERT_TRUE(out.picture) << out.message;
    EXPECT_TRUE(out.picture->colour.cmyk);
    EXPECT_EQ(ColourSpaceOf(out.picture->colour).description, "ICC profile: test inks (CMYK)");
    const Bytes rgb = RgbRows(*out.picture->pixels);
    // Fatal, because the loop below indexes rgb by the number of inks.
    ASSERT_EQ(rgb.size(), inks.size() * 3);
    for (std::size_t i = 0; i < inks.size(); ++i) {
      const std::array<int, 3> want = icc::CmykToSrgb(inks[i]);
      for (std::size_t c = 0; c < 3; ++c)
        ASSERT_NEAR(rgb[i * 3 + c], want[c], 1) << "pixel " << i << " channel " << c;
    }
  }
}

TEST(TiffDecoderTest, AFileCutShortKeepsTheRowsThatWereThere) {
  // The directory first, then rows of 8 x 3 bytes a strip, uncompressed and LZW.
  for (const std::uint16_t compression : {1, 5}) {
    SCOPED_TRACE(compression);
    TiffFields f = Rgb8(8, 16, compression);
    f.rows_per_strip = 1;
    // libtiff otherwise puts the directory after the pixels, and a cut at the end would take it
    // away, leaving no picture to test.
    f.directory_first = true;
    const Bytes file = tiff_files::WriteTiff(f);
    ASSERT_FALSE(file.empty());
    const Outcome whole = Decode(file);
    ASSERT_TRUE(whole.picture) << whole.message;
    ASSERT_EQ(RgbRows(*whole.picture->pixels), f.samples);
    ASSERT_FALSE(whole.picture->cut_short);
    // Cut in the pixels: the rows before are there, every row after is black.
    const Bytes cut(file.begin(), file.end() - std::ptrdiff_t(file.size() / 3));
    const Outcome out = Decode(cut);
    ASSERT_TRUE(out.picture) << out.message;
    EXPECT_TRUE(out.picture->cut_short);
    const Bytes rows = RgbRows(*out.picture->pixels);
    const std::size_t row_bytes = 8 * 3;
    std::size_t kept = 0;
    // Counts the leading rows that match in full and stops at the first that does not, so a right
    // row after a wrong one is not counted.
    while (kept < 16 &&
           std::equal(rows.begin() + kept * row_bytes, rows.begin() + (kept + 1) * row_bytes,
                      f.samples.begin() + kept * row_bytes))
      ++kept;
    EXPECT_GE(kept, 4u);
    EXPECT_LT(kept, 16u);
    // Starts at the first row that did not match, so the row the cut runs through must be black
    // too, not half filled.
    for (std::size_t i = kept * row_bytes; i < rows.size(); ++i) ASSERT_EQ(rows[i], 0) << i;
  }
}

// The offset of the first directory's entry for `tag` (a little-endian
// classic file as libtiff writes it).
std::size_t EntryOf(const Bytes& file, std::uint16_t tag) {
  // Bytes 4 to 7 of the header hold the directory's offset. The directory is a 2-byte count and
  // then entries of 12 bytes: tag, type, a 4-byte count and, at +8, the value or the offset of the
  // values.
  std::uint32_t ifd;
  std::memcpy(&ifd, &file[4], 4);
  std::uint16_t n;
  std::memcpy(&n, &file[ifd], 2);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = ifd + 2 + i * 12;
    std::uint16_t t;
    std::memcpy(&t, &file[at], 2);
    if (t == tag) return at;
  }
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}

// For a tag with a single SHORT, which sits in the first two bytes of the value field. The entry's
// type and count are left as they are.
void SetShort(Bytes& file, std::uint16_t tag, std::uint16_t value) {
  std::memcpy(&file[EntryOf(file, tag) + 8], &value, 2);
}
// Also sets the type, since a small size may have been stored as a SHORT; read as one, 200000
// would be 3392. The count stays at the 1 that the tags used here have.
void SetLong(Bytes& file, std::uint16_t tag, std::uint32_t value) {
  const std::size_t at = EntryOf(file, tag);
  const std::uint16_t type = 4;  // LONG
  std::memcpy(&file[at + 2], &type, 2);
  std::memcpy(&file[at + 8], &value, 4);
}

// The file is a function, so it is built inside the loop under the case's trace, and a failure in
// EntryOf is reported with the case's name.
struct BadCase {
  std::string name;
  std::function<Bytes()> file;
  ErrorReason reason;
  std::string message;  // what the message holds
};

TEST(TiffDecoderTest, BadFilesGiveTheirReasons) {
  const std::vector<BadCase> cases = {
      {"an unknown compression",
       [] {
         Bytes f = tiff_files::WriteTiff(Rgb8(4, 4));
         SetShort(f, 259, 12345);
         return f;
       },
       ErrorReason::kKindNotRead,
       "The program does not read this kind of TIFF picture: compression 12345"},
      {"floating-point samples",
       [] {
         TiffFields f = Rgb8(2, 1);
         f.bits = 32;
         f.sample_format = 3;
         f.samples.assign(2 * 3 * 4, 0);
         return tiff_files::WriteTiff(f);
       },
       ErrorReason::kKindNotRead, "samples that are not unsigned integers"},
      {"CIE L*a*b* samples",
       [] {
         TiffFields f = Rgb8(2, 1);
         f.photometric = 8;
         return tiff_files::WriteTiff(f);
       },
       ErrorReason::kKindNotRead, "photometric interpretation 8"},
      {"12-bit samples",
       [] {
         Bytes f = tiff_files::WriteTiff(Rgb8(2, 2));
         // Three SHORTs take 6 bytes and do not fit the 4-byte value field, so the field holds
         // their offset. Writing the low byte of each turns 8 into 12, its high byte being 0
         // already.
         const std::size_t at = EntryOf(f, 258);  // three shorts out of line
         std::uint32_t values;
         std::memcpy(&values, &f[at + 8], 4);
         for (int i = 0; i < 3; ++i) f[values + 2 * i] = 12;
         return f;
       },
       ErrorReason::kKindNotRead, "12-bit samples"},
      {"a directory cut short",
       [] {
         const Bytes f = tiff_files::WriteTiff(Rgb8(4, 4));
         std::uint32_t ifd;
         std::memcpy(&ifd, &f[4], 4);
         // Keeps the 2-byte count and 18 bytes of entries: one whole entry and half of the next.
         return Bytes(f.begin(), f.begin() + ifd + 20);
       },
       ErrorReason::kDamaged, "the file ends before its first directory"},
      {"only the header",
       [] {
         // Half of the 8-byte header: the byte order and version are there, the directory's offset
         // is not.
         return Bytes{'I', 'I', 42, 0};
       },
       ErrorReason::kDamaged, "the file ends before its first directory"},
      {"a directory past the end",
       [] {
         Bytes f = tiff_files::WriteTiff(Rgb8(4, 4));
         const std::uint32_t far = 0x7FFFFFF0;
         std::memcpy(&f[4], &far, 4);
         return f;
       },
       ErrorReason::kDamaged, "the file ends before its first directory"},
      {"no width",
       [] {
         Bytes f = tiff_files::WriteTiff(Rgb8(4, 4));
         // Changes the low byte of the tag, so 0x0100 becomes 0x01FE. The count of entries still
         // holds and the directory can still be walked, but it has no width.
         f[EntryOf(f, 256)] = 0xFE;  // the tag renamed: no ImageWidth
         return f;
       },
       ErrorReason::kDamaged, "The TIFF picture is damaged"},
      {"Deflate data that is not Deflate",
       [] {
         TiffFields t = Rgb8(16, 4, 8);
         t.rows_per_strip = 4;
         Bytes f = tiff_files::WriteTiff(t);
         std::uint32_t strip;
         // Four rows in strips of four make one strip, so the entry's value field is the strip's
         // offset itself and not that of a table.
         std::memcpy(&strip, &f[EntryOf(f, 273) + 8], 4);
         for (std::size_t i = strip; i < strip + 8; ++i) f[i] = 0xFF;
         return f;
       },
       ErrorReason::kDamaged, "The TIFF picture is damaged: a strip cannot be decoded"},
      {"YCbCr samples without JPEG",
       [] {
         Bytes f = tiff_files::WriteTiff(Rgb8(4, 4));
         SetShort(f, 262, 6);
         return f;
       },
       ErrorReason::kKindNotRead, "YCbCr samples without JPEG"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.file();
    ASSERT_FALSE(file.empty());
    // Captured around the decode alone, and taken back before the checks, so that what they print
    // is not swallowed.
    testing::internal::CaptureStderr();
    const Outcome out = Decode(file);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(out.picture);
    EXPECT_EQ(out.reason, c.reason) << out.message;
    EXPECT_NE(out.message.find(c.message), std::string::npos) << out.message;
    EXPECT_EQ(printed, "");  // libtiff's words go into the reason, never to the terminal
  }
}

TEST(TiffDecoderTest, AGiantHeaderIsRefusedByTheBudget) {
  // 200000 x 200000 with a few bytes of data: refused before anything is allocated.
  Bytes f = tiff_files::WriteTiff(Rgb8(4, 4, 5));
  // The rows would need 200000 * 200000 * 3 bytes, 120 GB, against a budget of 64 MiB. The reason
  // must be the budget and not damage, though the file's data is far too short as well.
  SetLong(f, 256, 200000);
  SetLong(f, 257, 200000);
  SetLong(f, 278, 200000);  // one strip
  const Outcome out = Decode(f, LoadBudget{{}, std::uint64_t(64) << 20});
  EXPECT_FALSE(out.picture);
  EXPECT_EQ(out.reason, ErrorReason::kOverBudget) << out.message;
}

// The same bytes, but a source that takes reads from one thread only: the
// decoder reads its strips on the calling thread, in order.
class OneThreadSource final : public ByteSource {
 public:
  // ConcurrentReads is not overridden here, while StartOnceSource below overrides it to return
  // true. That answer is what sets the two sources apart for the decoder.
  explicit OneThreadSource(std::span<const std::uint8_t> bytes) : inner_(bytes) {}
  std::uint64_t Size() const override { return inner_.Size(); }
  std::uint64_t ReadInto(std::uint64_t offset,
                         std::span<const std::span<std::uint8_t>> buffers) override {
    return inner_.ReadInto(offset, buffers);
  }

 private:
  MemorySource inner_;
};

// Strips over 2 MiB of rows go to two threads, each with a handle of its
// own: whatever the strips' height, compression, turn (1-4 in place; 5-8
// through the band) or cut, the picture is the one-thread decode's, and
// the samples' exact pixels where the file is whole.
TEST(TiffDecoderThreads, StripsOnTwoThreadsGiveTheOneThreadPicture) {
  // 1024 * 700 * 3 is 2150400 bytes, just over the 2097152 of 2 MiB. At 682 rows or fewer the
  // picture would fall below it, and the test would compare one thread with one thread.
  constexpr int kWidth = 1024, kHeight = 700;  // 2.1 MB of rows
  struct Case {
    std::uint16_t compression, orientation;
    std::uint32_t rows_per_strip;
    std::size_t cut_tenths;  // 10: whole
  };
  const Case cases[] = {
      {1, 1, 1, 10},  {5, 1, 1, 10}, {5, 1, 3, 10}, {8, 1, 7, 10}, {32773, 1, 16, 10},
      {5, 1, 64, 10}, {5, 2, 5, 10}, {5, 3, 5, 10}, {5, 4, 9, 10}, {5, 6, 5, 10},
      {1, 1, 1, 6},   {5, 1, 3, 4},  {5, 3, 3, 7},  {8, 2, 11, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "compression " << c.compression << ", orientation " << c.orientation << ", "
                 << c.rows_per_strip << " rows a strip, " << c.cut_tenths << " tenths");
    TiffFields f = Rgb8(kWidth, kHeight, c.compression);
    f.rows_per_strip = c.rows_per_strip;
    f.orientation = c.orientation;
    // Keeps the directory at the front, so the cut cases lose strips and not the directory.
    f.directory_first = true;
    Bytes file = tiff_files::WriteTiff(f);
    ASSERT_FALSE(file.empty());
    file.resize(file.size() * c.cut_tenths / 10);
    const Outcome threads = Decode(file);
    OneThreadSource one_source(file);
    // Called directly, without an Outcome: if the one-thread decode throws, the test fails there.
    const DecodedPicture one = DecodeTiffPicture(one_source, decoded::kBudget);
    ASSERT_TRUE(threads.picture) << threads.message;
    EXPECT_EQ(RgbRows(*threads.picture->pixels), RgbRows(*one.pixels));
    EXPECT_EQ(threads.picture->cut_short, one.cut_short);
    EXPECT_EQ(threads.picture->cut_short, c.cut_tenths < 10);
    // The samples are in stored order, so they equal the rows shown just for a whole file with
    // orientation 1. The other cases rest on the comparison with one thread.
    if (c.cut_tenths == 10 && c.orientation == 1)
      EXPECT_EQ(RgbRows(*threads.picture->pixels), f.samples);
  }
}

// 16-bit CMYK through a profile on two threads: each strip's inks go to
// 8 bits in a buffer of their own, so the picture is the one-thread decode's.
TEST(TiffDecoderThreads, CmykStripsOnTwoThreadsGiveTheOneThreadPicture) {
  TiffFields f;
  f.width = 700;
  f.height = 400;  // 4.5 MB of rows
  f.bits = 16;
  f.samples_per_pixel = 4;
  f.photometric = 5;
  f.rows_per_strip = 8;
  f.directory_first = true;
  f.icc = icc::CmykProfile("test inks");
  for (std::uint32_t i = 0; i < f.width * f.height * 4; ++i) {
    // The product wraps at 32 bits and the shift keeps its top half, so i = 1 gives 0x9E37.
    // Neighbouring samples differ widely, and inks mixed up between two strips would show in the
    // pixels.
    const std::uint16_t v = std::uint16_t(i * 2654435761u >> 16);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
    f.samples.insert(f.samples.end(), b, b + 2);
  }
  const Bytes file = tiff_files::WriteTiff(f);
  const Outcome threads = Decode(file);
  OneThreadSource one_source(file);
  const DecodedPicture one = DecodeTiffPicture(one_source, decoded::kBudget);
  ASSERT_TRUE(threads.picture) << threads.message;
  EXPECT_EQ(RgbRows(*threads.picture->pixels), RgbRows(*one.pixels));
}

// The same bytes, but the file's start can be read once only: a second
// handle over it cannot be opened.
class StartOnceSource final : public ByteSource {
 public:
  explicit StartOnceSource(std::span<const std::uint8_t> bytes) : inner_(bytes) {}
  std::uint64_t Size() const override { return inner_.Size(); }
  // Lets the decoder use two threads, so that the second handle is tried at all.
  bool ConcurrentReads() const override { return true; }
  std::uint64_t ReadInto(std::uint64_t offset,
                         std::span<const std::span<std::uint8_t>> buffers) override {
    // Opening a TIFF starts with its header at offset 0, so the second opening fails here.
    // exchange returns the old value in one step: of two threads arriving together, exactly one
    // gets through.
    if (offset == 0 && started_.exchange(true)) throw EReadError();
    return inner_.ReadInto(offset, buffers);
  }

 private:
  MemorySource inner_;
  std::atomic<bool> started_{false};
};

TEST(TiffDecoderThreads, AThreadWithoutAHandleLeavesItsStripsToTheCallingThread) {
  TiffFields f = Rgb8(1024, 700, 5);
  f.rows_per_strip = 4;
  const Bytes file = tiff_files::WriteTiff(f);
  ASSERT_FALSE(file.empty());
  StartOnceSource source(file);
  const Outcome out = decoded::RunOn(DecodeTiffPicture, source);
  ASSERT_TRUE(out.picture) << out.message;
  // The strips the second thread would have taken must be there as well, and cut_short must stay
  // false: a handle that failed to open is not a file that ends early.
  EXPECT_EQ(RgbRows(*out.picture->pixels), f.samples);
  EXPECT_FALSE(out.picture->cut_short);
}

TEST(TiffDecoderThreads, ADamagedStripStopsEveryThreadWithItsReason) {
  TiffFields f = Rgb8(1024, 700, 5);
  f.rows_per_strip = 2;
  Bytes file = tiff_files::WriteTiff(f);
  ASSERT_FALSE(file.empty());
  // LZW codes past the end of the table, in strips near the end.
  for (std::size_t i = file.size() * 8 / 10; i < file.size() * 9 / 10; ++i) file[i] = 0xFF;
  testing::internal::CaptureStderr();
  const Outcome out = Decode(file);
  // Covers what libtiff says on either thread, since stderr belongs to the whole process.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(out.picture);
  EXPECT_EQ(out.reason, ErrorReason::kDamaged) << out.message;
  EXPECT_NE(out.message.find("a strip cannot be decoded"), std::string::npos) << out.message;
}

TEST(TiffDecoderTest, TheDispatchFindsTiffByContent) {
  const Bytes file = tiff_files::WriteTiff(Rgb8(2, 2));
  EXPECT_EQ(FormatOfContent(file), &PictureFormatOf(PictureFormatId::kTiff));
  // The other accepted heads: big-endian with 42 in its second byte, and little-endian with 43,
  // the version of BigTIFF. Four bytes are enough to tell.
  for (const Bytes& head : {Bytes{'M', 'M', 0, 42}, Bytes{'I', 'I', 43, 0}})
    EXPECT_EQ(FormatOfContent(head), &PictureFormatOf(PictureFormatId::kTiff));
  // Near misses: a version of 298 from the stray high byte, 42 in the wrong byte order for MM, and
  // a head too short to hold a version.
  for (const Bytes& head : {Bytes{'I', 'I', 42, 1}, Bytes{'M', 'M', 42, 0}, Bytes{'I', 'I'}})
    EXPECT_NE(FormatOfContent(head), &PictureFormatOf(PictureFormatId::kTiff));
  MemorySource source(file);
  // No format is named here, so the general entry point has to find the TIFF decoder from the
  // bytes.
  const DecodedPicture p = DecodePicture(source, decoded::kBudget);
  EXPECT_EQ(p.format, PictureFormatId::kTiff);
}

}  // namespace
