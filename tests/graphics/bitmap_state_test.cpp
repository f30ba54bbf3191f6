// How a bitmap holds its rows (its own, a fill still pending, shared with a
// copy) must never show: each sequence of operations on two bitmaps is run
// against a plain model that holds every pixel eagerly, and compared at the end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/parallel_rows.h"

namespace {

struct Model {
  int width = 0;
  int height = 0;
  TPixelFormat format = pf24bit;
  std::vector<TColor> pixels;  // row-major
};

// One operation, applied alike to the bitmap `target` (0 or 1) and its model.
struct Op {
  std::string text;
  std::function<void(TBitmap* bitmaps[2], int target)> real;
  std::function<void(Model models[2], int target)> model;
};

constexpr TColor kFill = 0x00C0B0A0;
constexpr TColor kInk = 0x00030201;
constexpr TColor kInk2 = 0x00605040;

Op Fill(TColor colour) {
  return {"FillRect", [=](TBitmap* b[2], int t) { b[t]->Canvas()->FillRect(colour); },
          [=](Model m[2], int t) { m[t].pixels.assign(m[t].pixels.size(), colour); }};
}

Op Set(int x, int y, TColor colour) {
  return {"SetPixels(" + std::to_string(x) + "," + std::to_string(y) + ")",
          [=](TBitmap* b[2], int t) { b[t]->Canvas()->SetPixels(x, y, colour); },
          [=](Model m[2], int t) {
            if (x >= 0 && x < m[t].width && y >= 0 && y < m[t].height)
              m[t].pixels[std::size_t(y * m[t].width + x)] = colour;
          }};
}

// Pixel 0 of row `y` written through the row's bytes (blue byte only).
Op WriteRow(int y, std::uint8_t blue) {
  return {"WritableScanLine(" + std::to_string(y) + ")",
          [=](TBitmap* b[2], int t) { b[t]->WritableScanLine(y)[0] = blue; },
          [=](Model m[2], int t) {
            TColor& c = m[t].pixels[std::size_t(y * m[t].width)];
            c = (c & 0x00FFFFu) | TColor(blue) << 16;
          }};
}

Op ReadRows() {
  return {"ScanLine of every row",
          [](TBitmap* b[2], int t) {
            for (int y = 0; y < b[t]->Height(); ++y) (void)b[t]->ScanLine(y);
          },
          [](Model[2], int) {}};
}

Op Resize(int width, int height) {
  return {"SetSize(" + std::to_string(width) + "," + std::to_string(height) + ")",
          [=](TBitmap* b[2], int t) { b[t]->SetSize(width, height); },
          [=](Model m[2], int t) {
            Model next{width, height, m[t].format,
                       std::vector<TColor>(std::size_t(width * height), clBlack)};
            for (int y = 0; y < std::min(height, m[t].height); ++y)
              for (int x = 0; x < std::min(width, m[t].width); ++x)
                next.pixels[std::size_t(y * width + x)] =
                    m[t].pixels[std::size_t(y * m[t].width + x)];
            m[t] = next;
          }};
}

Op Convert() {
  return {"SetPixelFormat(the other)",
          [](TBitmap* b[2], int t) {
            b[t]->SetPixelFormat(b[t]->PixelFormat() == pf24bit ? pf32bit : pf24bit);
          },
          [](Model m[2], int t) { m[t].format = m[t].format == pf24bit ? pf32bit : pf24bit; }};
}

// The target becomes a copy of the other bitmap.
Op CopyOther() {
  return {"Assign(the other)", [](TBitmap* b[2], int t) { b[t]->Assign(b[1 - t]); },
          [](Model m[2], int t) { m[t] = m[1 - t]; }};
}

Op CopySelf() {
  return {"Assign(itself)", [](TBitmap* b[2], int t) { b[t]->Assign(b[t]); }, [](Model[2], int) {}};
}

struct Step {
  int target;
  Op op;
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

// Bitmap 0 starts as a 5 x 3 pattern (odd width: pf24bit rows are padded),
// bitmap 1 empty; both in the format under test.
const std::vector<Sequence>& Sequences() {
  static const std::vector<Sequence> sequences = {
      {"copy, fill the copy, resize it", {{1, CopyOther()}, {1, Fill(kFill)}, {1, Resize(6, 2)}}},
      {"fill, copy, write the source", {{0, Fill(kFill)}, {1, CopyOther()}, {0, Set(1, 1, kInk)}}},
      {"fill, one row reached, copy, write the copy",
       {{0, Fill(kFill)}, {0, Set(0, 0, kInk)}, {1, CopyOther()}, {1, Set(4, 2, kInk2)}}},
      {"copy, convert the source, fill it, set a pixel",
       {{1, CopyOther()}, {0, Convert()}, {0, Fill(kFill)}, {0, Set(2, 1, kInk)}}},
      {"fill, convert, resize", {{0, Fill(kFill)}, {0, Convert()}, {0, Resize(3, 4)}}},
      {"fill, a late row reached, resize",
       {{0, Fill(kFill)}, {0, Set(3, 2, kInk)}, {0, Resize(7, 5)}}},
      {"copy, write a row's bytes of the copy", {{1, CopyOther()}, {1, WriteRow(1, 0x77)}}},
      {"copy, write a row's bytes of the source", {{1, CopyOther()}, {0, WriteRow(2, 0x77)}}},
      {"copy, read the copy's rows, write the source",
       {{1, CopyOther()}, {1, ReadRows()}, {0, Set(0, 0, kInk)}}},
      {"copy, fill the source, write the copy",
       {{1, CopyOther()}, {0, Fill(kFill)}, {1, Set(0, 0, kInk)}, {0, Set(4, 2, kInk2)}}},
      {"fill, copy, fill the copy again, resize the source",
       {{0, Fill(kFill)}, {1, CopyOther()}, {1, Fill(kInk2)}, {0, Resize(2, 5)}}},
      {"fill, read the rows, set a pixel",
       {{0, Fill(kFill)}, {0, ReadRows()}, {0, Set(2, 2, kInk)}}},
      {"fill, copy onto itself, set a pixel",
       {{0, Fill(kFill)}, {0, CopySelf()}, {0, Set(1, 2, kInk)}}},
      {"copy back and forth, then write each",
       {{1, CopyOther()}, {0, CopyOther()}, {0, Set(0, 1, kInk)}, {1, Set(1, 1, kInk2)}}},
      {"copy, resize the copy, write the source",
       {{1, CopyOther()}, {1, Resize(5, 4)}, {0, Set(4, 2, kInk)}}},
      {"no rows: fill, then grow (new rows are black, not the fill)",
       {{0, Resize(5, 0)}, {0, Fill(kFill)}, {0, Resize(5, 2)}, {0, Set(0, 0, kInk)}}},
      {"fill a copy of an empty bitmap, then grow it",
       {{0, CopyOther()}, {0, Fill(kFill)}, {0, Resize(2, 2)}}},
  };
  return sequences;
}

// What each bitmap shows: size and format, Pixels (which reads a pending fill
// without writing it), then the bytes ScanLine yields.
void ExpectLike(TBitmap& bitmap, const Model& model, const char* which) {
  SCOPED_TRACE(which);
  ASSERT_EQ(bitmap.Width(), model.width);
  ASSERT_EQ(bitmap.Height(), model.height);
  EXPECT_EQ(bitmap.PixelFormat(), model.format);
  const TCanvas& canvas = *bitmap.Canvas();
  for (int y = 0; y < model.height; ++y)
    for (int x = 0; x < model.width; ++x)
      EXPECT_EQ(canvas.Pixels(x, y), model.pixels[std::size_t(y * model.width + x)])
          << "Pixels(" << x << "," << y << ")";
  const int bpp = BytesPerPixel(model.format);
  for (int y = 0; y < model.height; ++y) {
    const std::uint8_t* row = std::as_const(bitmap).ScanLine(y);
    for (int x = 0; x < model.width; ++x)
      EXPECT_EQ(LoadBgr(row + x * bpp), model.pixels[std::size_t(y * model.width + x)])
          << "byte of (" << x << "," << y << ")";
    for (std::size_t i = std::size_t(model.width * bpp); i < bitmap.BytesPerLine(); ++i)
      EXPECT_EQ(row[i], 0) << "padding of row " << y;
  }
}

class RowStates : public ::testing::TestWithParam<TPixelFormat> {};

TEST_P(RowStates, NoSequenceOfOperationsShowsHowRowsAreHeld) {
  for (const Sequence& sequence : Sequences()) {
    SCOPED_TRACE(sequence.name);
    TBitmap first, second;
    TBitmap* bitmaps[2] = {&first, &second};
    Model models[2];
    for (int i = 0; i < 2; ++i) {
      bitmaps[i]->SetPixelFormat(GetParam());
      models[i].format = GetParam();
    }
    first.SetSize(5, 3);
    models[0] = {5, 3, GetParam(), std::vector<TColor>(15)};
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const TColor c = RGBColor(17 * x + 1, 29 * y + 2, 5 * x + 11 * y + 3);
        first.Canvas()->SetPixels(x, y, c);
        models[0].pixels[std::size_t(y * 5 + x)] = c;
      }
    for (const Step& step : sequence.steps) {
      step.op.real(bitmaps, step.target);
      step.op.model(models, step.target);
    }
    ExpectLike(first, models[0], "bitmap 0");
    ExpectLike(second, models[1], "bitmap 1");
  }
}

// The two ways to set a pixel: alone, and through its row (as a pass does).
struct Setter {
  const char* name;
  void (*set)(TBitmap&, int x, int y, TColor);
};
const Setter kSetters[] = {
    {"SetPixels", [](TBitmap& b, int x, int y, TColor c) { b.Canvas()->SetPixels(x, y, c); }},
    {"Row(y).SetPixel",
     [](TBitmap& b, int x, int y, TColor c) { b.Canvas()->Row(y).SetPixel(x, c); }},
};

// Two bitmaps of one size and format, every pixel black (a fill written out).
void MakeBlack(TBitmap& b, TBitmap& other, int width, int height, TPixelFormat format) {
  for (TBitmap* each : {&b, &other}) {
    each->SetPixelFormat(format);
    each->SetSize(width, height);
    each->Canvas()->FillRect(clBlack);
  }
}

// Every pixel of `b` was set to RGBColor(x, y, 9), as Pixels and the row bytes
// show; `other` is still black.
void ExpectSetOnlyIn(TBitmap& b, TBitmap& other) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      EXPECT_EQ(b.Canvas()->Pixels(x, y), RGBColor(x, y, 9));
      EXPECT_EQ(LoadBgr(b.ScanLine(y) + x * BytesPerPixel(b.PixelFormat())), RGBColor(x, y, 9));
      EXPECT_EQ(other.Canvas()->Pixels(x, y), clBlack);
    }
}

