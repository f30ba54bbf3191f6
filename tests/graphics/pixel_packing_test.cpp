// The one place where pixels are packed: both formats, to and from TColor.
#include "graphics/pixel_packing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr TColor kColour = RGBColor(0x11, 0x22, 0x33);  // 0x00332211

TEST(PixelPacking, ColoursBecomeBgrOrBgrxBytesAndBack) {
  std::uint8_t bgrx[5] = {0, 0, 0, 0, 0xA5};
  StoreBgrx(bgrx, kColour);
  EXPECT_EQ(std::vector<int>(bgrx, bgrx + 5), (std::vector<int>{0x33, 0x22, 0x11, 0xFF, 0xA5}));
  EXPECT_EQ(LoadBgr(bgrx), kColour);

  std::uint8_t bgr[4] = {0, 0, 0, 0xA5};
  StoreBgr(bgr, kColour);
  EXPECT_EQ(std::vector<int>(bgr, bgr + 4), (std::vector<int>{0x33, 0x22, 0x11, 0xA5}));
  EXPECT_EQ(LoadBgr(bgr), kColour);

  // The high byte of a colour is not a component and never reaches X.
  StoreBgrx(bgrx, 0x7F000000u | kColour);
  EXPECT_EQ(bgrx[3], kBgrxX);
  EXPECT_EQ(BgrxWord(clWhite), 0xFFFFFFFFu);
  EXPECT_EQ(BgrxWord(clBlack), 0xFF000000u);
}

// Gray pixels: the level in B, G and R, X set; nothing past the pixel.
TEST(PixelPacking, GrayLevelsBecomeThreeEqualChannels) {
  for (const std::uint32_t level : {0u, 1u, 0x7Fu, 0x80u, 0xFEu, 0xFFu}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(GrayBgrxWord(level),
              BgrxWord(RGBColor(std::uint8_t(level), std::uint8_t(level), std::uint8_t(level))));
    std::uint8_t bgrx[5] = {1, 2, 3, 4, 0xA5};
    StoreGrayBgrx(bgrx, level);
    EXPECT_EQ(std::vector<int>(bgrx, bgrx + 5),
              (std::vector<int>{int(level), int(level), int(level), 0xFF, 0xA5}));
    std::uint8_t bgr[4] = {1, 2, 3, 0xA5};
    StoreGrayBgr(bgr, std::uint8_t(level));
    EXPECT_EQ(std::vector<int>(bgr, bgr + 4),
              (std::vector<int>{int(level), int(level), int(level), 0xA5}));
  }
}

// A pixel from its channels, or from the low bytes of a word whose high
// byte is not a colour.
TEST(PixelPacking, ChannelsAndLowBytesBecomeBgrx) {
  std::uint8_t bgrx[5] = {0, 0, 0, 0, 0xA5};
  StoreBgrxChannels(bgrx, 0x33, 0x22, 0x11);
  EXPECT_EQ(std::vector<int>(bgrx, bgrx + 5), (std::vector<int>{0x33, 0x22, 0x11, 0xFF, 0xA5}));
  EXPECT_EQ(LoadBgr(bgrx), kColour);
  EXPECT_EQ(BgrxWordOfBgr(0x00112233u), BgrxWord(kColour));
  EXPECT_EQ(BgrxWordOfBgr(0x5A112233u), BgrxWord(kColour));
}

struct RowCase {
  const char* name;
  void (*convert)(const std::uint8_t*, std::uint8_t*, std::size_t);
  int in_bytes, out_bytes;
};

// Three pixels, each B,G,R distinct, X in the source deliberately not 0xFF;
// the byte after the row must stay as it was.
TEST(PixelPacking, RowConversionsKeepEachColourAndSetX) {
  const RowCase cases[] = {
      {"B,G,R to B,G,R,X", BgrRowToBgrx, 3, 4},
      {"B,G,R,X to B,G,R", BgrxRowToBgr, 4, 3},
      {"B,G,R,X to B,G,R,X", BgrxRowToBgrx, 4, 4},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> src;
    for (int x = 0; x < 3; ++x) {
      for (int i = 0; i < 3; ++i) src.push_back(std::uint8_t(10 * x + i + 1));
      if (c.in_bytes == 4) src.push_back(std::uint8_t(x));  // X = 0, 1, 2
    }
    std::vector<std::uint8_t> dst(std::size_t(3 * c.out_bytes + 1), 0xA5);
    c.convert(src.data(), dst.data(), 3);
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(LoadBgr(dst.data() + x * c.out_bytes), LoadBgr(src.data() + x * c.in_bytes)) << x;
      if (c.out_bytes == 4) {
        EXPECT_EQ(dst[std::size_t(4 * x + 3)], kBgrxX) << x;
      }
    }
    EXPECT_EQ(dst.back(), 0xA5) << "wrote past the row";
  }
}

TEST(PixelPacking, FillsWriteCountPixelsAndNoMore) {
  std::vector<std::uint8_t> bgrx(4 * 3 + 1, 0xA5), bgr(3 * 3 + 1, 0xA5);
  FillBgrxRow(bgrx.data(), 3, kColour);
  FillBgrRow(bgr.data(), 3, kColour);
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(LoadBgr(bgrx.data() + 4 * x), kColour);
    EXPECT_EQ(bgrx[std::size_t(4 * x + 3)], kBgrxX);
    EXPECT_EQ(LoadBgr(bgr.data() + 3 * x), kColour);
  }
  EXPECT_EQ(bgrx.back(), 0xA5);
  EXPECT_EQ(bgr.back(), 0xA5);
}

}  // namespace
