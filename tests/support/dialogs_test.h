// A test with the dialog seam answered by a RecordingDialogs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <memory>

#include "support/recording_dialogs.h"
#include "ui/export/save_job.h"

// Installs a RecordingDialogs for the test's lifetime.
class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dialogs = std::make_unique<RecordingDialogs>();
    dialogs_ = dialogs.get();
    SetDialogProvider(std::move(dialogs));
  }
  void TearDown() override {
    WaitForSaves();
    SetDialogProvider(nullptr);
  }

  // Runs the loop until every save started is over and its outcome shown
  // (a save runs in the background). False after 30 s.
  static bool WaitForSaves() {
    QElapsedTimer clock;
    clock.start();
    while (RunningSaves() > 0) {
      if (clock.elapsed() > 30000) {
        ADD_FAILURE() << "a save did not end";
        return false;
      }
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(1);
    }
    return true;
  }

  RecordingDialogs* dialogs_ = nullptr;
};
