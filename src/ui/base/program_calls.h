// Calls from the window layer into program code (event and paint handlers).
// Nothing they throw may cross back into a Qt frame: it goes to the handler
// the application installs, which shows it as the message loop does.
#pragma once

#include <functional>

// The handler for what escapes program code, called from within a catch
// block; nullptr (no application) drops it. Returns the previous handler.
using ProgramErrorHandler = void (*)();
ProgramErrorHandler SetProgramErrorHandler(ProgramErrorHandler handler);
// Hands the exception being caught to the handler. Call from a catch block.
void ReportProgramError() noexcept;

// Runs program code from a Qt frame.
template <class Body>
void CallProgram(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    ReportProgramError();
  }
}

// Runs program code from inside a paint: an error box must not open while Qt
// is painting, so what it throws is reported from the event loop just after.
void CallProgramInPaint(const std::function<void()>& body) noexcept;
