#include "ui/forms/view_paint.h"

#include <algorithm>

#include "graphics/parallel_rows.h"
#include "graphics/zoom_render.h"
#include "ui/base/qt_glue.h"

namespace {

// The most pixels one scaled draw goes through: about a screen's worth.
constexpr std::int64_t kStripPixels = std::int64_t(1) << 21;
// A part this large is drawn by the pass threads; below it a thread's
// start costs more than it saves.
constexpr std::int64_t kThreadedPaintPixels = std::int64_t(1) << 20;

}  // namespace

// Draws `part` of the view (inside what the picture shows) from the picture
// scaled by zoom_x x zoom_y into rows of the part's size alone, and those to
// the screen.
bool ViewPainter::DrawScaledPart(QPainter& painter, const TBitmap& bitmap, double zoom_x,
                                 double zoom_y, const QRect& part) {
  const std::size_t pixels = std::size_t(part.width()) * std::size_t(part.height());
  if (frame_.size() < pixels) frame_.resize(pixels);
  const std::ptrdiff_t stride = std::ptrdiff_t(part.width()) * 4;
  auto* rows = reinterpret_cast<std::uint8_t*>(frame_.data());
  const int threads = std::int64_t(pixels) >= kThreadedPaintPixels ? kPassThreads : 1;
  const ZoomedFrame drawn =
      DrawScaled(bitmap.ReadRows(), bitmap.Levels(), zoom_x, zoom_y, part.left(), part.top(),
                 part.width(), part.height(), rows, stride, threads);
  if (drawn.pixels_read > 0)
    painter.drawImage(part.topLeft(),
                      WrapRows(rows, part.width(), part.height(), std::size_t(stride), pf32bit));
  return drawn.final;
}

bool ViewPainter::Paint(QPainter& painter, const TBitmap& bitmap, double zoom_x, double zoom_y,
                        const QRegion& region) {
  const bool exact = zoom_x == 1.0 && zoom_y == 1.0;
  const QRect picture(0, 0, ShownLength(bitmap.Width(), zoom_x),
                      ShownLength(bitmap.Height(), zoom_y));
  bool final = true;
  for (const QRect& exposed : region) {
    const QRect part = exposed & picture;  // at the top-left
    if (part.isEmpty()) continue;
    if (exact) {
      painter.drawImage(part.topLeft(), WrapBand(bitmap, part));
      continue;
    }
    // Qt asks for what shows; a grab of the whole view may ask for more,
    // which is drawn a strip at a time.
    const int strip = int(std::clamp<std::int64_t>(kStripPixels / part.width(), 1, part.height()));
    for (int top = part.top(); top <= part.bottom(); top += strip) {
      const QRect rows(part.left(), top, part.width(), std::min(strip, part.bottom() + 1 - top));
      if (!DrawScaledPart(painter, bitmap, zoom_x, zoom_y, rows)) final = false;
    }
  }
  return final;
}
