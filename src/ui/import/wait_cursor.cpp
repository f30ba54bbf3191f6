#include "ui/import/wait_cursor.h"

#include <QCursor>
#include <QGuiApplication>

#include "graphics/bmp_thumbnail.h"

namespace {

// About a second of a cold open (docs/performance.md, "The last run": the
// stage tables, LoadFromFile to Form1->Refresh).
constexpr std::int64_t kLongOpenPixels = 48'000'000;

std::int64_t long_open_pixels = kLongOpenPixels;

std::int64_t PixelsOf(const std::string& path) {
  try {
    const BmpSize size = ReadBmpSize(path);
    return std::int64_t(size.width) * size.height;
  } catch (...) {
    return 0;  // the load reports it
  }
}

}  // namespace

WaitCursor::~WaitCursor() {
  if (shown_) QGuiApplication::restoreOverrideCursor();
}

void WaitCursor::ShowForOpenOf(const std::string& path) {
  if (shown_ || PixelsOf(path) <= long_open_pixels) return;
  // Applied to the windows at once (on X11 the request is flushed too): no
  // event has to be handled for it to show.
  QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  shown_ = true;
}

void WaitCursor::ShowBusy() {
  if (shown_) return;
  QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
  shown_ = true;
}

std::int64_t SetLongOpenPixels(std::int64_t pixels) {
  const std::int64_t previous = long_open_pixels;
  long_open_pixels = pixels;
  return previous;
}
