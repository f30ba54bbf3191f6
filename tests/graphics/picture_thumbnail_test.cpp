// The open dialog's preview and the open by content of every format: a BMP
// through the BMP thumbnail reader, any other format decoded under the
// preview's own small budget and averaged down to the pane.
#include "graphics/picture_thumbnail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/bmp_reader.h"
#include "graphics/exceptions.h"
#include "graphics/picture_file.h"
#include "graphics/picture_formats.h"
#include "support/bmp_rare.h"
#include "support/bmp_writer.h"
#include "support/temp_dir.h"
#include "support/test_sources.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The cancel flag for calls that are to run to their end; being const it cannot be raised, and
// tests that cancel declare their own.
const std::atomic<bool> kGoOn{false};

std::string Write(const TempDir& dir, const std::string& name, const Bytes& bytes) {
  const std::string path = dir / name;
  bmp::WriteFile(path, bytes);
  return path;
}

// Searches the table itself, so that a test for a format can skip when no row has its id.
bool Reads(PictureFormatId id) {
  for (const PictureFormat& format : PictureFormats())
    if (format.id == id) return true;
  return false;
}

// A pf24bit picture whose pixel (x, y) is (x, y, x + y) as B, G, R.
BitmapHandle Ramp(int width, int height, TPixelFormat format = pf24bit) {
  auto picture = std::make_unique<PixelBuffer>(width, height, format);
  // The step is 3 or 4 bytes, so one loop fills both formats; a fourth byte is left as the buffer
  // was made.
  const int step = BytesPerPixel(format);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = picture->Row(y) + x * step;
      // The casts wrap at 256: row 299 of the tallest case is stored as 43. The test's own sums
      // mask with 0xFF to match.
      p[0] = std::uint8_t(x);
      p[1] = std::uint8_t(y);
      p[2] = std::uint8_t(x + y);
    }
  return picture;
}

TEST(PictureThumbnailTest, EachPixelIsTheRoundedMeanOfThePixelsItCovers) {
  struct Case {
    int width, height, max_side;
    int thumb_width, thumb_height;
  };
  // The longer side shrinks to max_side and the other in proportion, rounded down: 7 x 5 in 3
  // gives a height of 5 * 3 / 7 = 2. For 1 x 300 in 100 that would give a width of 0, which is
  // raised to 1.
  const Case cases[] = {
      {8, 4, 4, 4, 2},    // 2 x 2 each
      {9, 3, 3, 3, 1},    // 3 x 3 each
      {7, 5, 3, 3, 2},    // uneven: 2, 2, 3 columns; 2, 3 rows
      {5, 5, 200, 5, 5},  // fits: the picture itself
      {1, 300, 100, 1, 100} /* a side of one stays one */,
  };
  // Both source formats must give the same 32-bit result, so the expected values below do not
  // depend on the format.
  for (const TPixelFormat format : {pf24bit, pf32bit})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " in " +
                   std::to_string(c.max_side) + (format == pf24bit ? ", 24" : ", 32"));
      const BitmapHandle picture = Ramp(c.width, c.height, format);
      const BitmapHandle thumb = ShrinkToThumbnail(*picture, c.max_side, kGoOn);
      ASSERT_NE(thumb, nullptr);
      ASSERT_EQ(thumb->Width(), c.thumb_width);
      ASSERT_EQ(thumb->Height(), c.thumb_height);
      EXPECT_EQ(thumb->Format(), pf32bit);
      for (int j = 0; j < c.thumb_height; ++j)
        for (int i = 0; i < c.thumb_width; ++i) {
          // A box ends where the next begins, so each source pixel counts exactly once. For 7
          // columns into 3 the edges are 0, 2, 4 and 7, and the last box takes the extra column.
          const int x0 = i * c.width / c.thumb_width, x1 = (i + 1) * c.width / c.thumb_width;
          const int y0 = j * c.height / c.thumb_height, y1 = (j + 1) * c.height / c.thumb_height;
          int sums[3] = {0, 0, 0};
          for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
              sums[0] += x & 0xFF;
              sums[1] += y & 0xFF;
              sums[2] += (x + y) & 0xFF;
            }
          // Half the count is added before the division to round to nearest: the first box of 8 x
          // 4 in 4 has blue values 0, 1, 0, 1, sum 2, so (2 + 2) / 4 = 1, where plain division
          // would give 0.
          const int count = (x1 - x0) * (y1 - y0);
          const std::uint8_t* got = thumb->Row(j) + 4 * i;
          for (int k = 0; k < 3; ++k)
            EXPECT_EQ(got[k], (sums[k] + count / 2) / count) << i << "," << j;
          // The alpha byte is opaque whether or not the source had a fourth byte.
          EXPECT_EQ(got[3], 0xFF);
        }
    }
  std::atomic<bool> cancelled{true};
  // The flag is already up, and a picture that needs shrinking then gives null instead of a partly
  // filled thumbnail.
  EXPECT_EQ(ShrinkToThumbnail(*Ramp(400, 300), 200, cancelled), nullptr);
}

