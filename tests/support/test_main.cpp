// Test entry: one QApplication for the whole binary (offscreen unless the test host
// gives a display), and the calling thread marked as the main thread.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "platform/thread.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  kestova::SetMainThread();
  return RUN_ALL_TESTS();
}
