#include "ui/base/program_calls.h"

#include <QCoreApplication>
#include <QTimer>
#include <exception>

namespace {

ProgramErrorHandler error_handler = nullptr;

// A paint error is reported once the paint is over. While one waits or shows,
// further ones are dropped: a paint handler that always fails would otherwise
// stack an error box for every repaint of the windows behind the first.
bool paint_error_pending = false;

}  // namespace

ProgramErrorHandler SetProgramErrorHandler(ProgramErrorHandler handler) {
  return std::exchange(error_handler, handler);
}

void ReportProgramError() noexcept {
  // No handler: this only happens while tearing down, with nowhere to tell.
  if (error_handler) error_handler();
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
