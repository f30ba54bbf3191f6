// The program inside a benchmark's process: its windows as the entry
// sequence creates them, the main window shown, its file dialogs answered
// through the seam (offscreen).
#pragma once

#include <QApplication>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/entry.h"
#include "app/unit1.h"
#include "support/recording_dialogs.h"
#include "ui/forms/application.h"

class BenchProgram {
 public:
  BenchProgram() {
    application_.Initialize();
    auto dialogs = std::make_unique<RecordingDialogs>();
    dialogs_ = dialogs.get();
    SetDialogProvider(std::move(dialogs));
    CreateProgramForms();
    Form1->Show();
    QApplication::processEvents();
  }
  BenchProgram(const BenchProgram&) = delete;
  BenchProgram& operator=(const BenchProgram&) = delete;

  // `path` is the answer of the next file dialog.
  void Answer(const std::string& path) { dialogs_->answers.push_back(path); }

  // Throws where the open of `path` showed a message box.
  void CheckNoError(const std::string& path) const {
    if (!dialogs_->messages.empty())
      throw std::runtime_error("opening " + path + " showed: " + dialogs_->messages.back());
  }

 private:
  TApplication application_;
  RecordingDialogs* dialogs_ = nullptr;
};
