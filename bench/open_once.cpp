// Opens one file through the program's open command, as a user would, and
// reports what came of it and how long the command took; run it under
// /usr/bin/time -v for the peak memory. Offscreen: no display needed.
//
//   open_once picture.bmp
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/entry.h"
#include "app/unit1.h"
#include "app/unit2.h"
#include "ui/dialogs/dialogs.h"
#include "ui/forms/application.h"

namespace {

// Answers the file dialog with the path and prints what the error box shows.
class Answer : public DialogProvider {
 public:
  explicit Answer(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> OpenFile(const std::string&, const std::string&,
                                      const std::string&) override {
    return path_;
  }
  void ShowMessage(const std::string&, const std::string& text, MsgIcon) override {
    std::printf("error box: %s\n", text.c_str());
  }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <file.bmp>\n", argv[0]);
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TApplication application;
  Application->Initialize();
  CreateProgramForms();
  SetDialogProvider(std::make_unique<Answer>(argv[1]));
  const auto start = std::chrono::steady_clock::now();
  Application->Guard([] { Form1->Bmp1->Click(); });
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("opened %d x %d in %.2f s\n", int(PictureWidth), int(PictureHeight), took.count());
  return 0;
}
