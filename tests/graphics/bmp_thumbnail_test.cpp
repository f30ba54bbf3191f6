#include "graphics/bmp_thumbnail.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/bmp_reader.h"
#include "graphics/exceptions.h"
#include "support/bmp_rare.h"
#include "support/bmp_writer.h"
#include "support/temp_dir.h"
#include "support/test_sources.h"

namespace {

using bmp::BmpFields;
using bmp::BuildBmp;
using bmp::TestPicture;
using Bytes = std::vector<std::uint8_t>;

const std::atomic<bool> kGoOn{false};

// 13 colours that 5- and 6-bit fields store exactly, in a pattern with runs
// and single pixels, so every layout holds it.
TestPicture Pattern(int width, int height) {
  const std::uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000,
                                   0x10CE31, 0xF708EF, 0x31F710, 0xCE3108, 0x08EF31,
                                   0xEFEF08, 0x1031CE, 0x31CEF7};
  TestPicture p{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.rgb.push_back(colours[(x / 3 + y * 5 + x * y / 7) % 13]);
  return p;
}

TestPicture TwoColours(int width, int height) {
  TestPicture p{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.rgb.push_back((x + 2 * y) % 3 ? 0xCE3108 : 0x10CE31);
  return p;
}

// B,G,R,0xFF rows of `thumb` columns x `rows`, without padding.
Bytes Rows(const PixelBuffer& p) {
  Bytes out;
  for (int y = 0; y < p.Height(); ++y)
    out.insert(out.end(), p.Data() + std::size_t(y) * p.Stride(),
               p.Data() + std::size_t(y) * p.Stride() + std::size_t(p.Width()) * 4);
  return out;
}

// The full decode sampled as the thumbnail samples, as B,G,R,0xFF rows.
Bytes Downsampled(const PixelBuffer& full, int max_side) {
  const std::int64_t longest = std::max(full.Width(), full.Height());
  const std::int64_t tw = ThumbnailSide(full.Width(), longest, max_side);
  const std::int64_t th = ThumbnailSide(full.Height(), longest, max_side);
  const int bpp = BytesPerPixel(full.Format());
  Bytes out;
  for (std::int64_t t = 0; t < th; ++t) {
    const std::uint8_t* row =
        full.Data() + std::size_t(ThumbnailSample(t, th, full.Height())) * full.Stride();
    for (std::int64_t i = 0; i < tw; ++i) {
      const std::uint8_t* px = row + std::size_t(ThumbnailSample(i, tw, full.Width())) * bpp;
      out.insert(out.end(), {px[0], px[1], px[2], 0xFF});
    }
  }
  return out;
}

// The thumbnail of `bytes` against the downsampled full decode: the same
// pixels, or the same error class.
void ExpectLikeTheFullDecode(const Bytes& bytes, int max_side) {
  BitmapHandle full;
  try {
    full = DecodeBmp(bytes);
  } catch (const EReadError&) {
    MemorySource source(bytes);
    EXPECT_THROW(ReadBmpThumbnail(source, max_side, kGoOn), EReadError);
    return;
  }
  MemorySource source(bytes);
  const BmpThumbnail thumbnail = ReadBmpThumbnail(source, max_side, kGoOn);
  if (!full) {
    EXPECT_EQ(thumbnail.pixels, nullptr);
    return;
  }
  EXPECT_EQ(thumbnail.size.width, full->Width());
  EXPECT_EQ(thumbnail.size.height, full->Height());
  ASSERT_NE(thumbnail.pixels, nullptr);
  EXPECT_EQ(thumbnail.pixels->Format(), pf32bit);
  EXPECT_LE(std::max(thumbnail.pixels->Width(), thumbnail.pixels->Height()), max_side);
  EXPECT_EQ(Rows(*thumbnail.pixels), Downsampled(*full, max_side));
}

class ThumbnailFormatTest : public testing::TestWithParam<bmp::Sample> {};

// Every depth, compression, header version and direction, at sides that
// take the picture whole, shrink it a little, a lot, and to one pixel.
TEST_P(ThumbnailFormatTest, IsTheFullDecodeSampled) {
  const Bytes bytes = BuildBmp(GetParam().fields);
  for (const int max_side : {1, 5, 16, 30, 41, 200}) {
    SCOPED_TRACE("max side " + std::to_string(max_side));
    ExpectLikeTheFullDecode(bytes, max_side);
  }
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, ThumbnailFormatTest,
                         testing::ValuesIn(bmp::EveryLayout(Pattern(41, 29), TwoColours(41, 29))),
                         [](const auto& info) { return info.param.name; });

// Every prefix of small files of each layout: cut in the headers or the
// table it is the full decode's read error; cut in the pixels, the full
// decode's black where data is missing.
TEST(ThumbnailTest, EveryPrefixIsLikeTheFullDecode) {
  for (const bmp::Sample& s : bmp::EveryLayout(Pattern(9, 7), TwoColours(9, 7))) {
    if (s.fields.header_size != 40 && s.fields.header_size != 12) continue;
    SCOPED_TRACE(s.name);
    const Bytes bytes = BuildBmp(s.fields);
    for (std::size_t size = 0; size <= bytes.size(); ++size)
      ExpectLikeTheFullDecode(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)), 4);
  }
}

