// The program's entry: read the command line, create the windows, run the
// message loop (opening FILE, if given, once the main window shows), report
// what escapes it, and end with exit code 0 (see entry.h).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/entry.h"
#include "app/unit1.h"
#include "ui/forms/application.h"

int main(int argc, char** argv) {
  const CommandLine line = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
  switch (line.action) {
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
      std::fputs(line.text.c_str(), stdout);
      return 0;
    case CommandLine::Action::Fail:
      std::fputs(line.text.c_str(), stderr);
      return 2;
    case CommandLine::Action::Run:
      break;
  }
  TApplication application;
  application.SetPlatform(ChoosePlatform(line.platform, std::getenv("QT_QPA_PLATFORM"),
                                         std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY")));
  return RunProgram(CreateProgramForms, line.file, line.gray_method);
}
