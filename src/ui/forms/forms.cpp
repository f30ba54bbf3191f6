#include "ui/forms/forms.h"

#include <malloc.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ui/base/program_calls.h"
#include "ui/base/qt_glue.h"
#include "ui/forms/client_area.h"
#include "ui/forms/menus.h"

namespace {

// The client area's scroller: the form sees each turn of the wheel first,
// and Shift turns the wheel's scrolling sideways.
class FormScrollArea final : public QScrollArea {
 public:
  explicit FormScrollArea(QWidget* parent, TForm& form) : QScrollArea(parent), form_(form) {}

 protected:
  void wheelEvent(QWheelEvent* event) override {
    const int delta = event->angleDelta().y();
    if (const TMouseWheelEvent handler = form_.OnMouseWheel; handler && delta != 0) {
      const QPoint at = widget()->mapFrom(viewport(), event->position().toPoint());
      bool taken = false;
      CallProgram([&] {
        taken =
            handler(&form_, ShiftOf(event->modifiers(), event->buttons()), delta, at.x(), at.y());
      });
      if (taken) return event->accept();
    }
    if ((event->modifiers() & Qt::ShiftModifier) && delta != 0) {
      QScrollBar* bar = horizontalScrollBar();
      const double notches = delta / 120.0;
      bar->setValue(bar->value() - int(std::lround(notches * QApplication::wheelScrollLines() *
                                                   bar->singleStep())));
      return event->accept();
    }
    QScrollArea::wheelEvent(event);
  }

 private:
  TForm& form_;
};

}  // namespace

class TForm::Impl {
 public:
  class Window;
  explicit Impl(TForm& form);
  void Layout();

  Window* window;  // no Qt parent: deleted by the form, after its controls
  QMenuBar* menu_bar;
  QScrollArea* scroll;
  ClientArea* client;
};

class TForm::Impl::Window final : public QWidget {
 public:
  explicit Window(TForm& form) : form_(form) {}
  TForm& Form() const { return form_; }
  void DestroyNative() { destroy(); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();  // the form decides: the main form ends the loop, others hide
    form_.Close();
  }
  // What the user or the window manager does to the window shows in the
  // form's outer geometry.
  void resizeEvent(QResizeEvent* event) override {
    if (form_.impl_) form_.impl_->Layout();
    if (event->spontaneous()) {
      form_.width_ = width() + kFrameWidth;
      form_.height_ = height() + kFrameHeight;
    }
    if (const TNotifyEvent handler = form_.OnResize) CallProgram([&] { handler(&form_); });
  }
  // Keys that scroll, when the scroller does not have the focus.
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Left:
      case Qt::Key_Right:
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
        if (form_.impl_) QCoreApplication::sendEvent(form_.impl_->scroll, event);
        return;
      default:
        QWidget::keyPressEvent(event);
    }
  }
  void moveEvent(QMoveEvent* event) override {
    if (!event->spontaneous()) return;
    form_.left_ = x();
    form_.top_ = y();
  }

 private:
  TForm& form_;
};

TForm::Impl::Impl(TForm& form)
    : window(new Window(form)),
      menu_bar(new QMenuBar(window)),
      scroll(new FormScrollArea(window, form)),
      client(new ClientArea(form, form.OnPaint, *scroll)) {
  menu_bar->setNativeMenuBar(false);
  menu_bar->hide();
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(client);
}

void TForm::Impl::Layout() {
  const int bar = menu_bar->isHidden() ? 0 : kMenuBarHeight;
  menu_bar->setGeometry(0, 0, window->width(), bar);
  scroll->setGeometry(0, bar, window->width(), std::max(window->height() - bar, 0));
}

TForm::TForm(TComponent* owner) : TComponent(owner), impl_(std::make_unique<Impl>(*this)) {
  window_ = impl_->window;
  SetColor(color_);
  SetFont(font_);
}

TForm::~TForm() {
  DestroyComponents();
  // Controls owned elsewhere keep their widgets: take them out of the window
  // before it goes, or Qt would delete them with it.
  for (ControlWidget* widget :
       impl_->client->findChildren<ControlWidget*>(Qt::FindDirectChildrenOnly))
    widget->Control().SetParent(nullptr);
  SetMenu(nullptr);
  if (auto* host = dynamic_cast<FormHost*>(Owner())) host->FormDestroyed(*this);
  delete window_.data();
}

void TForm::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // On a top-level window, move() places the frame; the size is the client's.
  window_->move(left, top);
  window_->resize(NativeClientSize(left, top, width, height));
  impl_->Layout();
}

// A window is never larger than the screen it opens on can show, whatever
// size is asked: the form keeps the size asked, and its client area scrolls
// inside the smaller window.
QSize TForm::NativeClientSize(int left, int top, int width, int height) const {
  QSize outer(width, height);
  QScreen* screen = QGuiApplication::screenAt(QPoint(left, top));
  if (!screen) screen = window_->screen();
  if (screen) outer = outer.boundedTo(screen->availableSize());
  return {std::max(outer.width() - kFrameWidth, 0), std::max(outer.height() - kFrameHeight, 0)};
}

