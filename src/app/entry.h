// The program's entry sequence, apart from main() so that tests run it too.
#pragma once

#include <string>

// Initialises the application, lets `create_forms` create the windows, runs
// the message loop, and reports what escapes any of it in the error box (an
// Exception's message; anything else an empty text). Always returns 0, the
// program's exit code. Needs a TApplication (Application) to exist.
// A `file` (a full path) opens once the main window shows (OpenPicture);
// the main window starts with `gray_method` chosen (an index into
// GrayMethods()).
int RunProgram(void (*create_forms)(), const std::string& file = {}, int gray_method = 0);

// The program's windows as main creates them (tests hand RunProgram others,
// a failing one among them): the main window Form1, then the template Form2.
void CreateProgramForms();
