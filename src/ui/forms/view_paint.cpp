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
// The colour table's pass over a part is look-ups alone, over rows already
// in memory: two threads halve it from far smaller parts (a shrunk view's
// 1000 x 1000, a scroll's band) than a draw.
constexpr std::int64_t kThreadedColourPixels = std::int64_t(1) << 18;
// Rows a thread takes at a time through the colour table: about 64 K pixels.
constexpr std::int64_t kColourBatchPixels = std::int64_t(1) << 16;

// rows(y) for y in [0, height): source row y of the part, converted into
// destination row y; on the pass threads for large parts.
template <class Rows>
void ConvertRows(const ColourTable& colours, bool gray, TPixelFormat src_format, int width,
                 int height, const Rows& rows) {
  const std::int64_t pixels = std::int64_t(width) * height;
  const int threads = pixels >= kThreadedColourPixels ? kPassThreads : 1;
  const auto body = [&](std::int64_t first, std::int64_t end) noexcept {
    for (std::int64_t y = first; y < end; ++y) {
      const auto [src, dst] = rows(int(y));
      if (gray)
        colours.GrayRow(src, src_format, dst, width);
      else
        colours.Row(src, src_format, dst, width);
    }
  };
  if (threads == 1) return body(0, height);
  RowBatches batches(height, std::max<std::int64_t>(1, kColourBatchPixels / width));
  ForEachRowBatch(batches, threads, body);
}

}  // namespace

std::uint8_t* ViewPainter::FrameRows(const QRect& part) {
  const std::size_t pixels = std::size_t(part.width()) * std::size_t(part.height());
  if (frame_.size() < pixels) frame_.resize(pixels);
  return reinterpret_cast<std::uint8_t*>(frame_.data());
}

// Draws `part` of the view (inside what the picture shows) from the picture
// scaled by zoom_x x zoom_y into rows of the part's size alone, and those to
// the screen.
bool ViewPainter::DrawScaledPart(QPainter& painter, const TBitmap& bitmap, double zoom_x,
                                 double zoom_y, const QRect& part, const ColourTable* colours,
                                 bool gray) {
  const std::ptrdiff_t stride = std::ptrdiff_t(part.width()) * 4;
  std::uint8_t* rows = FrameRows(part);
  const std::int64_t pixels = std::int64_t(part.width()) * part.height();
  const int threads = pixels >= kThreadedPaintPixels ? kPassThreads : 1;
  const ZoomedFrame drawn =
      DrawScaled(bitmap.ReadRows(), bitmap.Levels(), zoom_x, zoom_y, part.left(), part.top(),
                 part.width(), part.height(), rows, stride, threads);
  if (drawn.pixels_read > 0) {
    if (colours)
      ConvertRows(*colours, gray, pf32bit, part.width(), part.height(), [&](int y) {
        std::uint8_t* row = rows + y * stride;
        return std::pair<const std::uint8_t*, std::uint8_t*>(row, row);
      });
    painter.drawImage(part.topLeft(),
                      WrapRows(rows, part.width(), part.height(), std::size_t(stride), pf32bit));
  }
  return drawn.final;
}

// At its own size: the part's rows of the picture through the table into
// rows of the part's size, and those to the screen.
void ViewPainter::DrawConvertedPart(QPainter& painter, const TBitmap& bitmap, const QRect& part,
                                    const ColourTable& colours, bool gray) {
  const std::ptrdiff_t stride = std::ptrdiff_t(part.width()) * 4;
  std::uint8_t* rows = FrameRows(part);
  const RowsToRead picture = bitmap.ReadRows();
  const std::size_t skip = std::size_t(part.left()) * std::size_t(BytesPerPixel(picture.Format()));
  ConvertRows(colours, gray, picture.Format(), part.width(), part.height(), [&](int y) {
    return std::pair<const std::uint8_t*, std::uint8_t*>(picture.Row(part.top() + y) + skip,
                                                         rows + y * stride);
  });
  painter.drawImage(part.topLeft(),
                    WrapRows(rows, part.width(), part.height(), std::size_t(stride), pf32bit));
}

bool ViewPainter::Paint(QPainter& painter, const TBitmap& bitmap, double zoom_x, double zoom_y,
                        const QRegion& region, const ColourTable* colours, bool gray) {
  const bool exact = zoom_x == 1.0 && zoom_y == 1.0;
  const QRect picture(0, 0, ShownLength(bitmap.Width(), zoom_x),
                      ShownLength(bitmap.Height(), zoom_y));
  bool final = true;
  for (const QRect& exposed : region) {
    const QRect part = exposed & picture;  // at the top-left
    if (part.isEmpty()) continue;
    if (exact && !colours) {
      painter.drawImage(part.topLeft(), WrapBand(bitmap, part));
      continue;
    }
    // Qt asks for what shows; a grab of the whole view may ask for more,
    // which is drawn a strip at a time.
    const int strip = int(std::clamp<std::int64_t>(kStripPixels / part.width(), 1, part.height()));
    for (int top = part.top(); top <= part.bottom(); top += strip) {
      const QRect rows(part.left(), top, part.width(), std::min(strip, part.bottom() + 1 - top));
      if (exact)
        DrawConvertedPart(painter, bitmap, rows, *colours, gray);
      else if (!DrawScaledPart(painter, bitmap, zoom_x, zoom_y, rows, colours, gray))
        final = false;
    }
  }
  return final;
}
