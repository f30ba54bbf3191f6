// The program's entry sequence, apart from main() so that tests run it too.
#pragma once

#include <string>

// Initialises the application, lets `create_forms` create the windows, runs
// the message loop, and reports what escapes any of it in the error box (an
// Exception's message; anything else an empty text). Always returns 0, the
// program's exit code. Needs a TApplication (Application) to exist.
// A `file` (a full path) opens once the main window shows (OpenPicture).
int RunProgram(void (*create_forms)(), const std::string& file = {});

// The program's windows: the main window Form1, then the template Form2.
void CreateProgramForms();
