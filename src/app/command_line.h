// The command line, `graypeel [options] [FILE]`, read with Qt's parser before
// any window or display is needed.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
  enum class Action { Run, Help, Version, Fail };
  Action action = Action::Run;
  std::string file;      // FILE, made absolute; empty: none given
  std::string platform;  // -platform's value; empty: not given
  int gray_method = 0;   // --algorithm's, an index into GrayMethods(); 0: the program's own
  // What Help and Version print to standard output, Fail to standard error.
  std::string text;
};

// `args` as main gets them, the program's name first: `graypeel [-platform
// NAME] [--algorithm NAME] [FILE]`, --help (which lists the methods) and
// --version. An unknown method name fails as any bad option does; main
// prints Help and Version and exits 0, and exits 2 with a short usage on
// Fail (an unknown option, a second file).
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The platform plug-in to ask Qt for: the user's choice (`option`, else the
// environment's QT_QPA_PLATFORM, which Qt reads itself: empty), else "xcb"
// where a Wayland session also offers an X server (XWayland), since only an
// X client places its windows and keeps the previews above the others; else
// empty, Qt's own choice. Null stands for an unset variable.
std::string ChoosePlatform(const std::string& option, const char* qt_qpa_platform,
                           const char* wayland_display, const char* display);
