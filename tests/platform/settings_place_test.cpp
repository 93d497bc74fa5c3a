#include "platform/settings_place.h"

#include <gtest/gtest.h>

#include <string>

namespace kestova {
namespace {

TEST(SettingsPlaceTest, ACopyByHandKeepsItsFileBesideItselfAndAnInstalledOnePerUser) {
  struct Case {
    const char* name;
    bool installed;
    std::string exe_dir, user_config_dir, deployed;
    SettingsPlace expected;
  };
  const std::string etc = "/etc/kestova-live/onvif.ini";
  const std::string program_files = "C:\\Program Files\\Kestova\\onvif.ini";
  // Installed, the update server and its key come from the administrator's file alone.
  const Case cases[] = {
      {"built by hand",
       false,
       "/opt/k/",
       "/home/li/.config/",
       etc,
       {"/opt/k/onvif.ini", "", "/opt/k/onvif.ini"}},
      {"installed",
       true,
       "/usr/bin/",
       "/home/li/.config/",
       etc,
       {"/home/li/.config/kestova-live/onvif.ini", etc, etc}},
      {"installed, no user folder named",
       true,
       "/usr/bin/",
       "",
       etc,
       {"/usr/bin/onvif.ini", "", etc}},
      {"installed on Windows",
       true,
       "C:\\Program Files\\Kestova\\",
       "C:\\Users\\li\\AppData\\Roaming\\",
       program_files,
       {"C:\\Users\\li\\AppData\\Roaming\\kestova-live\\onvif.ini", program_files, program_files}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsPlace got =
        ChooseSettingsPlace(c.installed, c.exe_dir, c.user_config_dir, c.deployed);
    EXPECT_EQ(got.file, c.expected.file);
    EXPECT_EQ(got.deployed, c.expected.deployed);
    EXPECT_EQ(got.update, c.expected.update);
  }
}

}  // namespace
}  // namespace kestova
