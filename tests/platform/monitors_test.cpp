// The monitor list from Qt's screens, on the offscreen platform configured with two screens
// (two_screens.json): a teacher's 1920x1080 monitor and, right of it, a projector of
// 1280x1024 physical pixels that Qt scales by 2.
#include "platform/display.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

namespace kestova {
namespace {

TEST(Monitors, ListsEveryScreenInPhysicalPixelsWithThePrimaryFirst) {
  ASSERT_EQ(QGuiApplication::screens().size(), 2) << "started without two_screens.json";
  const std::vector<Monitor> expected = {
      {"DP-1", {0, 0, 1920, 1080}, true},
      // Size scaled to device pixels; the corner stays where the first screen ends.
      {"HDMI-1", {1920, 0, 1280, 1024}, false},
  };
  EXPECT_EQ(Monitors(), expected);
}

TEST(Monitors, PrimaryIsTheScreenWhoseSizeTheStartUpMeasures) {
  const std::vector<Monitor> list = Monitors();
  ASSERT_FALSE(list.empty());
  const DisplaySize size = PrimaryDisplaySize();
  int primaries = 0;
  for (const Monitor& m : list) {
    if (!m.primary) continue;
    ++primaries;
    EXPECT_EQ(m.rect.width, size.width);
    EXPECT_EQ(m.rect.height, size.height);
  }
  EXPECT_EQ(primaries, 1);
}

}  // namespace
}  // namespace kestova
