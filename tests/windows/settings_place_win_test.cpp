// Where an installed copy keeps its settings on Windows: the installer leaves
// kestova-live.installed beside the executable; without it the copy was put there by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/settings_place.h"
#include "platform/system.h"
#include "platform/utf8_path.h"
#include "tests/support/test_files.h"

namespace kestova {
namespace {

TEST(SettingsPlaceWinTest, TheInstallersMarkerMovesTheSettingsIntoTheUsersAppData) {
  enum Marker { kNone, kFile, kFolder };
  struct Case {
    const char* name;
    Marker marker;
    bool app_data;  // %APPDATA% named
    bool per_user;
  } cases[] = {
      {"copied by hand", kNone, true, false},
      {"installed", kFile, true, true},
      {"a folder of the marker's name", kFolder, true, false},
      {"installed, no APPDATA", kFile, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // D:\直播\ as the program's folder, and a user named 王老师.
    const std::string exe_dir = dir.Folder("\xe7\x9b\xb4\xe6\x92\xad");
    const std::string app_data =
        dir.Folder("\xe7\x8e\x8b\xe8\x80\x81\xe5\xb8\x88\\AppData\\Roaming");
    testing::WriteFile(exe_dir + "onvif.ini", "[onvif]\nsAsk=Q\n");
    if (c.marker == kFile) testing::WriteFile(exe_dir + "kestova-live.installed", "");
    if (c.marker == kFolder) {
      std::filesystem::create_directory(Utf8Path(exe_dir + "kestova-live.installed"));
    }

    const SettingsPlace got =
        SettingsPlaceOfCopy(exe_dir, c.app_data ? app_data : std::string(), false, "");
    const std::string deployed = exe_dir + "onvif.ini";
    if (c.per_user) {
      EXPECT_EQ(got.file, app_data + "kestova-live\\onvif.ini");
      EXPECT_EQ(got.deployed, deployed);
    } else {
      EXPECT_EQ(got.file, deployed);
      EXPECT_EQ(got.deployed, "");
    }
    // Installed, the folder only an administrator writes names the update server.
    EXPECT_EQ(got.update, deployed);
  }
}

TEST(SettingsPlaceWinTest, TheseTestsRunAsACopyByHand) {
  const SettingsPlace got = SettingsPlaceOfCopy(ExecutableDir(), UserConfigDir(), true, "x");
  EXPECT_EQ(got.file, ExecutableDir() + "onvif.ini") << "no marker beside the test program";
}

}  // namespace
}  // namespace kestova
