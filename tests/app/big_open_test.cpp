// A picture past the 2 GiB one bitmap could once hold, opened through the
// program's own command: 23200 x 23200 (538 MP, its 32-bit result view just
// over 2^31 bytes) from a 5 MB RLE8 file. The open holds 15 bytes a pixel
// (8.1 GB), so this suite is built on its own (big_tests, label "big"), runs
// alone, and skips where the budget says the machine cannot hold it now.
#include <QApplication>
#include <cstdint>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "ui/base/qt_glue.h"

namespace {

constexpr int kSide = 23200;
constexpr int kRun = 200;  // pixels a run: 116 runs a row

// Each run of 200 pixels takes its own entry: neighbouring blocks of rows and
// columns differ, so a row or a column out of place shows.
std::uint8_t IndexAt(int x, int y) { return std::uint8_t(x / kRun * 5 + y / kRun * 11); }

// Entry i as 0x00RRGGBB: red, green and blue all differ, so a channel out
// of place changes the level.
std::uint32_t EntryColour(int i) {
  return std::uint32_t(i) << 16 | std::uint32_t(i * 7 & 0xFF) << 8 | std::uint32_t(255 - i);
}

// A pixel of a bitmap in either format, as 0x00RRGGBB.
std::uint32_t RgbAt(const TBitmap& bitmap, int x, int y) {
  const int bytes = BytesPerPixel(bitmap.PixelFormat());
  const std::uint8_t* px = bitmap.ScanLine(y) + std::size_t(x) * std::size_t(bytes);
  return std::uint32_t(px[2]) << 16 | std::uint32_t(px[1]) << 8 | px[0];
}

// The suite starts the program's threads (the conversion's second one) but
// stays out of the ThreadSanitizer build: that build could not hold it.
using BigOpenThreads = ProgramTest;

TEST_F(BigOpenThreads, APictureOverTheOldCapOpensWithItsPixelsAndLevels) {
  std::vector<std::uint32_t> palette;
  for (int i = 0; i < 256; ++i) palette.push_back(EntryColour(i));
  const std::string path =
      Fixture("big.bmp", bmp::BuildBmp(bmp::Rle8Runs(kSide, kSide, palette, kRun, IndexAt)));
  TakeLargestWrap();
  Open(path);
  if (!dialogs_->messages.empty() &&
      dialogs_->messages[0].find(": Not enough memory for a picture of") != std::string::npos)
    GTEST_SKIP() << "the budget says this machine cannot hold the open now: "
                 << dialogs_->messages[0];
  ASSERT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];

  ASSERT_EQ(PictureWidth, kSide);
  ASSERT_EQ(PictureHeight, kSide);
  const TBitmap* result = Form1->Image2->Picture()->Graphic();
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->Width(), kSide);
  ASSERT_EQ(result->Height(), kSide);
  ASSERT_EQ(IntensityPlane.size(), std::size_t(kSide) * std::size_t(kSide));
  const int last = kSide - 1, middle = kSide / 2;
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{last, 0}, std::pair{0, last},
                             std::pair{last, last}, std::pair{middle, middle}}) {
    SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
    const std::uint32_t rgb = EntryColour(IndexAt(x, y));
    const int level = Level(rgb);
    EXPECT_EQ(RgbAt(*SourceBitmap, x, y), rgb);
    EXPECT_EQ(IntensityPlane[std::size_t(y) * std::size_t(kSide) + std::size_t(x)], double(level));
    EXPECT_EQ(RgbAt(*result, x, y), std::uint32_t(level) * 0x010101u);
  }
  // Painting it handed Qt no more than the window shows.
  QApplication::processEvents();
  EXPECT_LT(TakeLargestWrap(), std::int64_t(kSide) * 100);
}

}  // namespace
