// What the window layer's files share among themselves; not for program code.
#pragma once

#include <QImage>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "graphics/bitmap.h"
#include "ui/application.h"

class QScrollArea;
class TForm;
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

// Runs program code from a Qt frame: nothing it throws may cross back into Qt.
template <class Body>
void CallProgram(Body&& body) noexcept {
  if (Application) {
    Application->Guard(body);
    return;
  }
  try {
    body();
  } catch (...) {
    // No application left to report to: this only happens while tearing down.
  }
}

// Runs program code from inside a paint: an error box must not open while Qt
// is painting, so what it throws is reported from the event loop just after.
void CallProgramInPaint(const std::function<void()>& body) noexcept;

// An owner's components go first, last created first; each one's destructor
// takes it off the owner's list.
inline void DestroyOwnedComponents(TComponent& owner) {
  while (owner.ComponentCount() > 0) delete owner.Components(owner.ComponentCount() - 1);
}

// The widget of every control, so that a form can find the controls it shows.
class ControlWidget : public QWidget {
 public:
  explicit ControlWidget(TControl& control) : control_(control) {}
  TControl& Control() const { return control_; }

 private:
  TControl& control_;
};

// A form's client area: the controls' parent, inside a scroll area. It runs
// the form's OnPaint and remembers, while it does, which region is painting.
class ClientArea final : public QWidget {
 public:
  ClientArea(TForm& form, QScrollArea& scroll);

  TForm& Form() const { return form_; }
  // The region being painted while OnPaint runs, else nullptr.
  const QRegion* PaintingRegion() const { return painting_ ? &region_ : nullptr; }
  // Sets the scroll range from where the shown controls reach.
  void UpdateExtent();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TForm& form_;
  QScrollArea& scroll_;
  bool painting_ = false;
  QRegion region_;
};

// Releases a mouse capture in force, as an error box does before it opens.
void CancelMouseCapture();
