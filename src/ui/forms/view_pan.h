// A left drag on a view that scrolls its form, the picture following the
// pointer, under a closed-hand cursor (TImage::SetDragScrolls).
#pragma once

#include <QPoint>
#include <QWidget>
#include <optional>

class DragPan {
 public:
  // The press, at `pointer` on the screen, with the form scrolled to
  // `scrolled` (its visible client rectangle's top-left).
  void Begin(QWidget& view, QPoint pointer, QPoint scrolled);
  // Where the form scrolls to with the pointer at `pointer`; nothing while
  // no drag runs.
  std::optional<QPoint> ScrollFor(QPoint pointer) const;
  // The release: the drag ends and the cursor comes back.
  void End(QWidget& view);
  bool Running() const { return from_.has_value(); }

 private:
  std::optional<QPoint> from_;
  QPoint scrolled_;
};
