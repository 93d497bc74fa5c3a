#include "platform/system.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/test_support.h"

namespace kestova {
namespace {

TEST(SystemTest, ExecutableDirEndsWithSeparatorAndHoldsTheBinary) {
  const std::string dir = ExecutableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(ExecutablePath().rfind(dir, 0), 0u);
}

TEST(SystemTest, TempDirEndsWithSeparator) {
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
}

TEST(SystemTest, UserConfigDirFollowsTheBaseDirectoryRules) {
  using testing::ScopedEnv;
  struct Case {
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
    std::string expected;
  };
  const Case cases[] = {
      {"/srv/cfg", "/home/li", "/srv/cfg/"},           {"/srv/cfg/", "/home/li", "/srv/cfg/"},
      {std::nullopt, "/home/li", "/home/li/.config/"}, {"", "/home/li/", "/home/li/.config/"},
      {"relative", "/home/li", "/home/li/.config/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg_config_home.value_or("(unset)"));
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(UserConfigDir(), c.expected);
  }
}

TEST(SystemTest, AddressesAreDottedIPv4WithoutLoopback) {
  for (const std::string& a : LocalIPv4Addresses()) {
    EXPECT_NE(a.rfind("127.", 0), 0u) << a;
    EXPECT_EQ(std::count(a.begin(), a.end(), '.'), 3) << a;
  }
}

}  // namespace
}  // namespace kestova
