// The one table of gray formats: a save's name picks its row by the suffix in
// any case (PNG otherwise), copies and drags offer PNG, the filter lists
// every row in order, and each row's writer and size bound are its own.
#include "graphics/gray_formats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "graphics/gray_bmp_writer.h"
#include "graphics/parallel_rows.h"

namespace {

TEST(GrayFormatsTest, TheNamesSuffixPicksTheFormatPngOtherwise) {
  struct Case {
    const char* name;
    const char* format;
  };
  const Case cases[] = {
      {"/a/b.png", "PNG"},  {"b.PNG", "PNG"},         {"b.bmp", "BMP"},     {"/x/B.Bmp", "BMP"},
      {"no-suffix", "PNG"}, {"bmp", "PNG"},           {"a.bmp.png", "PNG"}, {"a.png.bmp", "BMP"},
      {"", "PNG"},          {"/folder.bmp/x", "PNG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GrayFormatFor(c.name).name, c.format);
  }
  EXPECT_EQ(OfferedGrayFormat().name, "PNG");
  EXPECT_EQ(&GrayFormats()[0], &OfferedGrayFormat()) << "PNG first: the save's default";
  EXPECT_EQ(GraySaveFilter(), "PNG image (*.png)|*.png|BMP image (*.bmp)|*.bmp");
}

TEST(GrayFormatsTest, EachRowWritesItsOwnFormatWithinItsBound) {
  std::vector<std::uint8_t> levels(7 * 5);
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = std::uint8_t(i * 37);
  for (const GrayFormat& format : GrayFormats()) {
    SCOPED_TRACE(std::string(format.name));
    std::vector<std::uint8_t> file;
    ASSERT_EQ(format.Write({levels.data(), 7, 1, 7, 5},
                           [&file](const std::uint8_t* data, std::size_t size) {
                             file.insert(file.end(), data, data + size);
                             return true;
                           }),
              WriteOutcome::kWritten);
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file[1], format.name == "PNG" ? 'P' : 'M');
    EXPECT_LE(file.size(), format.size_bound(7, 5));
  }
  EXPECT_EQ(GrayFormatFor("a.bmp").size_bound(7, 5), GrayBmpFileSize(7, 5));
  EXPECT_EQ(GrayFormatFor("a.png").threads, kPassThreads);
  EXPECT_EQ(GrayFormatFor("a.bmp").threads, 1) << "a copy of rows, bound by the disk";
}

}  // namespace
