// A test with the dialog seam answered by a RecordingDialogs.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/recording_dialogs.h"

// Installs a RecordingDialogs for the test's lifetime.
class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dialogs = std::make_unique<RecordingDialogs>();
    dialogs_ = dialogs.get();
    SetDialogProvider(std::move(dialogs));
  }
  void TearDown() override { SetDialogProvider(nullptr); }

  RecordingDialogs* dialogs_ = nullptr;
};
