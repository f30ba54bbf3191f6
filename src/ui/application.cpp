#include "ui/application.h"

#include <QApplication>
#include <QTimer>

#include "graphics/exceptions.h"
#include "ui/dialogs.h"
#include "ui/forms.h"
#include "ui/qt_glue.h"

TApplication* Application = nullptr;

namespace {

// QApplication keeps references to these for its whole life.
int qt_argc = 1;
char qt_program[] = "graypeel";
char* qt_argv[] = {qt_program, nullptr};

const char* const kOutOfMemoryText =
    "Out of memory: the picture needs more memory than the system could give.";

// A paint error is reported once the paint is over. While one waits or shows,
// further ones are dropped: a paint handler that always fails would otherwise
// stack an error box for every repaint of the windows behind the first.
bool paint_error_pending = false;

void ShowErrorBox(const std::string& title, const std::string& text) noexcept {
  CancelMouseCapture();
  try {
    Dialogs().ShowMessage(title, text, TMsgIcon::Stop);
  } catch (...) {
    // The error box itself failed: there is nowhere left to tell.
  }
}

}  // namespace

std::string ErrorBoxText(const std::string& message) {
  // Only a last character after '.' in byte order (a letter or a digit, say)
  // gets the full stop: ".", "!", ")" or a blank end the message as it is.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + '.';
  return message;
}

void CallProgramInPaint(const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (...) {
    if (paint_error_pending || !QCoreApplication::instance()) return;
    paint_error_pending = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [error = std::current_exception()] {
      CallProgram([&] { std::rethrow_exception(error); });
      paint_error_pending = false;
    });
  }
}

TApplication::TApplication() : TComponent(nullptr) {
  if (!Application) Application = this;
}

TApplication::~TApplication() {
  // The forms' widgets must go before the QApplication does.
  DestroyOwnedComponents(*this);
  main_form_ = nullptr;
  qt_.reset();
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  if (!QCoreApplication::instance()) qt_ = std::make_unique<QApplication>(qt_argc, qt_argv);
  QCoreApplication::setApplicationName(ToQString(title_));
  // Lets the desktop match the windows with the installed menu entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("graypeel"));
  // Only closing the main form ends the loop.
  QGuiApplication::setQuitOnLastWindowClosed(false);
}

void TApplication::Run() {
  if (!QCoreApplication::instance()) Initialize();
  if (main_form_) {
    main_form_->Show();
    if (!terminated_) QApplication::exec();
  }
  terminated_ = false;
}

void TApplication::Terminate() {
  terminated_ = true;
  QCoreApplication::exit(0);  // leaves the loop if it runs, else Run skips it
}

void TApplication::HandleException() {
  try {
    throw;
  } catch (const EAbort&) {
    // A silent abort: nothing to show.
  } catch (const Exception& error) {
    ShowException(error);
  } catch (const std::bad_alloc&) {
    ShowErrorBox(title_, kOutOfMemoryText);
  } catch (...) {
    ShowErrorBox(title_, "");
  }
}

void TApplication::ShowException(const std::exception& error) {
  const auto* ours = dynamic_cast<const Exception*>(&error);
  ShowErrorBox(title_, ErrorBoxText(ours ? ours->Message() : error.what()));
}