TEST(PictureThumbnailTest, ABmpIsTheBmpThumbnailReadersAndItsSizeComesFromItsHeaders) {
  const bmp::TestPicture picture{300, 90, std::vector<std::uint32_t>(300 * 90, 0x123456)};
  TempDir dir{"picture_thumbnail"};
  const std::string path = Write(dir, "a.bmp", bmp::Bmp24(300, 90, picture.rgb));
  const std::optional<BmpSize> size = ReadPictureSize(path);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 300);
  EXPECT_EQ(size->height, 90);
  // The same path, side and flag go to both readers, so a BMP opened by content must match the BMP
  // reader's thumbnail byte for byte.
  const BmpThumbnail by_content = ReadPictureThumbnail(path, 200, kGoOn);
  const BmpThumbnail by_bmp = ReadBmpThumbnail(path, 200, kGoOn);
  ASSERT_NE(by_content.pixels, nullptr);
  EXPECT_EQ(by_content.outcome, ThumbnailOutcome::kPicture);
  EXPECT_EQ(by_content.pixels->Width(), by_bmp.pixels->Width());
  EXPECT_EQ(by_content.pixels->Height(), by_bmp.pixels->Height());
  EXPECT_EQ(0,
            std::memcmp(by_content.pixels->Data(), by_bmp.pixels->Data(), by_bmp.pixels->Size()));

  // No format: the reason by content, from either reader.
  const std::string text = Write(dir, "a.txt", Bytes{'n', 'o', ' ', 'p', 'i', 'c'});
  // A file of no known format throws from both readers; ReadPictureSize keeps its empty result for
  // a known format whose size needs a decode, as the PNG test below shows.
  for (int reader = 0; reader < 2; ++reader) {
    try {
      if (reader == 0)
        ReadPictureSize(text);
      else
        ReadPictureThumbnail(text, 200, kGoOn);
      ADD_FAILURE() << "read a text file";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Reason(), ErrorReason::kNotAPicture);
    }
  }
}

// A format of the tests' own, read as decoders read: 8 bytes of width and
// height, the budget weighed, then one source byte a row, the row's blue.
DecodedPicture DecodeTestFormat(ByteSource& source, const LoadBudget& budget) {
  const Bytes head = source.ReadExactly(0, 8);
  // Low byte first. Each byte is widened before its shift, since a byte of 128 or more shifted by
  // 24 as an int would reach the sign bit.
  const auto u32 = [&](int at) {
    return std::uint32_t(head[at]) | std::uint32_t(head[at + 1]) << 8 |
           std::uint32_t(head[at + 2]) << 16 | std::uint32_t(head[at + 3]) << 24;
  };
  const std::int64_t width = u32(0), height = u32(4);
  // Weighed before the buffer is made, so a header announcing a giant is refused without
  // allocating for it.
  budget.Check(width, height, 0);
  DecodedPicture picture;
  picture.stored_width = width;
  picture.stored_height = height;
  picture.pixels = std::make_unique<PixelBuffer>(int(width), int(height), pf24bit);
  for (int y = 0; y < height; ++y) {
    std::uint8_t blue = 0;
    // One read a row, so the count of reads tells how far the decode got. A read that gives
    // nothing fails here, whether the file is cut short or a cancel makes it read as ended.
    if (source.ReadAt(8 + std::uint64_t(y), {&blue, 1}) != 1) Fail(ErrorReason::kStreamRead);
    for (int x = 0; x < width; ++x) picture.pixels->Row(y)[3 * x] = blue;
  }
  return picture;
}
// Handed straight to DecodedThumbnail, so it needs no row in the table; its id is borrowed from
// PNG and its matcher accepts any content.
constexpr PictureFormat kTestFormat{PictureFormatId::kPng,
                                    "TEST",
                                    "*.test",
                                    [](std::span<const std::uint8_t>) { return true; },
                                    DecodeTestFormat,
                                    "image/x-test;"};

