// TApplication: creates the windows, runs the message loop and reports what
// escapes an event handler.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "ui/base/component.h"
#include "ui/base/program_calls.h"
#include "ui/forms/forms.h"
#include "ui/forms/mouse_capture.h"

class QApplication;

class TApplication : public TComponent, public FormHost {
 public:
  TApplication();
  ~TApplication() override;

  // Creates the Qt application (offscreen when QT_QPA_PLATFORM says so) on
  // the platform plug-in SetPlatform chose, or Qt's own choice.
  void Initialize();
  // The platform plug-in Initialize runs on ("xcb", "wayland", ...; empty:
  // Qt's choice, which QT_QPA_PLATFORM can make). Call before Initialize.
  void SetPlatform(std::string platform) { platform_ = std::move(platform); }

  // Creates a form owned by the application. `reference` is assigned before
  // the form's constructor runs (the constructor may reach itself through
  // it); the first form created becomes the main form.
  template <class Form>
  void CreateForm(Form*& reference) {
    void* memory = ::operator new(sizeof(Form));
    reference = static_cast<Form*>(memory);
    try {
      new (memory) Form(this);
    } catch (...) {
      reference = nullptr;
      ::operator delete(memory);
      throw;
    }
    if (!main_form_) main_form_ = reference;
  }

  TForm* MainForm() const { return main_form_; }

  // Shows the main form and handles events until it is closed. `first`, if
  // given, runs from the loop once the main form is shown, as a handler does.
  void Run(std::function<void()> first = nullptr);
  // Ends Run as closing the main form does.
  void Terminate();

  const std::string& Title() const { return title_; }

  // The mouse capture of the program's views (an error box ends it).
  MouseCapture& Capture() { return mouse_capture_; }

  // Shows the current exception in the stop-icon error box titled Title():
  // an Exception's message closed by ErrorBoxText's full-stop rule,
  // EAbort nothing, an allocation failure an out-of-memory text, anything
  // else an empty text. Must be called from within a catch block.
  void HandleException();
  void ShowException(const std::exception& error);

  // Runs `body` as the layer runs program code (CallProgram): whatever it
  // throws goes to HandleException, as from the message loop.
  template <class Body>
  void Guard(Body&& body) noexcept {
    CallProgram(std::forward<Body>(body));
  }

 private:
  void FormClosed(TForm& form) override;
  void FormDestroyed(TForm& form) override;

  std::unique_ptr<QApplication> qt_;
  TForm* main_form_ = nullptr;
  bool terminated_ = false;  // Terminate asked: Run ends its loop, or skips it
  std::string title_ = "graypeel";
  std::string platform_;
  MouseCapture mouse_capture_;
};

// The one application object.
extern TApplication* Application;

// Text for the message box: the message, closed by a full stop when its last
// byte sorts after '.' (so "!", ")", "." or a blank end it as it is).
std::string ErrorBoxText(const std::string& message);
