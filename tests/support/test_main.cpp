// Test entry: one QApplication for the whole binary (offscreen unless the test host
// gives a display), and the calling thread marked as the main thread.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/thread.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kestova::SetMainThread();
  return RUN_ALL_TESTS();
}
