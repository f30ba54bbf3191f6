// A form's client area: the controls' parent, inside a scroll area. It runs
// the form's OnPaint and remembers, while it does, which region is painting:
// a picture change to an image inside that region schedules nothing, since
// the image paints in the same pass. That is what keeps a preview, whose
// paint handler assigns its picture, from repainting forever.
#pragma once

#include <QRegion>
#include <QWidget>

#include "ui/base/component.h"

class QScrollArea;

class ClientArea final : public QWidget {
 public:
  // `on_paint` (the form's OnPaint) runs with `form` as its sender.
  ClientArea(TComponent& form, const TNotifyEvent& on_paint, QScrollArea& scroll);

  // The region being painted while OnPaint runs, else nullptr.
  const QRegion* PaintingRegion() const { return painting_ ? &region_ : nullptr; }
  // Sets the scroll range from where the shown controls reach: on every
  // move, resize, parent or visibility change of a control.
  void UpdateExtent();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TComponent& form_;
  const TNotifyEvent& on_paint_;
  QScrollArea& scroll_;
  bool painting_ = false;
  QRegion region_;
};