// Each state's way out of the fast path, one pixel set at a time: the pixel
// setter after a fill, after a copy (on either side) and after a resize writes
// exactly the pixel it is given.
TEST_P(RowStates, EveryPixelSetLandsWhateverTheState) {
  const std::function<void(TBitmap&, TBitmap&)> befores[] = {
      [](TBitmap&, TBitmap&) {},
      [](TBitmap& b, TBitmap&) { b.Canvas()->FillRect(kFill); },
      [](TBitmap& b, TBitmap& other) { other.Assign(&b); },
      [](TBitmap& b, TBitmap& other) { b.Assign(&other); },
      [](TBitmap& b, TBitmap&) { b.SetSize(4, 3); },
  };
  for (const Setter& setter : kSetters)
    for (std::size_t i = 0; i < std::size(befores); ++i) {
      SCOPED_TRACE(std::string(setter.name) + ", case " + std::to_string(i));
      TBitmap b, other;
      MakeBlack(b, other, 4, 3, GetParam());
      befores[i](b, other);
      // Bottom row first: a pending fill must still reach the rows above.
      for (int y = 2; y >= 0; --y)
        for (int x = 0; x < 4; ++x) setter.set(b, x, y, RGBColor(x, y, 9));
      ExpectSetOnlyIn(b, other);
    }
}

