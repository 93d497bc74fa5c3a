// POSIX modes of the settings file and its folders (Linux only: Windows has none).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/settings_location.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

using testing::TempDir;
using testing::WriteFile;

class SettingsModeTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string deployed = dir.file("etc/onvif.ini");
  std::string user = dir.file("home/.config/kestova-live/onvif.ini");
  void SetUp() override {
    std::filesystem::create_directories(dir.path() + "etc");
    WriteFile(deployed, "[onvif]\nsAsk=WHERE\n");
  }
};

TEST_F(SettingsModeTest, TheSettingsFileIsMadeWithItsOwnModeWhateverTheUmask) {
  struct Case {
    const char* name;
    bool installed;        // the package's per-user file, made by the merge
    const char* before;    // null: no file yet
    mode_t existing_mode;  // of the file before, when there is one
    mode_t file_mode;      // after the first start
  } cases[] = {
      {"built by hand", false, nullptr, 0, 0600},
      {"installed", true, nullptr, 0, 0644},
      {"built by hand, an existing file", false, "[onvif]\nsAsk=Q\n", 0640, 0640},
      {"installed, an existing file", true, "[onvif]\nsAsk=Q\n", 0604, 0604},
  };
  struct UmaskZero {
    mode_t before = ::umask(0);
    ~UmaskZero() { ::umask(before); }
  } umask_zero;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path() + "home");
    if (c.before != nullptr) {
      std::filesystem::create_directories(std::filesystem::path(user).parent_path());
      WriteFile(user, c.before);
      ASSERT_EQ(::chmod(user.c_str(), c.existing_mode), 0);
    }
    if (c.installed) MergeDeployedSettings(deployed, user);
    if (!c.installed)
      std::filesystem::create_directories(std::filesystem::path(user).parent_path());
    LoadSettings(user, [] { return std::vector<std::string>{}; });  // writes the station ID
    struct stat st {};
    ASSERT_EQ(::stat(user.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file_mode);
    if (c.installed && c.before == nullptr) {
      for (const char* folder : {"home", "home/.config", "home/.config/kestova-live"}) {
        ASSERT_EQ(::stat((dir.path() + folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
      }
    }
  }
}

}  // namespace
}  // namespace kestova
