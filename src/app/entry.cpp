/*
 * Runs start-up, window creation and the message loop under one try block, so one error box serves
 * all three.
 */
#include "app/entry.h"

#include "app/unit1.h"
#include "app/unit2.h"
#include "graphics/exceptions.h"
#include "ui/forms/application.h"

int RunProgram(void (*create_forms)(), const std::string& file) {
  try {
    Application->Initialize();
    create_forms();
    // The callback keeps its own copy of the name for when it runs.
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