// The number of rows is given apart from the height, so a file can announce more rows than it
// holds: 30 announced and 10 present, or 8000 and none.
Bytes TestFile(std::uint32_t width, std::uint32_t height, int rows) {
  Bytes file;
  for (const std::uint32_t v : {width, height})
    for (int i = 0; i < 4; ++i) file.push_back(std::uint8_t(v >> (8 * i)));
  for (int y = 0; y < rows; ++y) file.push_back(std::uint8_t(2 * y));
  return file;
}

TEST(PictureThumbnailTest, AnotherFormatIsDecodedUnderThePreviewsBudgetThenAveragedDown) {
  // 400 x 100: 200 x 50, each pixel the mean of 2 x 2, rows 2j and 2j + 1.
  ScriptedSource source(TestFile(400, 100, 100));
  const BmpThumbnail thumbnail = DecodedThumbnail(kTestFormat, source, 200, kGoOn);
  ASSERT_EQ(thumbnail.outcome, ThumbnailOutcome::kPicture);
  EXPECT_EQ(thumbnail.size.width, 400);
  EXPECT_EQ(thumbnail.size.height, 100);
  ASSERT_NE(thumbnail.pixels, nullptr);
  ASSERT_EQ(thumbnail.pixels->Width(), 200);
  ASSERT_EQ(thumbnail.pixels->Height(), 50);
  // Column 7 stands for all, as a row has one blue throughout. Rows 2j and 2j + 1 hold 4j and 4j +
  // 2, whose mean is 4j + 1: for j = 49, 196 and 198 give 197. The + 1 is the rounding term and
  // changes nothing here.
  for (int j = 0; j < 50; ++j)
    EXPECT_EQ(thumbnail.pixels->Row(j)[4 * 7], (4 * j + 4 * j + 2 + 1) / 2);

  // A header past the preview's budget (8000 x 8000 x 3 bytes > 128 MB) is
  // refused before the picture is made: too large to preview, no size said.
  ScriptedSource giant(TestFile(8000, 8000, 0));
  // The source holds no rows at all, so a decode that got past the budget would end in a read
  // error and not in kSizeOnly.
  const BmpThumbnail refused = DecodedThumbnail(kTestFormat, giant, 200, kGoOn);
  EXPECT_EQ(refused.outcome, ThumbnailOutcome::kSizeOnly);
  EXPECT_EQ(refused.pixels, nullptr);
  EXPECT_EQ(refused.size.width, 0);
  EXPECT_EQ(refused.size.height, 0);

  // Cut short: the decoder's reason.
  ScriptedSource cut(TestFile(40, 30, 10));
  // Row 10 would be at offset 18, just where the file ends. Unlike a budget refusal, which becomes
  // an outcome, this failure reaches the caller as an exception.
  EXPECT_THROW(DecodedThumbnail(kTestFormat, cut, 200, kGoOn), EReadError);
}

TEST(PictureThumbnailTest, ACancelMidwayEndsTheFileForTheDecoderAndGivesCancelled) {
  std::atomic<bool> cancelled{false};
  ScriptedSource source(TestFile(64, 1000, 1000));
  // The selection moves on while row 10 is read: from then on the file reads
  // as ended, and the decoder stops there.
  source.before_read = [&](int reads) {
    // Raised from the source's own hook, so the moment is fixed by the count of reads and not by
    // timing.
    if (reads == 10) cancelled = true;
  };
  const BmpThumbnail thumbnail = DecodedThumbnail(kTestFormat, source, 200, cancelled);
  // The decoder fails just as it does on a file cut short, but with the flag up the result must be
  // kCancelled and no exception.
  EXPECT_EQ(thumbnail.outcome, ThumbnailOutcome::kCancelled);
  EXPECT_EQ(thumbnail.pixels, nullptr);
  // The 8 header bytes and at most 10 rows of one byte each, out of the 1008 in the file.
  EXPECT_LE(source.bytes_read, 8u + 10u) << "nothing read after the cancel";

  std::atomic<bool> before{true};
  ScriptedSource untouched(TestFile(4, 4, 4));
  EXPECT_EQ(DecodedThumbnail(kTestFormat, untouched, 200, before).outcome,
            ThumbnailOutcome::kCancelled);
  // A cancel that comes before the start must be noticed before the first read, not after the
  // header.
  EXPECT_EQ(untouched.reads, 0);
}

