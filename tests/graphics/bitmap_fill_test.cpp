// FillRect defers its bytes until a row is reached; nothing may tell.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "graphics/bitmap.h"

namespace {

constexpr TColor kFill = 0x00C0B0A0;
constexpr TColor kInk = 0x00030201;

// Every byte of the pixel memory, read the way painting reads it: from row 0
// on by BytesPerLine.
std::vector<std::uint8_t> Memory(const TBitmap& bitmap) {
  if (bitmap.Empty()) return {};
  const std::uint8_t* first = bitmap.ScanLine(0);
  return {first, first + bitmap.BytesPerLine() * std::size_t(bitmap.Height())};
}

// The memory an eager fill of `width` x `height` then `ink` at the listed
// positions gives.
std::vector<std::uint8_t> Expected(int width, int height, TPixelFormat format,
                                   std::vector<std::pair<int, int>> inked) {
  TBitmap eager;
  eager.SetPixelFormat(format);
  eager.SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) eager.Canvas()->SetPixels(x, y, kFill);
  for (const auto& [x, y] : inked) eager.Canvas()->SetPixels(x, y, kInk);
  return Memory(eager);
}

struct Step {
  const char* name;
  std::function<void(TBitmap&)> after_fill;
  std::vector<std::pair<int, int>> inked;
};

class DeferredFill : public ::testing::TestWithParam<TPixelFormat> {};

// 5 x 4: odd width, so pf24bit rows have padding that must stay zero.
TEST_P(DeferredFill, LooksLikeAnEagerFillWhateverComesNext) {
  const TPixelFormat format = GetParam();
  const Step steps[] = {
      {"nothing", [](TBitmap&) {}, {}},
      {"a pixel in a middle row", [](TBitmap& b) { b.Canvas()->SetPixels(3, 2, kInk); }, {{3, 2}}},
      {"rows out of order",
       [](TBitmap& b) {
         b.Canvas()->SetPixels(4, 3, kInk);
         b.Canvas()->SetPixels(0, 1, kInk);
       },
       {{4, 3}, {0, 1}}},
      {"a pixel outside", [](TBitmap& b) { b.Canvas()->SetPixels(1, 4, kInk); }, {}},
      {"a middle row's ScanLine", [](TBitmap& b) { b.ScanLine(2); }, {}},
      {"a middle row's WritableScanLine", [](TBitmap& b) { b.WritableScanLine(2)[0] ^= 0; }, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(5, 4);
    bitmap.Canvas()->FillRect(kFill);
    step.after_fill(bitmap);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        const bool inked =
            std::find(step.inked.begin(), step.inked.end(), std::pair{x, y}) != step.inked.end();
        EXPECT_EQ(bitmap.Canvas()->Pixels(x, y), inked ? kInk : kFill) << x << "," << y;
      }
    EXPECT_EQ(Memory(bitmap), Expected(5, 4, format, step.inked));
  }
}

// Operations that read the pixel memory wholesale see the fill too.
TEST_P(DeferredFill, CopiesResizesConversionsAndHandsOffSeeIt) {
  const TPixelFormat format = GetParam();
  const auto filled = [&] {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(format);
    b->SetSize(3, 3);
    b->Canvas()->FillRect(kFill);
    b->Canvas()->SetPixels(1, 0, kInk);  // row 0 written, rows 1-2 still deferred
    return b;
  };
  const std::vector<std::uint8_t> expected = Expected(3, 3, format, {{1, 0}});

  TBitmap copy;
  const auto source = filled();
  copy.Assign(source.get());
  EXPECT_EQ(Memory(copy), expected);
  EXPECT_EQ(Memory(*source), expected);

  const auto resized = filled();
  resized->SetSize(4, 3);
  EXPECT_EQ(resized->Canvas()->Pixels(2, 2), kFill);
  EXPECT_EQ(resized->Canvas()->Pixels(3, 2), clBlack);  // new pixels are black

  const auto converted = filled();
  converted->SetPixelFormat(format == pf24bit ? pf32bit : pf24bit);
  converted->SetPixelFormat(format);
  EXPECT_EQ(Memory(*converted), expected);

  const auto released = filled();
  const BitmapHandle handle = released->ReleaseHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), handle->Data()));
}

TEST_P(DeferredFill, AFillIsOneChangeAndLaterPixelsAddNone) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(GetParam());
  bitmap.SetSize(4, 4);
  int changes = 0;
  bitmap.OnChange = [&] { ++changes; };
  bitmap.AcknowledgeChange();
  bitmap.Canvas()->FillRect(kFill);
  for (int y = 0; y < 4; ++y) bitmap.Canvas()->SetPixels(0, y, kInk);
  EXPECT_EQ(changes, 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, DeferredFill, ::testing::Values(pf24bit, pf32bit));

}  // namespace
