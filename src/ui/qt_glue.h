// What the window layer's files share among themselves; not for program code.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <string>

#include "graphics/bitmap.h"

class TControl;

inline QString ToQString(const std::string& text) { return QString::fromStdString(text); }

// The bitmap's pixels seen as a QImage, without a copy: valid while the bitmap
// keeps its buffer. pf32bit rows are B,G,R,X, which is RGB32 on little-endian.
inline QImage WrapBitmap(const TBitmap& bitmap) {
  if (bitmap.Empty()) return {};
  const QImage::Format format =
      bitmap.PixelFormat() == pf32bit ? QImage::Format_RGB32 : QImage::Format_BGR888;
  return QImage(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(),
                qsizetype(bitmap.BytesPerLine()), format);
}

// The widget of every control, so that a form can find the controls it shows.
class ControlWidget : public QWidget {
 public:
  explicit ControlWidget(TControl& control) : control_(control) {}
  TControl& Control() const { return control_; }

 private:
  TControl& control_;
};