TEST(ThumbnailTest, SidesKeepTheAspectAndSamplesStayInside) {
  struct Case {
    std::int64_t width, height;
    int max_side;
    std::int64_t thumb_width, thumb_height;
  };
  for (const Case& c : {Case{100, 50, 10, 10, 5}, Case{50, 100, 10, 5, 10}, Case{8, 6, 10, 8, 6},
                        Case{1000000, 1, 256, 256, 1}, Case{3, 2000, 100, 1, 100},
                        Case{2147483647, 2147483647, 1024, 1024, 1024}}) {
    const std::int64_t longest = std::max(c.width, c.height);
    EXPECT_EQ(ThumbnailSide(c.width, longest, c.max_side), c.thumb_width);
    EXPECT_EQ(ThumbnailSide(c.height, longest, c.max_side), c.thumb_height);
    for (const auto& [thumb, full] :
         {std::pair{c.thumb_width, c.width}, {c.thumb_height, c.height}}) {
      std::int64_t previous = -1;
      for (std::int64_t i = 0; i < thumb; ++i) {
        const std::int64_t at = ThumbnailSample(i, thumb, full);
        EXPECT_GT(at, previous);
        EXPECT_LT(at, full);
        previous = at;
      }
    }
  }
}

// A header announcing 1,000,000 x 1,000,000 in a 60-byte file: the size at
// once, black pixels, nothing read past the file and a thumbnail of at most
// kMaxThumbnailSide whatever is asked.
TEST(ThumbnailTest, HugeHeaderOnATinyFileGivesTheSizeWithSmallMemory) {
  BmpFields f;
  f.width = f.height = 1000000;
  f.pixels = {1, 2, 3, 4, 5, 6};
  ScriptedSource source(BuildBmp(f));
  const BmpThumbnail thumbnail = ReadBmpThumbnail(source, 100000, kGoOn);
  EXPECT_EQ(thumbnail.size.width, 1000000);
  EXPECT_EQ(thumbnail.size.height, 1000000);
  ASSERT_NE(thumbnail.pixels, nullptr);
  EXPECT_EQ(thumbnail.pixels->Width(), kMaxThumbnailSide);
  EXPECT_LE(thumbnail.pixels->Size(), std::size_t(4) << 20);
  // Headers, and the one sampled row that starts inside the file.
  EXPECT_LE(source.reads, 8);
  const PixelBuffer& p = *thumbnail.pixels;
  EXPECT_EQ(p.Data()[0], 0);
  EXPECT_EQ(p.Data()[3], 0xFF);

  // The largest claim a header can make: offsets past 64 bits read nothing.
  f.width = f.height = 2147483647;
  f.bit_count = 32;
  ScriptedSource largest(BuildBmp(f));
  const BmpThumbnail most = ReadBmpThumbnail(largest, 64, kGoOn);
  EXPECT_EQ(most.size.width, 2147483647);
  ASSERT_NE(most.pixels, nullptr);
  EXPECT_EQ(most.pixels->Width(), 64);
  EXPECT_LE(largest.reads, 8);
}

