// The program's entry: create the windows, run the message loop, report what
// escapes it, and always end with exit code 0 (see entry.h).
#include "app/entry.h"
#include "ui/application.h"

int main() {
  TApplication application;
  return RunProgram(CreateProgramForms);
}
