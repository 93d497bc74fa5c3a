#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/ini.h"
#include "tests/app/read_only_folder.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Any program that exists: the entry's TryExec must find it.
const std::string kProgram = "/bin/sh";

class AutostartTest : public ::testing::Test {
 protected:
  std::string Entry() const { return dir.Path() + "autostart/kestova-live.desktop"; }
  std::string Exec() const { return ini::ReadString(Entry(), "Desktop Entry", "Exec", ""); }

  TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", dir.Path()};
};

TEST_F(AutostartTest, EntryFollowsTheChoiceFromEveryStartingState) {
  enum Before { kFolderMissing, kFolderEmpty, kEntryPresent };
  struct Case {
    const char* name;
    Before before;
    bool ticked;
  };
  const Case cases[] = {
      {"ticked, autostart folder missing", kFolderMissing, true},
      {"ticked, folder there", kFolderEmpty, true},
      {"ticked, entry already present", kEntryPresent, true},
      {"unticked, entry present", kEntryPresent, false},
      {"unticked, no entry", kFolderEmpty, false},
      {"unticked, autostart folder missing", kFolderMissing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.Path() + "autostart");
    if (c.before != kFolderMissing) std::filesystem::create_directories(dir.Path() + "autostart");
    if (c.before == kEntryPresent) {
      WriteFile(Entry(),
                "[Desktop Entry]\nType=Application\nName=old\nExec=/opt/old/kestova-live\n");
    }
    EXPECT_EQ(AutostartEnabled(), c.before == kEntryPresent);

    SetAutostart(c.ticked, kProgram);

    EXPECT_EQ(AutostartEnabled(), c.ticked);
    EXPECT_EQ(std::filesystem::exists(Entry()), c.ticked);
    EXPECT_FALSE(std::filesystem::exists(Entry() + ".part"));
    if (c.ticked) {
      EXPECT_EQ(Exec(), std::string(kProgram) + " --minimized");  // a stale entry is replaced
      EXPECT_EQ(ini::ReadString(Entry(), "Desktop Entry", "Type", ""), "Application");
      EXPECT_EQ(ini::ReadString(Entry(), "Desktop Entry", "Name", ""), "Kestova桌面直播");
    }
  }
}

TEST_F(AutostartTest, FollowsXdgConfigHomeAndElseTheHomeConfigFolder) {
  EXPECT_EQ(AutostartLocation(), dir.Path() + "autostart/kestova-live.desktop");
  TempDir home;
  ScopedEnv h{"HOME", home.Path()};
  ScopedEnv unset{"XDG_CONFIG_HOME", std::nullopt};
  EXPECT_EQ(AutostartLocation(), home.Path() + ".config/autostart/kestova-live.desktop");
  SetAutostart(true, kProgram);
  EXPECT_TRUE(std::filesystem::exists(home.Path() + ".config/autostart/kestova-live.desktop"));
  {
    // Relative values are invalid by the base-directory rules.
    ScopedEnv relative{"XDG_CONFIG_HOME", "relative/config"};
    EXPECT_EQ(AutostartLocation(), home.Path() + ".config/autostart/kestova-live.desktop");
  }
}

TEST_F(AutostartTest, AnEntrySwitchedOffByTheDesktopCountsAsOff) {
  std::filesystem::create_directories(dir.Path() + "autostart");
  WriteFile(Entry(), "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n");
  EXPECT_FALSE(AutostartEnabled());
  SetAutostart(true, kProgram);
  EXPECT_TRUE(AutostartEnabled());
}

TEST_F(AutostartTest, AnEntryWhoseProgramIsGoneCountsAsOff) {
  // A removed package leaves its users' entries behind; the desktop skips them by TryExec.
  struct Case {
    std::string program;
    bool enabled;
  };
  const Case cases[] = {
      {kProgram, true},
      {"sh", true},  // by its name on the PATH
      {"/opt/removed/kestova-live", false},
      {"kestova-live-not-installed", false},
  };
  for (const Case& c : cases) {
    SetAutostart(true, c.program);
    EXPECT_EQ(ini::ReadString(Entry(), "Desktop Entry", "TryExec", ""), c.program);
    EXPECT_EQ(AutostartEnabled(), c.enabled) << c.program;
  }
}

TEST_F(AutostartTest, ProgramPathsWithReservedCharactersAreQuotedForExec) {
  struct Case {
    std::string program;
    std::string exec_line;  // as written in the file
  };
  const Case cases[] = {
      {"/opt/kestova/kestova-live", "Exec=/opt/kestova/kestova-live --minimized"},
      {"kestova-live", "Exec=kestova-live --minimized"},
      {"/home/li/桌面/kestova-live", "Exec=/home/li/桌面/kestova-live --minimized"},
      {"/home/li/my apps/kestova-live", "Exec=\"/home/li/my apps/kestova-live\" --minimized"},
      {"/tmp/a$b/kestova-live", "Exec=\"/tmp/a\\\\$b/kestova-live\" --minimized"},
      {"/tmp/100%/kestova-live", "Exec=\"/tmp/100%%/kestova-live\" --minimized"},
      {"/tmp/a\\b/kestova-live", "Exec=\"/tmp/a\\\\\\\\b/kestova-live\" --minimized"},
  };
  const bool can_validate = std::system("command -v desktop-file-validate >/dev/null") == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    SetAutostart(true, c.program);
    EXPECT_NE(ReadFile(Entry()).find("\n" + c.exec_line + "\n"), std::string::npos)
        << ReadFile(Entry());
    if (can_validate) {
      const std::string validate = "desktop-file-validate '" + Entry() + "'";
      EXPECT_EQ(std::system(validate.c_str()), 0) << ReadFile(Entry());
    }
  }
}

TEST_F(AutostartTest, AFolderThatCannotBeWrittenIsReported) {
  testing::ReadOnlyFolder read_only(dir.Path());
  ASSERT_TRUE(read_only.Ok());
  try {
    SetAutostart(true, kProgram);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + Entry());
  }
  EXPECT_FALSE(AutostartEnabled());
}

}  // namespace
}  // namespace kestova
