// Helpers for tests of the window layer on real widgets (offscreen).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/dialogs_test.h"
#include "ui/forms/controls.h"
#include "ui/forms/forms.h"

// A form built from description text at hand.
class TestForm : public TForm {
 public:
  explicit TestForm(TComponent* owner = nullptr) : TForm(owner) {}
  void Load(std::string_view text, const Published& published = Published()) {
    LoadDescriptionText(text, "test.form", published);
  }
  void LoadResource(const std::string& resource, const Published& published) {
    LoadDescription(resource, published);
  }
};

// Runs `answer` on the modal widget of class Dialog once it is up (from a
// timer inside the dialog's own modal loop).
template <class Dialog>
void WhenUp(std::function<void(Dialog&)> answer) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, answer, tries = 0]() mutable {
    if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
      poll->stop();  // `answer` may run the event loop itself
      poll->deleteLater();
      answer(*dialog);
    } else if (++tries > 500) {
      poll->deleteLater();
      ADD_FAILURE() << "no dialog came up";
      if (QWidget* other = QApplication::activeModalWidget()) other->close();
    }
  });
  poll->start(10);
}

// Runs the event loop for `ms` milliseconds, as a program idling would.
inline void PumpEvents(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

// Counts the events of one type that reach a widget.
class EventCounter : public QObject {
 public:
  EventCounter(QObject* watched, QEvent::Type type) : type_(type) {
    watched->installEventFilter(this);
  }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count;
    return false;
  }

 private:
  QEvent::Type type_;
};

// What a widget shows, as painted, in one format for pixel comparisons.
inline QImage Shown(QWidget* widget, const QRect& area = QRect(QPoint(0, 0), QSize(-1, -1))) {
  return widget->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

inline QRgb QtRgb(TColor color) { return qRgb(RedOf(color), GreenOf(color), BlueOf(color)); }

// A shown form of `form` size holding one view at `view`, for tests of a
// view's paints; the test's SetUp calls ShowView.
class OneViewTest : public DialogsTest {
 protected:
  void ShowView(QSize form, const QRect& view) {
    form_.SetBounds(0, 0, form.width(), form.height());
    image_ = new TImage(&form_);
    image_->SetBounds(view.x(), view.y(), view.width(), view.height());
    image_->SetParent(&form_);
    form_.Show();
    PumpEvents(20);
  }

  // What the view's area of the form shows.
  QImage ShownImage() {
    QApplication::processEvents();
    return Shown(form_.ClientWidget(), image_->Widget()->geometry());
  }

  TestForm form_;
  TImage* image_ = nullptr;
};
