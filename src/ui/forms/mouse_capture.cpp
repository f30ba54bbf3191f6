/*
 * Registers a MouseCapture as the program's when none is registered, until it is destroyed; a
 * cancel without one does nothing.
 */
#include "ui/forms/mouse_capture.h"

namespace {

MouseCapture* program_capture = nullptr;

}  // namespace

MouseCapture::MouseCapture() {
  if (!program_capture) program_capture = this;
}

MouseCapture::~MouseCapture() {
  if (program_capture == this) program_capture = nullptr;
}

MouseCapture* MouseCapture::Program() { return program_capture; }

void CancelMouseCapture() {
  if (MouseCapture* capture = MouseCapture::Program()) capture->Release();
}