int TForm::ClientWidth() const { return std::max(width_ - kFrameWidth, 0); }

int TForm::ClientHeight() const {
  return std::max(height_ - kFrameHeight - (menu_ ? kMenuBarHeight : 0), 0);
}

void TForm::SetCaption(const std::string& caption) {
  caption_ = caption;
  window_->setWindowTitle(ToQString(caption));
}

namespace {

QColor QtColor(TColor color) { return QColor(RedOf(color), GreenOf(color), BlueOf(color)); }

QFont QtFont(const TFont& font) {
  QFont qt = QApplication::font();
  // The design-time face stands for the desktop's sans-serif.
  if (font.Name.empty() || font.Name == "MS Sans Serif") {
    qt.setFamily(QStringLiteral("Sans Serif"));
    qt.setStyleHint(QFont::SansSerif);
  } else {
    qt.setFamily(ToQString(font.Name));
  }
  if (font.Height != 0) qt.setPixelSize(std::abs(font.Height));
  return qt;
}

}  // namespace

void TForm::SetColor(TColor color) {
  color_ = color;
  QPalette palette = impl_->client->palette();
  palette.setColor(QPalette::Window, QtColor(color));
  impl_->client->setPalette(palette);
}

void TForm::SetFont(const TFont& font) {
  font_ = font;
  QPalette palette = impl_->client->palette();
  palette.setColor(QPalette::WindowText, QtColor(font.Color));
  impl_->client->setPalette(palette);
  impl_->client->setFont(QtFont(font));  // the controls inherit it
}

void TForm::SetMenu(TMainMenu* menu) {
  if (menu == menu_) return;
  if (menu_) menu_->DetachBar();  // which forgets it here
  if (menu) {
    // A menu shows in one bar: the form that showed it forgets it.
    menu->AttachBar(impl_->menu_bar, [this] {
      menu_ = nullptr;
      impl_->menu_bar->hide();
      impl_->Layout();
    });
    menu_ = menu;
  }
  impl_->menu_bar->setVisible(menu_ != nullptr);
  impl_->Layout();
}

void TForm::SetFormStyle(TFormStyle style) {
  form_style_ = style;
  const bool shown = window_->isVisible();
  window_->setWindowFlag(Qt::WindowStaysOnTopHint, style == fsStayOnTop);
  if (shown) window_->show();  // a change of flags hides the window
}

void TForm::Show() {
  window_->show();
  // The offscreen platform has no stacking order and warns at every raise.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) window_->raise();
  window_->activateWindow();
}

void TForm::Hide() { window_->hide(); }

void TForm::Close() {
  Hide();
  if (const TNotifyEvent handler = OnClosed) CallProgram([&] { handler(this); });
  if (auto* host = dynamic_cast<FormHost*>(Owner())) host->FormClosed(*this);
}

void TForm::ReleaseNativeWindow() {
  // Not now: the native window may be the one whose close request is being
  // handled. The timer goes with the window, and so with the form.
  QTimer::singleShot(0, window_, [this] {
    if (window_->isVisible()) return;
    impl_->window->DestroyNative();
    // The backing store's pixels were one block of the heap, and a heap
    // gives nothing back below a block still in use: return its free pages.
    malloc_trim(0);
  });
}

bool TForm::Visible() const { return window_ && window_->isVisible(); }

// Qt repaints no opaque child for its parent's sake, so the client area is
// repainted itself; its controls, not opaque, follow in the same pass.
std::string TForm::AccessibleName() const { return window_->accessibleName().toStdString(); }

void TForm::SetAccessibleName(const std::string& name) {
  window_->setAccessibleName(ToQString(name));
}

std::string TForm::AccessibleDescription() const {
  return window_->accessibleDescription().toStdString();
}

void TForm::SetAccessibleDescription(const std::string& description) {
  window_->setAccessibleDescription(ToQString(description));
}

void TForm::Refresh() { impl_->client->repaint(); }

QWidget* TForm::ClientWidget() const { return impl_->client; }

TForm* TForm::FormOf(const QWidget* window) {
  const auto* ours = dynamic_cast<const Impl::Window*>(window);
  return ours ? &ours->Form() : nullptr;
}

TRect TForm::VisibleClientRect() const {
  const QPoint at(impl_->scroll->horizontalScrollBar()->value(),
                  impl_->scroll->verticalScrollBar()->value());
  const QSize room = impl_->scroll->viewport()->size();
  return {at.x(), at.y(), at.x() + room.width(), at.y() + room.height()};
}

int TForm::RoomWidth() const { return impl_->scroll->maximumViewportSize().width(); }

int TForm::RoomHeight() const { return impl_->scroll->maximumViewportSize().height(); }

void TForm::ScrollTo(int x, int y) {
  impl_->scroll->horizontalScrollBar()->setValue(x);
  impl_->scroll->verticalScrollBar()->setValue(y);
}
