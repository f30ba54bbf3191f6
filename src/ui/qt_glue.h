// What the window layer's files share among themselves; not for program code.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <string>

#include "graphics/bitmap.h"

class TControl;

inline QString ToQString(const std::string& text) { return QString::fromStdString(text); }

// Rows of pixels seen as a QImage, without a copy: valid while the rows are.
// pf32bit rows are B,G,R,X, which is RGB32 on little-endian.
inline QImage WrapRows(const std::uint8_t* first_row, int width, int height, std::size_t stride,
                       TPixelFormat format) {
  return QImage(first_row, width, height, qsizetype(stride),
                format == pf32bit ? QImage::Format_RGB32 : QImage::Format_BGR888);
}
inline QImage WrapBitmap(const TBitmap& bitmap) {
  if (bitmap.Empty()) return {};
  return WrapRows(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), bitmap.BytesPerLine(),
                  bitmap.PixelFormat());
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
