#include "app/instance_channel.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace kestova {
namespace {

TEST(InstanceChannelTest, SecondStartReachesTheRunningCopy) {
  testing::TempDir dir;
  const QString name = QString::fromStdString(dir.File("lock.channel"));
  testing::WriteFile(name.toStdString(), "");  // left behind by a copy that crashed
  int shown = 0;
  InstanceChannel channel(name, [&shown] { ++shown; });
  ASSERT_TRUE(channel.Listening());
  for (int start = 1; start <= 2; ++start) {
    EXPECT_TRUE(AskRunningCopyToShow(name)) << start;
    EXPECT_TRUE(testing::WaitUntil([&] { return shown == start; })) << start;
  }
  EXPECT_FALSE(AskRunningCopyToShow(QString::fromStdString(dir.File("none.channel"))))
      << "nobody listens";
}

}  // namespace
}  // namespace kestova
