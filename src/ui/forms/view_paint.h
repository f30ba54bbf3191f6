// A view's paint: each exposed rectangle drawn from the part of the picture
// it shows, so that scrolling a huge picture costs what the exposed part
// costs. At its own size the picture's rows go to Qt as they are; scaled, the
// part is drawn into rows of its own size (DrawScaled), from the reduced
// level nearest the zoom, a strip of rows at a time (at most 2 MP a draw,
// where a grab asks for more than shows), on the pass threads for parts of
// 1 MP and more. No pointer or size Qt sees grows with the picture.
//
// Shown through a colour table (a tagged picture, or a screen with a
// profile), the part's pixels as drawn go through the table on their way:
// at its own size the picture's rows into the part's rows, scaled the drawn
// rows in place, on the pass threads from a quarter of a megapixel; gray
// pictures (R = G = B) through the table's gray entries, a look-up a pixel.
// Only what shows is converted; the picture keeps its bytes.
#pragma once

#include <QPainter>
#include <QRegion>
#include <cstdint>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/colour_table.h"

class ViewPainter {
 public:
  // Paints what `region` (view pixels) shows of `bitmap` drawn at zoom_x x
  // zoom_y from the view's top-left, through `colours` when not null. False
  // when a frame was not final: a level it needs is not ready yet
  // (ZoomedFrame::final). `gray`: every pixel of `bitmap` has R = G = B.
  bool Paint(QPainter& painter, const TBitmap& bitmap, double zoom_x, double zoom_y,
             const QRegion& region, const ColourTable* colours = nullptr, bool gray = false);

 private:
  bool DrawScaledPart(QPainter& painter, const TBitmap& bitmap, double zoom_x, double zoom_y,
                      const QRect& part, const ColourTable* colours, bool gray);
  void DrawConvertedPart(QPainter& painter, const TBitmap& bitmap, const QRect& part,
                         const ColourTable& colours, bool gray);

  // Rows of B,G,R,X for `part`, `part.width()` pixels apart.
  std::uint8_t* FrameRows(const QRect& part);

  // The screen rows a scaled or converted part is drawn into, kept for the
  // next paint.
  std::vector<std::uint32_t> frame_;
};
