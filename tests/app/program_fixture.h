// Runs the program's windows as the entry sequence creates them, with the
// file dialog answered and the error box read by the test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/entry.h"
#include "app/unit1.h"
#include "app/unit2.h"
#include "support/bmp_writer.h"
#include "support/dialogs_test.h"
#include "ui/forms/application.h"

// Runs the loop until the open by content under way, if any, has shown its
// picture or its box (its load runs off the GUI thread): false if it has not
// within `seconds`.
inline bool AwaitOpen(double seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  QApplication::processEvents();
  while (Form1 && Form1->OpenInProgress()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  QApplication::processEvents();
  return true;
}

// Ends the program's loop once the open under way, if any, is over; for a
// test that runs the entry with a file.
inline void TerminateAfterOpen() {
  if (Form1 && Form1->OpenInProgress())
    QTimer::singleShot(1, [] { TerminateAfterOpen(); });
  else
    Application->Terminate();
}

class ProgramTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    // Program-wide state as a fresh process has it.
    PictureWidth = 0;
    PictureHeight = 0;
    SourceBitmap->Assign(nullptr);
    PreviewSnapshot->Assign(nullptr);
    IntensityPlane.reset();
    CreateProgramForms();
    Form1->Show();
    QApplication::processEvents();
  }

  void TearDown() override {
    delete Form2;
    Form2 = nullptr;
    delete Form1;
    Form1 = nullptr;
    DialogsTest::TearDown();
  }

  // Chooses "Open" > "*.Bmp" and answers the dialog (nullopt: cancel).
  void Open(std::optional<std::string> answer) {
    dialogs_->answers.push_back(std::move(answer));
    Application->Guard([] { Form1->Bmp1->Click(); });
    QApplication::processEvents();
  }

  std::string Fixture(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
    bmp::WriteFile(path, bytes);
    return path;
  }
  std::string Picture(const std::string& name, const bmp::TestPicture& picture) {
    return Fixture(name, bmp::Bmp24(picture.width, picture.height, picture.rgb));
  }

  // What a widget shows, as painted.
  static QImage Shown(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  // What a form's window shows, as the user sees it: the client area as far
  // as it is scrolled into view, scroll bars included.
  static QImage ShownWindow(TForm* form) { return Shown(form->Window()); }
  // The part of that window where the client area shows (less the scroll
  // bars and the menu bar), in the window's pixels.
  static QRect ClientView(TForm* form) {
    const auto* scroll = form->Window()->findChild<QScrollArea*>();
    if (!scroll) return {};
    const QWidget* viewport = scroll->viewport();
    return {viewport->mapTo(form->Window(), QPoint(0, 0)), viewport->size()};
  }

  // True when the preview's window shows gray `level` wherever its client
  // area shows in the width x height at its top-left, and that is not empty.
  static ::testing::AssertionResult ShowsGray(TForm* preview, int width, int height, int level) {
    QApplication::processEvents();
    const QImage shown = ShownWindow(preview);
    const QRect seen = ClientView(preview) & QRect(0, 0, width, height);
    if (seen.isEmpty()) return ::testing::AssertionFailure() << "no picture shows";
    for (int y = seen.top(); y <= seen.bottom(); ++y)
      for (int x = seen.left(); x <= seen.right(); ++x)
        if (shown.pixel(x, y) != qRgb(level, level, level))
          return ::testing::AssertionFailure()
                 << "pixel " << x << "," << y << " is " << std::hex << shown.pixel(x, y);
    return ::testing::AssertionSuccess();
  }

  static void Mouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button,
                    Qt::MouseButtons held, int x, int y) {
    const QPointF local(x, y);
    QMouseEvent event(type, local, widget->mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
    QApplication::processEvents();
  }
  static void Press(int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    Mouse(Form1->Image2->Widget(), QEvent::MouseButtonPress, button, button, x, y);
  }
  static void Move(int x, int y, Qt::MouseButtons held = Qt::LeftButton) {
    Mouse(Form1->Image2->Widget(), QEvent::MouseMove, Qt::NoButton, held, x, y);
  }
  static void Release(int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    Mouse(Form1->Image2->Widget(), QEvent::MouseButtonRelease, button, Qt::NoButton, x, y);
  }

  // All that the open command may change, as the user sees it.
  struct WindowState {
    std::array<int, 4> image1, image2;  // left, top, width, height
    std::array<int, 2> label;           // left, top
    std::string caption;
    int picture_width, picture_height;
    QImage client;  // the main window's client area as painted
    bool operator==(const WindowState&) const = default;
    friend void PrintTo(const WindowState& s, std::ostream* out) {
      const auto rect = [out](const std::array<int, 4>& r) {
        *out << "(" << r[0] << ", " << r[1] << ") " << r[2] << " x " << r[3];
      };
      *out << "Image1 ";
      rect(s.image1);
      *out << ", Image2 ";
      rect(s.image2);
      *out << ", Label1 (" << s.label[0] << ", " << s.label[1] << ") \"" << s.caption
           << "\", picture " << s.picture_width << " x " << s.picture_height;
    }
  };
  static WindowState State() {
    const auto rect = [](TControl* c) {
      return std::array<int, 4>{c->Left(), c->Top(), c->Width(), c->Height()};
    };
    return {rect(Form1->Image1),
            rect(Form1->Image2),
            {Form1->Label1->Left(), Form1->Label1->Top()},
            Form1->Label1->Caption(),
            PictureWidth,
            PictureHeight,
            Shown(Form1->ClientWidget())};
  }

  // The preview windows torn off so far, oldest first.
  static std::vector<TForm2*> Previews() {
    std::vector<TForm2*> found;
    for (int i = 0; i < Form1->ComponentCount(); ++i)
      if (auto* form = dynamic_cast<TForm2*>(Form1->Components(i))) found.push_back(form);
    return found;
  }

  QTemporaryDir dir_;
};

// A picture whose pixel at (x, y) is colour(x, y), as 0x00RRGGBB.
template <class Colour>
bmp::TestPicture MakePicture(int width, int height, Colour colour) {
  bmp::TestPicture picture{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) picture.rgb.push_back(colour(x, y));
  return picture;
}

// The gray level the program gives an 0x00RRGGBB colour.
inline int Level(std::uint32_t rgb) {
  return (28 * int(rgb & 0xFF) + 151 * int((rgb >> 8) & 0xFF) + 77 * int((rgb >> 16) & 0xFF)) >> 8;
}
