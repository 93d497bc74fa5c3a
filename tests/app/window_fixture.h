// A main window on a FakeDesktop whose settings file lies in a fresh folder. The window's
// start-up timer is stopped as soon as it is built, so that no update check or discovery
// socket runs outside a private network.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTabWidget>
#include <QTimer>

#include <memory>

#include "app/main_window.h"
#include "tests/app/fake_desktop.h"
#include "tests/support/test_support.h"

namespace kestova::testing {

class WindowTest : public ::testing::Test {
 protected:
  void TearDown() override { window.reset(); }

  MainWindow& Make() {
    window = std::make_unique<MainWindow>(desktop);
    timer_was_armed = Child<QTimer>("Timer1")->isActive();
    Child<QTimer>("Timer1")->stop();
    return *window;
  }
  template <class T>
  T* Child(const char* name) {
    T* child = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // The settings page made the visible one, from another page, as a click on its tab does.
  void ShowSettingsPage() {
    auto* pages = Child<QTabWidget>("PageControl1");
    pages->setCurrentIndex(0);
    pages->setCurrentWidget(Child<QWidget>("t3"));
  }

  TempDir dir;
  FakeDesktop desktop{dir.File("onvif.ini")};
  std::unique_ptr<MainWindow> window;
  bool timer_was_armed = false;  // the start-up armed the timer
};

}  // namespace kestova::testing
