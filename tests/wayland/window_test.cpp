// The window's questions on a Wayland desktop, through Qt's Wayland platform: the display
// size decides the resolution question, and the question must appear on the compositor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include "app/desktop.h"
#include "tests/wayland/compositor.h"

namespace kestova {
namespace {

using testing::CompositorShows;

TEST(WaylandWindow, DisplaySizeIsTheMonitors) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
  SystemDesktop desktop;
  const DisplaySize size = desktop.PrimaryDisplaySize();
  EXPECT_EQ(size.width, 1920);
  EXPECT_EQ(size.height, 1080);
}

TEST(WaylandWindow, ResolutionQuestionAppearsAndAnswers) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
  bool shown = false;
  QElapsedTimer waited;
  waited.start();
  QTimer poll;
  // Once the dialog is on the screen its OK button answers; after 30 s without it the
  // dialog is closed so that the test ends.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr) return;
    shown = CompositorShows(dialog->windowTitle());
    if (shown)
      dialog->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    else if (waited.elapsed() > 30000)
      dialog->close();
  });
  poll.start(50);
  SystemDesktop desktop;
  EXPECT_TRUE(desktop.ChooseResolution(nullptr).is_1080p) << "1080p stays selected";
  EXPECT_TRUE(shown) << "the dialog did not appear on the compositor within 30 s";
}

}  // namespace
}  // namespace kestova
