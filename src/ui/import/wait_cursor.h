// The wait cursor over the program's windows while a long command runs on
// the GUI thread. No message loop runs meanwhile, so nothing else can tell
// the user that the program is busy rather than stuck.
#pragma once

#include <cstdint>
#include <string>

// Scoped: the cursor it shows goes with it, on every way out of the
// command, an exception included.
class WaitCursor {
 public:
  WaitCursor() = default;
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

  // Shows the wait cursor from now on when opening the picture at `path`
  // will take about a second or more, judged by its pixel count read from
  // its headers alone (ReadBmpSize, a few hundred bytes; the long-open
  // count is from docs/performance.md, "The last run"). A file whose headers
  // do not read shows none: its load fails at once. No loop needs to run:
  // Qt applies an override cursor at once (on X11 it flushes the request).
  void ShowForOpenOf(const std::string& path);
  // Shows the busy cursor (the pointer with a spinner) from now on, for work
  // that runs while the loop does: the windows still answer.
  void ShowBusy();

 private:
  bool shown_ = false;
};

// The pixel count past which an open counts as long; returns the previous
// one. For tests, which cannot afford pictures that large.
std::int64_t SetLongOpenPixels(std::int64_t pixels);