// A pass that covers every pixel from several threads: once the rows are
// prepared, each thread stores pixels on rows of its own through the view,
// whatever the state was before (a fill pending, partly reached, a copy on
// either side); the change is marked once, before any thread starts.
using RowStatesThreads = RowStates;  // the suffix: under ThreadSanitizer too

TEST_P(RowStatesThreads, PreparedRowsTakePixelsFromSeveralThreads) {
  const std::function<void(TBitmap&, TBitmap&)> befores[] = {
      [](TBitmap&, TBitmap&) {},
      [](TBitmap& b, TBitmap&) { b.Canvas()->FillRect(kFill); },
      [](TBitmap& b, TBitmap&) {
        b.Canvas()->FillRect(kFill);
        b.Canvas()->SetPixels(1, 1, kInk);  // rows 0 and 1 written out
      },
      [](TBitmap& b, TBitmap& other) { other.Assign(&b); },
      [](TBitmap& b, TBitmap& other) { b.Assign(&other); },
  };
  constexpr int kWidth = 5, kHeight = 7;
  for (const bool whole_rows : {false, true})
    for (std::size_t i = 0; i < std::size(befores); ++i) {
      SCOPED_TRACE(std::string(whole_rows ? "whole rows" : "pixels") + ", case " +
                   std::to_string(i));
      TBitmap b, other;
      MakeBlack(b, other, kWidth, kHeight, GetParam());
      befores[i](b, other);
      int changes = 0;
      b.OnChange = [&changes] { ++changes; };
      b.AcknowledgeChange();
      const RowsToOverwrite rows = b.PrepareForOverwrite(kWidth, kHeight);
      EXPECT_EQ(changes, 1);
      if (whole_rows) {
        // As a row kernel on the pass loop stores them: packed in the
        // bitmap's format, each batch of rows handed over faulted in.
        RowBatches batches(kHeight, 2, rows.Fresh());
        ForEachRowBatch(batches, 3, [&rows](std::int64_t first, std::int64_t end) noexcept {
          for (int y = int(first); y < int(end); ++y)
            for (int x = 0; x < rows.Width(); ++x)
              StorePixel(rows.RowBytes(y), x, rows.Format(), RGBColor(x, y, 9));
        });
      } else {
        std::vector<std::jthread> threads;
        for (int k = 0; k < 3; ++k)
          threads.emplace_back([&rows, k]() noexcept {
            for (int y = k; y < kHeight; y += 3)
              for (int x = 0; x < kWidth; ++x) rows.Row(y).SetPixel(x, RGBColor(x, y, 9));
          });
      }
      EXPECT_EQ(changes, 1);
      b.OnChange = nullptr;
      ExpectSetOnlyIn(b, other);
    }
}

