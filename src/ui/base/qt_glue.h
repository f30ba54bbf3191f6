// What the window layer's files share among themselves; not for program code.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <string>

#include "graphics/bitmap.h"
#include "ui/base/component.h"

class TControl;

inline QString ToQString(const std::string& text) { return QString::fromStdString(text); }

// The keys and buttons held, as a handler's shift state.
inline TShiftState ShiftOf(Qt::KeyboardModifiers keys, Qt::MouseButtons held) {
  TShiftState shift = 0;
  if (keys & Qt::ShiftModifier) shift |= ssShift;
  if (keys & Qt::AltModifier) shift |= ssAlt;
  if (keys & Qt::ControlModifier) shift |= ssCtrl;
  if (held & Qt::LeftButton) shift |= ssLeft;
  if (held & Qt::RightButton) shift |= ssRight;
  if (held & Qt::MiddleButton) shift |= ssMiddle;
  return shift;
}

// The largest number of pixels one wrap has shown Qt since the last
// TakeLargestWrap: a seam for tests that check no view hands Qt a whole
// picture (BigPicture, ZoomLevelsThreads). Atomic: the open dialog wraps
// thumbnails on its worker threads.
inline std::atomic<std::int64_t> largest_wrap{0};
inline std::int64_t TakeLargestWrap() { return largest_wrap.exchange(0); }

// Rows of pixels seen as a QImage, without a copy: valid while the rows are.
// pf32bit rows are B,G,R,X, which is RGB32 on little-endian.
inline QImage WrapRows(const std::uint8_t* first_row, int width, int height, std::size_t stride,
                       TPixelFormat format) {
  const std::int64_t area = std::int64_t(width) * height;
  std::int64_t largest = largest_wrap.load(std::memory_order_relaxed);
  while (area > largest && !largest_wrap.compare_exchange_weak(largest, area)) {
  }
  return QImage(first_row, width, height, qsizetype(stride),
                format == pf32bit ? QImage::Format_RGB32 : QImage::Format_BGR888);
}
// The part `band` of a bitmap (inside it, not empty), as WrapRows: Qt sees
// only the rows and columns a paint needs, never a whole picture, however
// large.
inline QImage WrapBand(const TBitmap& bitmap, const QRect& band) {
  const std::uint8_t* first =
      bitmap.ScanLine(band.top()) + std::size_t(band.left()) * BytesPerPixel(bitmap.PixelFormat());
  return WrapRows(first, band.width(), band.height(), bitmap.BytesPerLine(), bitmap.PixelFormat());
}
inline QImage WrapBuffer(const PixelBuffer& pixels) {
  return WrapRows(pixels.Data(), pixels.Width(), pixels.Height(), pixels.Stride(), pixels.Format());
}

// The widget of every control, so that a form can find the controls it shows.
class ControlWidget : public QWidget {
 public:
  explicit ControlWidget(TControl& control) : control_(control) {}
  TControl& Control() const { return control_; }

 private:
  TControl& control_;
};
