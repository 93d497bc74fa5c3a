#include <gtest/gtest.h>

#include <QCheckBox>

#include <filesystem>
#include <memory>

#include "app/main_window.h"
#include "platform/autostart.h"
#include "platform/ini.h"
#include "platform/system.h"
#include "tests/app/fake_desktop.h"
#include "tests/app/read_only_folder.h"
#include "tests/app/window_fixture.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

class AutostartBoxTest : public testing::WindowTest {
 protected:
  void MakeShown() {
    Make();
    window->show();  // a page gets its show event only in a shown window
    box = Child<QCheckBox>("cb_autostart");
    ASSERT_NE(box, nullptr);
  }
  std::string Entry() const { return config.Path() + "autostart/kestova-live.desktop"; }
  void PutEntry() {
    std::filesystem::create_directories(config.Path() + "autostart");
    WriteFile(Entry(), "[Desktop Entry]\nType=Application\nExec=/old/kestova-live\n");
  }

  TempDir config;
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.Path()};
  QCheckBox* box = nullptr;
};

TEST_F(AutostartBoxTest, TheBoxShowsAndSetsTheStartAtLogin) {
  enum Before { kFolderMissing, kNoEntry, kEntryPresent };
  struct Case {
    const char* name;
    Before before;
    bool click;
    bool after;  // ticked and entry present afterwards
  };
  const Case cases[] = {
      {"ticked, autostart folder missing", kFolderMissing, true, true},
      {"ticked", kNoEntry, true, true},
      {"entry already present, page opened", kEntryPresent, false, true},
      {"unticked", kEntryPresent, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(config.Path() + "autostart");
    if (c.before == kNoEntry) std::filesystem::create_directories(config.Path() + "autostart");
    if (c.before == kEntryPresent) PutEntry();
    MakeShown();
    ShowSettingsPage();
    EXPECT_EQ(box->text(), QStringLiteral("登录后自动启动"));
    EXPECT_TRUE(box->isEnabled());
    EXPECT_EQ(box->isChecked(), c.before == kEntryPresent);

    if (c.click) box->click();

    EXPECT_EQ(box->isChecked(), c.after);
    EXPECT_EQ(std::filesystem::exists(Entry()), c.after);
    EXPECT_EQ(AutostartEnabled(), c.after);
    if (c.after && c.click) {
      EXPECT_EQ(ini::ReadString(Entry(), "Desktop Entry", "Exec", ""),
                ExecutablePath() + " --minimized");
      EXPECT_EQ(ini::ReadString(Entry(), "Desktop Entry", "TryExec", ""), ExecutablePath());
    }
    EXPECT_TRUE(desktop.messages.empty());
    window.reset();
  }
}

TEST_F(AutostartBoxTest, ThePageShowsAChangeMadeOutsideTheProgram) {
  MakeShown();
  ShowSettingsPage();
  EXPECT_FALSE(box->isChecked());
  PutEntry();
  ShowSettingsPage();
  EXPECT_TRUE(box->isChecked());
  std::filesystem::remove(Entry());
  ShowSettingsPage();
  EXPECT_FALSE(box->isChecked());
}

TEST_F(AutostartBoxTest, AnEntryThatCannotBeWrittenIsReportedAndNotShownAsTicked) {
  MakeShown();
  ShowSettingsPage();
  testing::ReadOnlyFolder read_only(config.Path());
  ASSERT_TRUE(read_only.Ok());
  box->click();
  EXPECT_FALSE(box->isChecked());
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_TRUE(desktop.messages[0].text.contains(QStringLiteral("Unable to write to ") +
                                                QString::fromStdString(Entry())))
      << desktop.messages[0].text.toStdString();
}

}  // namespace
}  // namespace kestova
