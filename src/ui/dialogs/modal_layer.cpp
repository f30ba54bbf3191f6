#include "ui/dialogs/modal_layer.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <utility>

namespace {

std::function<QWidget*()>& Owner() {
  static std::function<QWidget*()> owner;
  return owner;
}

QPointer<QWidget>& OwnerFor() {
  static QPointer<QWidget> window;
  return window;
}

}  // namespace

void SetModalOwner(std::function<QWidget*()> owner) { Owner() = std::move(owner); }

QWidget* ModalOwner() {
  if (QWidget* window = OwnerFor()) return window;
  return Owner() ? Owner()() : nullptr;
}

ModalOwnerFor::ModalOwnerFor(QWidget* window) : previous_(OwnerFor()) { OwnerFor() = window; }

ModalOwnerFor::~ModalOwnerFor() { OwnerFor() = previous_; }

KeepInFront::KeepInFront(QWidget& modal) : modal_(&modal) {
  modal.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  for (QWidget* window : QApplication::topLevelWidgets()) {
    QWindow* handle = window->windowHandle();
    if (window == &modal || !handle || !(handle->flags() & Qt::WindowStaysOnTopHint)) continue;
    // The native window only: the widget keeps its flags, so nothing is
    // hidden and shown again, and no window moves.
    handle->setFlags(handle->flags() & ~Qt::WindowStaysOnTopHint);
    stepped_down_.emplace_back(handle);
  }
  qApp->installEventFilter(this);
}

KeepInFront::~KeepInFront() {
  qApp->removeEventFilter(this);
  for (const QPointer<QWindow>& handle : stepped_down_)
    if (handle) handle->setFlags(handle->flags() | Qt::WindowStaysOnTopHint);
}

// Another of the program's windows activated under the modal one (the window
// manager may hand it the focus) sends the user back to it.
bool KeepInFront::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::WindowActivate && watched->isWidgetType() && modal_ &&
      modal_->isVisible() && QApplication::activeModalWidget() == modal_) {
    const auto* window = static_cast<QWidget*>(watched);
    if (window->isWindow() && !Within(window)) {
      QTimer::singleShot(0, modal_, [modal = modal_] {
        if (!modal) return;
        // The offscreen platform has no stacking order and warns at every raise.
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) modal->raise();
        modal->activateWindow();
      });
    }
  }
  return false;
}

bool KeepInFront::Within(const QWidget* window) const {
  for (const QObject* o = window; o; o = o->parent())
    if (o == modal_) return true;
  return false;
}
