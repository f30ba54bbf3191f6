// Helpers for tests of the window layer on real widgets (offscreen).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QThread>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/dialogs.h"
#include "ui/forms.h"

// A form built from description text at hand.
class TestForm : public TForm {
 public:
  explicit TestForm(TComponent* owner = nullptr) : TForm(owner) {}
  void Load(std::string_view text, const TPublished& published = TPublished()) {
    LoadDescriptionText(text, "test.form", published);
  }
  void LoadResource(const std::string& resource, const TPublished& published) {
    LoadDescription(resource, published);
  }
};

// Answers the file dialog and records every message box.
class RecordingDialogs : public DialogProvider {
 public:
  struct Request {
    std::string title, filter, initial_file;
  };
  std::optional<std::string> answer;
  std::vector<Request> requests;
  std::vector<std::string> titles;
  std::vector<std::string> messages;
  std::vector<TMsgIcon> icons;

  std::optional<std::string> OpenFile(const std::string& title, const std::string& filter,
                                      const std::string& initial_file) override {
    requests.push_back({title, filter, initial_file});
    return answer;
  }
  void ShowMessage(const std::string& title, const std::string& text, TMsgIcon icon) override {
    titles.push_back(title);
    messages.push_back(text);
    icons.push_back(icon);
  }
};

// Installs a RecordingDialogs for the test's lifetime.
class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dialogs = std::make_unique<RecordingDialogs>();
    dialogs_ = dialogs.get();
    SetDialogProvider(std::move(dialogs));
  }
  void TearDown() override { SetDialogProvider(nullptr); }

  RecordingDialogs* dialogs_ = nullptr;
};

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
