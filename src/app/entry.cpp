/*
 * Runs the program from start to exit: the caller's function creates the forms, the gray method is
 * set before Run, and an exception from any of these steps is shown, after which RunProgram still
 * returns 0.
 */
#include "app/entry.h"

#include "app/unit1.h"
#include "app/unit2.h"
#include "graphics/exceptions.h"
#include "ui/forms/application.h"

int RunProgram(void (*create_forms)(), const std::string& file, int gray_method) {
  try {
    Application->Initialize();
    create_forms();
    if (Form1) Form1->StartWithGrayMethod(gray_method);
    if (file.empty())
      Application->Run();
    else
      Application->Run([file] { OpenPicture(file); });
  } catch (const Exception& error) {
    Application->ShowException(error);
  } catch (...) {
    Application->ShowException(Exception(""));
  }
  return 0;
}

void CreateProgramForms() {
  Application->CreateForm(Form1);
  Application->CreateForm(Form2);
}
