/*
 * Turns pointer positions into scroll positions, measured from the press: scrolled to 40, a
 * pointer 30 further right gives 10.
 */
#include "ui/forms/view_pan.h"

void DragPan::Begin(QWidget& view, QPoint pointer, QPoint scrolled) {
  from_ = pointer;
  scrolled_ = scrolled;
  view.setCursor(Qt::ClosedHandCursor);
}

std::optional<QPoint> DragPan::ScrollFor(QPoint pointer) const {
  if (!from_) return std::nullopt;
  return scrolled_ - (pointer - *from_);
}

void DragPan::End(QWidget& view) {
  if (!from_) return;
  from_.reset();
  view.unsetCursor();
}
