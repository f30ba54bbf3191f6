// Copies share pixels until one of them writes; no write may show in another.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "graphics/bitmap.h"

namespace {

// Over the 5 x 3 picture the channels peak at (4, 2), which is RGBColor(69, 60, 45), so nothing
// overflows a byte and no pixel equals the clWhite that the writes use.
TColor Pattern(int x, int y) { return RGBColor(17 * x + 1, 29 * y + 2, 5 * x + 11 * y + 3); }

std::unique_ptr<TBitmap> Patterned(TPixelFormat format) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) bitmap->Canvas()->SetPixels(x, y, Pattern(x, y));
  return bitmap;
}

// Takes the whole block in one run from row 0, padding included, which relies on the rows lying
// one after another. The bitmap must have a row, since ScanLine(0) throws on an empty one.
std::vector<std::uint8_t> Memory(const TBitmap& bitmap) {
  const std::uint8_t* first = bitmap.ScanLine(0);
  return {first, first + bitmap.BytesPerLine() * std::size_t(bitmap.Height())};
}

struct Write {
  // Not only a label: the test below picks its extra checks by comparing this with "SetPixels", so
  // renaming that entry silently drops them.
  const char* name;
  std::function<void(TBitmap&)> apply;
};

const Write kWrites[] = {
    {"SetPixels", [](TBitmap& b) { b.Canvas()->SetPixels(4, 2, clWhite); }},
    {"a WritableScanLine", [](TBitmap& b) { b.WritableScanLine(1)[0] ^= 0xFF; }},
    {"FillRect", [](TBitmap& b) { b.Canvas()->FillRect(clWhite); }},
    {"FillRect then SetPixels",
     [](TBitmap& b) {
       // The fill may still be pending when the pixel is set, a path that neither write takes
       // alone.
       b.Canvas()->FillRect(clWhite);
       b.Canvas()->SetPixels(0, 0, clBlack);
     }},
    {"SetSize", [](TBitmap& b) { b.SetSize(2, 2); }},
    {"SetPixelFormat to the other format",
     [](TBitmap& b) { b.SetPixelFormat(b.PixelFormat() == pf24bit ? pf32bit : pf24bit); }},
    {"a released handle's data",
     [](TBitmap& b) {
       // The write goes through the handle after the bitmap has let go of it, so the block handed
       // out must not be one the other copies still read.
       BitmapHandle handle = b.ReleaseHandle();
       handle->Data()[0] ^= 0xFF;
     }},
};

class SharedPixels : public ::testing::TestWithParam<TPixelFormat> {};

// A -> B -> C: whichever of the three is written, the other two keep the picture.
TEST_P(SharedPixels, AWriteToOneCopyNeverShowsInAnother) {
  for (const Write& write : kWrites)
    for (int written = 0; written < 3; ++written) {
      SCOPED_TRACE(std::string(write.name) + " on copy " + std::to_string(written));
      // Each pair of write and copy starts from a fresh trio, because the write changes what is
      // shared.
      const auto original = Patterned(GetParam());
      const std::vector<std::uint8_t> expected = Memory(*original);
      TBitmap b, c;
      b.Assign(original.get());
      c.Assign(&b);
      TBitmap* copies[] = {original.get(), &b, &c};
      write.apply(*copies[written]);
      for (int i = 0; i < 3; ++i) {
        // The written copy may have another size or format by now, or be empty after the release,
        // where Memory would throw.
        if (i == written) continue;
        EXPECT_EQ(Memory(*copies[i]), expected) << "copy " << i;
        EXPECT_EQ(copies[i]->Canvas()->Pixels(4, 2), Pattern(4, 2)) << "copy " << i;
      }
      if (write.name == std::string("SetPixels")) {
        EXPECT_EQ(copies[written]->Canvas()->Pixels(4, 2), clWhite);
        // The neighbour still shows the pattern, so the written copy took the whole picture with
        // it, not just the new pixel.
        EXPECT_EQ(copies[written]->Canvas()->Pixels(3, 2), Pattern(3, 2));
      }
    }
}

// What the sharing is for: a copy that nobody writes costs no second block,
// and reading rows through ScanLine is not writing, on either copy.
TEST_P(SharedPixels, ACopyReadsTheSameMemoryUntilAWrite) {
  const auto original = Patterned(GetParam());
  TBitmap copy;
  copy.Assign(original.get());
  for (int y = 0; y < 3; ++y) {
    // These are addresses, not bytes: equal pointers prove that both bitmaps read one block.
    EXPECT_EQ(copy.ScanLine(y), original->ScanLine(y)) << y;
    EXPECT_EQ(copy.Canvas()->Pixels(1, y), Pattern(1, y)) << y;
  }
  EXPECT_EQ(std::as_const(copy).ScanLine(0), std::as_const(*original).ScanLine(0));
  copy.Canvas()->SetPixels(0, 0, clWhite);
  EXPECT_NE(std::as_const(copy).ScanLine(0), std::as_const(*original).ScanLine(0));
  EXPECT_EQ(original->Canvas()->Pixels(0, 0), Pattern(0, 0));
}

INSTANTIATE_TEST_SUITE_P(Formats, SharedPixels, ::testing::Values(pf24bit, pf32bit));

}  // namespace
