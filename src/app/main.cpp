// The program's entry: create the windows, run the message loop, report what
// escapes it, and always end with exit code 0.
#include <exception>

#include "app/unit1.h"
#include "app/unit2.h"
#include "graphics/exceptions.h"
#include "ui/application.h"

int main() {
  TApplication application;
  try {
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Application->Run();
  } catch (const Exception& error) {
    Application->ShowException(error);
  } catch (...) {
    Application->ShowException(Exception(""));
  }
  return 0;
}