// The reads follow the thumbnail: a 3000 x 2000 picture shown in 50 x 33
// reads a small part of it, and a row 3,000,000 pixels wide is not read whole.
TEST(ThumbnailThreads, ReadsOnlyTheSampledRowsAndColumns) {
  for (const auto& [width, height] : {std::pair{3000, 2000}, std::pair{3000000, 3}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    BmpFields f;
    f.width = width;
    f.height = height;
    f.pixels.resize(std::size_t(width) * 3 * std::size_t(height));
    for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = std::uint8_t(i * 7 + i / 999);
    const Bytes bytes = BuildBmp(f);
    ScriptedSource source(bytes);
    const BmpThumbnail thumbnail = ReadBmpThumbnail(source, 50, kGoOn);
    ASSERT_NE(thumbnail.pixels, nullptr);
    EXPECT_LT(source.bytes_read, bytes.size() / 10);
    EXPECT_EQ(Rows(*thumbnail.pixels), Downsampled(*DecodeBmp(bytes), 50));
  }
}

// A run-length stream that never reaches the sampled rows: decoding stops at
// the bound and gives only the size, after reading no more than the bound.
TEST(ThumbnailTest, RunLengthPastTheWorkBoundGivesOnlyTheSize) {
  BmpFields f;
  f.width = 10;
  f.height = 2;
  f.bit_count = 8;
  f.compression = bmp::kBiRle8;
  f.palette = {0xFF0000};
  f.colors_used = 1;
  RepeatingSource source(BuildBmp(f), {0, 2, 0, 0}, std::uint64_t(1) << 30);  // deltas of 0, 0
  const BmpThumbnail thumbnail = ReadBmpThumbnail(source, 64, kGoOn);
  EXPECT_EQ(thumbnail.size.width, 10);
  EXPECT_EQ(thumbnail.pixels, nullptr);
  EXPECT_LE(source.bytes_read, kThumbnailRleBytes + (std::uint64_t(1) << 20));
}

TEST(ThumbnailTest, CancelledBeforeOrDuringGivesTheSizeOnly) {
  const TestPicture p = Pattern(300, 200);
  for (const auto& [name, fields] :
       {std::pair{"24-bit", bmp::EncodeDirect(p, 24)}, std::pair{"RLE8", bmp::EncodeRle(p, 8)}}) {
    SCOPED_TRACE(name);
    for (const int cancel_at : {0, 2}) {  // after the headers; at the first pixel read
      ScriptedSource source(BuildBmp(fields));
      std::atomic<bool> cancelled{false};
      // Set from "another thread" at a read: the reader sees it between rows.
      source.before_read = [&](int read) {
        if (read >= cancel_at + 2) cancelled = true;
      };
      const BmpThumbnail thumbnail = ReadBmpThumbnail(source, 100, cancelled);
      EXPECT_EQ(thumbnail.size.width, 300);
      EXPECT_EQ(thumbnail.pixels, nullptr);
    }
  }
}

// A file cut short between its headers and its pixels, as another program
// truncating it while the thumbnail reads: black where the data went.
TEST(ThumbnailTest, AFileCutWhileReadIsBlackWhereTheDataWent) {
  const TestPicture p = Pattern(40, 30);
  for (const auto& [name, fields] :
       {std::pair{"8-bit", bmp::EncodeIndexed(p, 8)}, std::pair{"RLE4", bmp::EncodeRle(p, 4)}}) {
    SCOPED_TRACE(name);
    const Bytes bytes = BuildBmp(fields);
    const std::size_t pixel_offset = bytes[10] | bytes[11] << 8;
    const std::size_t cut = pixel_offset + (bytes.size() - pixel_offset) / 2;
    ScriptedSource source(bytes);
    bool cut_done = false;
    source.before_read = [&](int) {
      // The first read at or past the pixels finds the file cut.
      if (!cut_done && source.bytes_read >= pixel_offset - 14) {
        source.CutAt(cut);
        cut_done = true;
      }
    };
    const BmpThumbnail thumbnail = ReadBmpThumbnail(source, 16, kGoOn);
    ASSERT_TRUE(cut_done);
    ASSERT_NE(thumbnail.pixels, nullptr);
    EXPECT_EQ(
        Rows(*thumbnail.pixels),
        Downsampled(*DecodeBmp(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut))), 16));
  }
}

class ThumbnailFileTest : public testing::Test {
 protected:
  TempDir dir_{"thumbnail"};
};

