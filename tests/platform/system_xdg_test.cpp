// The XDG base-directory rules of the user's settings folder (Linux only; the Windows
// build takes %APPDATA%).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/system.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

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

}  // namespace
}  // namespace kestova
