#include "ui/forms/client_area.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QScrollArea>
#include <algorithm>

#include "ui/base/program_calls.h"

ClientArea::ClientArea(TComponent& form, const TNotifyEvent& on_paint, QScrollArea& scroll)
    : form_(form), on_paint_(on_paint), scroll_(scroll) {
  setAutoFillBackground(true);  // the form's Color, drawn before OnPaint
}

void ClientArea::UpdateExtent() {
  int right = 0;
  int bottom = 0;
  for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isHidden()) continue;
    right = std::max(right, child->geometry().right() + 1);
    bottom = std::max(bottom, child->geometry().bottom() + 1);
  }
  // The scroll area keeps this widget at least this large and shows scroll
  // bars only when the viewport is smaller.
  setMinimumSize(right, bottom);
  QEvent request(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(&scroll_, &request);
}

void ClientArea::paintEvent(QPaintEvent* event) {
  const TNotifyEvent handler = on_paint_;
  if (!handler) return;
  painting_ = true;
  region_ = event->region();
  CallProgramInPaint([&] { handler(&form_); });
  painting_ = false;
}