TEST_F(ThumbnailFileTest, ReadsSizeAndThumbnailFromAPath) {
  const TestPicture p = Pattern(120, 80);
  const std::string path = dir_ / "picture.bmp";
  bmp::WriteFile(path, BuildBmp(bmp::EncodeIndexed(Pattern(120, 80), 4)));
  EXPECT_EQ(ReadBmpSize(path).width, 120);
  EXPECT_EQ(ReadBmpSize(path).height, 80);
  const BmpThumbnail thumbnail = ReadBmpThumbnail(path, 30, kGoOn);
  ASSERT_NE(thumbnail.pixels, nullptr);
  EXPECT_EQ(thumbnail.pixels->Width(), 30);
  EXPECT_EQ(thumbnail.pixels->Height(), 20);

  const std::string empty = dir_ / "empty.bmp", text = dir_ / "notes.bmp";
  bmp::WriteFile(empty, Bytes{});
  bmp::WriteFile(text, Bytes(40, 'x'));
  EXPECT_EQ(ReadBmpSize(empty).width, 0);
  EXPECT_EQ(ReadBmpThumbnail(empty, 30, kGoOn).pixels, nullptr);
  EXPECT_THROW(ReadBmpSize(text), EInvalidGraphic);
  EXPECT_THROW(ReadBmpThumbnail(dir_ / "missing.bmp", 30, kGoOn), EFOpenError);
}

// An embedded JPEG whose header announces 11337744 x 1073741832, past any
// machine's memory; found by fuzzing the thumbnail reader. As
// base64: Qk1PAgAACAAoADYIAAAoAAAAEACtAAgAAEABAAAABAAAABkCABBKRkZJAAEBAAABAAAYAAAAACk//9k=
const Bytes kJpegPastAnyMemory = {
    0x42, 0x4D, 0x4F, 0x02, 0x00, 0x00, 0x08, 0x00, 0x28, 0x00, 0x36, 0x08, 0x00, 0x00, 0x28,
    0x00, 0x00, 0x00, 0x10, 0x00, 0xAD, 0x00, 0x08, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00,
    0x04, 0x00, 0x00, 0x00, 0x19, 0x02, 0x00, 0x10, 0x4A, 0x46, 0x46, 0x49, 0x00, 0x01, 0x01,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x29, 0x3F, 0xFF, 0xD9};

// A PNG stream's header announcing `side` x `side`, under a header of that size.
Bytes PngAnnouncing(int side) {
  BmpFields f;
  f.width = f.height = side;
  f.bit_count = 0;
  f.compression = bmp::kBiPng;
  f.pixels = bmp::PngHeaderOnly(std::uint32_t(side), std::uint32_t(side));
  return BuildBmp(f);
}

struct OutcomeCase {
  const char* name;
  Bytes bytes;
  bool cancelled;
  ThumbnailOutcome outcome;
  int width, height;
};

// The outcomes the thumbnail reader gives without throwing, and the size
// line that comes with each; pixels come with kPicture alone.
TEST(ThumbnailTest, GivesTheDocumentedOutcomeAndTheSize) {
  const OutcomeCase cases[] = {
      {"empty file", {}, false, ThumbnailOutcome::kSizeOnly, 0, 0},
      {"24-bit rows", BuildBmp(bmp::EncodeDirect(Pattern(30, 20), 24)), false,
       ThumbnailOutcome::kPicture, 30, 20},
      {"24-bit rows, cancelled", BuildBmp(bmp::EncodeDirect(Pattern(30, 20), 24)), true,
       ThumbnailOutcome::kCancelled, 30, 20},
      {"RLE8, cancelled", BuildBmp(bmp::EncodeRle(Pattern(30, 20), 8)), true,
       ThumbnailOutcome::kCancelled, 30, 20},
      {"PNG", BuildBmp(bmp::EmbedPng(Pattern(30, 20))), false, ThumbnailOutcome::kPicture, 30, 20},
      {"PNG past the decode bound", PngAnnouncing(8000), false, ThumbnailOutcome::kSizeOnly, 8000,
       8000},
      {"JPEG past any memory (fuzz find)", kJpegPastAnyMemory, false, ThumbnailOutcome::kSizeOnly,
       11337744, 1073741832},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.bytes);
    const std::atomic<bool> cancelled{c.cancelled};
    const BmpThumbnail thumbnail = ReadBmpThumbnail(source, 64, cancelled);
    EXPECT_EQ(thumbnail.outcome, c.outcome);
    EXPECT_EQ(thumbnail.size.width, c.width);
    EXPECT_EQ(thumbnail.size.height, c.height);
    EXPECT_EQ(thumbnail.pixels != nullptr, c.outcome == ThumbnailOutcome::kPicture);
  }
}

// Loading the same file is refused by the budget (36 PB of pixels): the
// thumbnail's size line is not a way round it.
TEST(ThumbnailTest, TheFuzzFindIsPastTheBudgetToLoad) {
  try {
    DecodeBmp(kJpegPastAnyMemory);
    ADD_FAILURE() << "decoded";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Reason(), ErrorReason::kOverBudget);
  }
}

}  // namespace