// Once the PNG decoder is in the table: its thumbnail is its decode averaged
// down, its size comes with it, and a header announcing a giant is refused
// by the preview's budget, not decoded.
TEST(PictureThumbnailTest, APngIsDecodedUnderThePreviewsBudgetAndAveragedDown) {
  if (!Reads(PictureFormatId::kPng)) GTEST_SKIP() << "no PNG decoder in this build's table";
  bmp::TestPicture picture{400, 100, {}};
  // The colours meet at column 200, an edge between 2 x 2 boxes, so no thumbnail pixel mixes the
  // two and the expected values are exact.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 400; ++x) picture.rgb.push_back(x < 200 ? 0x204060 : 0xC0A080);
  TempDir dir{"picture_thumbnail"};
  const std::string path = Write(dir, "a.png", bmp::PngStream(picture));
  // An empty result, not an exception: the format is known, but its size comes only with the
  // thumbnail.
  EXPECT_FALSE(ReadPictureSize(path)) << "the size needs the decode";
  const BmpThumbnail thumbnail = ReadPictureThumbnail(path, 200, kGoOn);
  ASSERT_EQ(thumbnail.outcome, ThumbnailOutcome::kPicture);
  EXPECT_EQ(thumbnail.size.width, 400);
  EXPECT_EQ(thumbnail.size.height, 100);
  ASSERT_NE(thumbnail.pixels, nullptr);
  EXPECT_EQ(thumbnail.pixels->Width(), 200);
  EXPECT_EQ(thumbnail.pixels->Height(), 50);
  // The first and last pixels of a row, 4 bytes each, one from either half. Bytes run blue, green,
  // red, so 0x204060 reads 60, 40, 20.
  const std::uint8_t* left = thumbnail.pixels->Row(10);
  const std::uint8_t* right = thumbnail.pixels->Row(10) + 4 * 199;
  EXPECT_EQ((std::vector<int>{left[0], left[1], left[2]}), (std::vector<int>{0x60, 0x40, 0x20}));
  EXPECT_EQ((std::vector<int>{right[0], right[1], right[2]}), (std::vector<int>{0x80, 0xA0, 0xC0}));

  // At 3 bytes a pixel this header announces 120 billion bytes, far past the preview's budget.
  const std::string giant = Write(dir, "giant.png", bmp::PngHeaderOnly(200000, 200000));
  const BmpThumbnail refused = ReadPictureThumbnail(giant, 200, kGoOn);
  EXPECT_EQ(refused.outcome, ThumbnailOutcome::kSizeOnly);
  EXPECT_EQ(refused.pixels, nullptr);
  EXPECT_EQ(refused.size.width, 0) << "too large to preview: no size said";

  std::atomic<bool> cancelled{true};
  EXPECT_EQ(ReadPictureThumbnail(path, 200, cancelled).outcome, ThumbnailOutcome::kCancelled);
}

TEST(PictureFileTest, DecodesByContentNamingTheFileWhereTheReasonSays) {
  TempDir dir{"picture_thumbnail"};
  const bmp::TestPicture picture{3, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0, 0xFFFFFF}};
  const Bytes file = bmp::Bmp24(3, 2, picture.rgb);
  const std::string path = Write(dir, "named.png", file);  // the name does not count
  const PictureFile opened = DecodePictureFile(path, LoadBudget{{}, std::uint64_t(1) << 30});
  EXPECT_EQ(opened.file_bytes, file.size());
  EXPECT_EQ(opened.picture.format, PictureFormatId::kBmp);
  ASSERT_NE(opened.picture.pixels, nullptr);
  EXPECT_EQ(opened.picture.pixels->Width(), 3);

  struct Case {
    std::string path;
    std::string message;
  };
  // The reverse of the case above: a picture's name on content that is none, which must be
  // refused.
  const std::string text = Write(dir, "text.bmp", Bytes{'x', 'y', 'z'});
  const std::string missing = dir / "missing.bmp";
  // Not enough memory names the file too.
  const std::string big = Write(dir, "big.bmp", bmp::Bmp24(3, 2, picture.rgb));
  // The path appears once in each message: put in front with a colon where the content is at
  // fault, and inside the text where the file cannot be opened.
  const Case cases[] = {
      {text, text + ": The file is not a picture in any format the program reads"},
      {missing, "Cannot open file " + missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      DecodePictureFile(c.path, LoadBudget{{}, std::uint64_t(1) << 30});
      ADD_FAILURE() << "opened";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  try {
    // Ten bytes cannot hold even six pixels of 3 bytes, so the budget refuses a file that is
    // otherwise valid.
    DecodePictureFile(big, LoadBudget{{}, 10});
    ADD_FAILURE() << "opened past the budget";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Reason(), ErrorReason::kOverBudget);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with the path and leaves the rest of its wording open.
    EXPECT_EQ(e.Message().rfind(big + ": ", 0), 0u) << e.Message();
  }
}

}  // namespace
