#include "ui/forms/application.h"

#include <QApplication>
#include <QTimer>

#include "graphics/exceptions.h"
#include "graphics/pixel_buffer.h"
#include "ui/base/program_calls.h"
#include "ui/base/qt_glue.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/modal_layer.h"
#include "ui/forms/accessibility.h"
#include "ui/forms/forms.h"
#include "ui/forms/mouse_capture.h"

TApplication* Application = nullptr;

namespace {

// QApplication keeps references to these for its whole life.
int qt_argc = 1;
char qt_program[] = "graypeel";
char qt_platform_option[] = "-platform";
std::string qt_platform;
char* qt_argv[] = {qt_program, qt_platform_option, nullptr, nullptr};

void ShowErrorBox(const std::string& title, const std::string& text) noexcept {
  CancelMouseCapture();
  try {
    Dialogs().ShowMessage(title, text, MsgIcon::Stop);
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

TApplication::TApplication() : TComponent(nullptr) {
  if (Application) return;
  Application = this;
  // What escapes a handler called by the layer is reported here.
  SetProgramErrorHandler([] { Application->HandleException(); });
  // The program's modal windows belong to the main form.
  SetModalOwner([]() -> QWidget* {
    TForm* main = Application ? Application->MainForm() : nullptr;
    return main ? main->Window() : nullptr;
  });
}

TApplication::~TApplication() {
  // The forms' widgets must go before the QApplication does.
  DestroyComponents();
  main_form_ = nullptr;
  qt_.reset();
  if (Application != this) return;
  SetProgramErrorHandler(nullptr);
  SetModalOwner(nullptr);
  Application = nullptr;
}

void TApplication::Initialize() {
  if (!QCoreApplication::instance()) {
    qt_platform = platform_;
    qt_argc = qt_platform.empty() ? 1 : 3;
    qt_argv[2] = qt_platform.empty() ? nullptr : qt_platform.data();
    qt_ = std::make_unique<QApplication>(qt_argc, qt_argv);
  }
  InstallAccessibility();
  QCoreApplication::setApplicationName(ToQString(title_));
  // Lets the desktop match the windows with the installed menu entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.graypeel.graypeel"));
  // Only closing the main form ends the loop.
  QGuiApplication::setQuitOnLastWindowClosed(false);
}

void TApplication::Run(std::function<void()> first) {
  if (!QCoreApplication::instance()) Initialize();
  if (main_form_) {
    main_form_->Show();
    // Goes with the main form's window, should the loop never run.
    if (first) QTimer::singleShot(0, main_form_->Window(), [first] { CallProgram(first); });
    if (!terminated_) QApplication::exec();
  }
  terminated_ = false;
}

void TApplication::Terminate() {
  terminated_ = true;
  QCoreApplication::exit(0);  // leaves the loop if it runs, else Run skips it
}

void TApplication::FormClosed(TForm& form) {
  if (&form == main_form_) Terminate();
}

void TApplication::FormDestroyed(TForm& form) {
  if (&form == main_form_) main_form_ = nullptr;
}

void TApplication::HandleException() {
  try {
    throw;
  } catch (const EAbort&) {
    // A silent abort: nothing to show.
  } catch (const Exception& error) {
    ShowException(error);
  } catch (const std::bad_alloc&) {
    ShowErrorBox(title_, NotEnoughMemoryText("the picture") + ".");
  } catch (...) {
    ShowErrorBox(title_, "");
  }
}

void TApplication::ShowException(const std::exception& error) {
  const auto* ours = dynamic_cast<const Exception*>(&error);
  ShowErrorBox(title_, ErrorBoxText(ours ? ours->Message() : error.what()));
}