// A pass that covers only part of the bitmap leaves the rest as it was: a
// pending fill is written out first, not dropped.
TEST_P(RowStates, APassOverPartOfTheBitmapKeepsThePendingFillElsewhere) {
  TBitmap b;
  b.SetPixelFormat(GetParam());
  b.SetSize(4, 3);
  b.Canvas()->FillRect(kFill);
  const RowsToOverwrite rows = b.PrepareForOverwrite(4, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) rows.Row(y).SetPixel(x, kInk);
  rows.Row(3).SetPixel(0, kInk);  // outside: ignored
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(b.Canvas()->Pixels(x, 1), kInk);
    EXPECT_EQ(LoadBgr(b.ScanLine(2) + x * BytesPerPixel(b.PixelFormat())), kFill & 0xFFFFFF);
  }
}

// The rows to read are the bitmap's own, a pending fill written out first.
TEST_P(RowStates, RowsToReadSeeAPendingFill) {
  TBitmap b;
  b.SetPixelFormat(GetParam());
  b.SetSize(3, 2);
  b.Canvas()->FillRect(kFill);
  const RowsToRead rows = b.ReadRows();
  EXPECT_EQ(rows.Width(), 3);
  EXPECT_EQ(rows.Height(), 2);
  EXPECT_EQ(rows.Row(1), b.ScanLine(1));
  EXPECT_EQ(LoadBgr(rows.Row(1) + 2 * BytesPerPixel(b.PixelFormat())), kFill & 0xFFFFFF);
}

INSTANTIATE_TEST_SUITE_P(Formats, RowStates, ::testing::Values(pf24bit, pf32bit));
INSTANTIATE_TEST_SUITE_P(Formats, RowStatesThreads, ::testing::Values(pf24bit, pf32bit));

}  // namespace
