// Test entry for suites on real widgets: one application object, offscreen.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/forms/application.h"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  TApplication application;
  application.Initialize();
  return RUN_ALL_TESTS();
}
