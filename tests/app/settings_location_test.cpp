#include "app/settings_location.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/settings.h"
#include "platform/ini.h"
#include "platform/system.h"
#include "tests/app/read_only_folder.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(SettingsLocationTest, ThisBuildKeepsItsFileBesideTheExecutable) {
  // The tests are built without the package option.
  EXPECT_EQ(SettingsFilePath(), ExecutableDir() + "onvif.ini");
  EXPECT_EQ(UpdateSettingsFilePath(), SettingsFilePath());
  EXPECT_EQ(PrepareSettingsFile(), MergeResult::kNothingDeployed);
}

const char kDeployed[] =
    "; deployed by the school\n"
    "[onvif]\n"
    "sAsk=WHERE\n"
    "sReplay1=\"LIVE: \"\n"
    "sReplay2=:END\n"
    "[Update]\n"
    "Host=updates.school.example\n"
    "PublicKey=\n";

class MergeTest : public ::testing::Test {
 protected:
  std::string Read(const std::string& section, const std::string& key) {
    return ini::ReadString(user, section, key, "<missing>");
  }
  TempDir dir;
  std::string deployed = dir.File("etc/onvif.ini");
  std::string user = dir.File("home/.config/kestova-live/onvif.ini");
  void SetUp() override {
    std::filesystem::create_directories(dir.Path() + "etc");
    WriteFile(deployed, kDeployed);
  }
};

TEST_F(MergeTest, AddsOnlyTheKeysTheUsersFileLacks) {
  enum SystemFile { kReadable, kMissing, kUnreadable };
  struct Case {
    const char* name;
    SystemFile system;
    const char* user_before;  // null: no file, no folder
    MergeResult result;
    // Values afterwards; "<missing>" for a key that is absent.
    std::string sAsk, sReplay1, host, public_key, sID, nFrameRate;
  };
  const Case cases[] = {
      // [Update] stays in the deployed file, where the installed program reads it.
      {"fresh", kReadable, nullptr, MergeResult::kAdded, "WHERE", "LIVE: ", "<missing>",
       "<missing>", "<missing>", "<missing>"},
      {"existing with all keys", kReadable,
       "[onvif]\nsID=42\nsAsk=MINE\nsReplay1=R1\nsReplay2=R2\nnFrameRate=10\n"
       "[update]\nhost=\npublickey=ABCD\n",
       MergeResult::kUpToDate, "MINE", "R1", "", "ABCD", "42", "10"},
      {"existing lacking a key", kReadable,
       "[onvif]\nsID=42\nsAsk=MINE\nsReplay2=R2\n[CaptureAudio]\nAudio=1\n", MergeResult::kAdded,
       "MINE", "LIVE: ", "<missing>", "<missing>", "42", "<missing>"},
      {"existing lacking only the update keys", kReadable,
       "[onvif]\nsID=42\nsAsk=MINE\nsReplay1=R1\nsReplay2=R2\n[CaptureAudio]\nAudio=1\n",
       MergeResult::kUpToDate, "MINE", "R1", "<missing>", "<missing>", "42", "<missing>"},
      {"missing system file", kMissing, "[onvif]\nsID=42\n", MergeResult::kNothingDeployed,
       "<missing>", "<missing>", "<missing>", "<missing>", "42", "<missing>"},
      {"unreadable system file", kUnreadable, "[onvif]\nsID=42\n", MergeResult::kNothingDeployed,
       "<missing>", "<missing>", "<missing>", "<missing>", "42", "<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.Path() + "home");
    std::filesystem::remove_all(deployed);
    if (c.system == kReadable) WriteFile(deployed, kDeployed);
    // Root reads any file whatever its mode; a folder in its place cannot be read as one.
    if (c.system == kUnreadable) std::filesystem::create_directories(deployed);
    std::string before;
    if (c.user_before != nullptr) {
      std::filesystem::create_directories(std::filesystem::path(user).parent_path());
      WriteFile(user, c.user_before);
      before = c.user_before;
    }

    EXPECT_EQ(MergeDeployedSettings(deployed, user), c.result);

    EXPECT_EQ(Read("onvif", "sAsk"), c.sAsk);
    EXPECT_EQ(Read("onvif", "sReplay1"), c.sReplay1);
    EXPECT_EQ(Read("Update", "Host"), c.host);
    EXPECT_EQ(Read("Update", "PublicKey"), c.public_key);
    EXPECT_EQ(Read("onvif", "sID"), c.sID);
    EXPECT_EQ(Read("onvif", "nFrameRate"), c.nFrameRate);
    if (c.result != MergeResult::kAdded && c.user_before != nullptr) {
      EXPECT_EQ(ReadFile(user), before) << "a file with nothing to add is left as it was";
    }
  }
}

TEST_F(MergeTest, TheFirstStartThenDrawsAStationIdOfItsOwn) {
  // An administrator's file that carries a station ID by mistake must not give every PC the
  // same one.
  WriteFile(deployed, "[onvif]\nsID=4711\nsAsk=WHERE\nsReplay1=A\nsReplay2=B\n");
  ASSERT_EQ(MergeDeployedSettings(deployed, user), MergeResult::kAdded);
  EXPECT_EQ(Read("onvif", "sID"), "<missing>");
  const Settings s = LoadSettings(user, [] { return std::vector<std::string>{"10.0.0.5"}; });
  EXPECT_FALSE(s.stationId.isEmpty());
  EXPECT_EQ(Read("onvif", "sID"), s.stationId.toStdString());
  EXPECT_EQ(s.sAsk, QByteArray("WHERE"));
  EXPECT_EQ(s.sReplyText, QByteArray("A[10.0.0.5]/") + s.stationId.toLatin1() + "B");
  // A later start (a package upgrade) keeps the user's ID and values.
  WriteFile(deployed, "[onvif]\nsAsk=NEW\nnFrameRate=15\n");
  EXPECT_EQ(MergeDeployedSettings(deployed, user), MergeResult::kAdded);
  EXPECT_EQ(Read("onvif", "sAsk"), "WHERE");
  EXPECT_EQ(Read("onvif", "nFrameRate"), "15");
  EXPECT_EQ(Read("onvif", "sID"), s.stationId.toStdString());
}

#ifndef _WIN32  // file modes and the umask are the POSIX form
// Under umask 000 the files would otherwise be made 0666 and the folders 0777.
TEST_F(MergeTest, TheSettingsFileIsMadeWithItsOwnModeWhateverTheUmask) {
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
    std::filesystem::remove_all(dir.Path() + "home");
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
        ASSERT_EQ(::stat((dir.Path() + folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
      }
    }
  }
}
#endif

TEST_F(MergeTest, AUserFolderThatCannotBeWrittenIsLeftToTheStartToReport) {
  std::filesystem::create_directories(dir.Path() + "home");
  testing::ReadOnlyFolder read_only(dir.Path() + "home");
  if (!read_only.Ok()) GTEST_SKIP() << "cannot make a read-only folder here";
  EXPECT_EQ(MergeDeployedSettings(deployed, user), MergeResult::kCannotWrite);
  try {
    LoadSettings(user, [] { return std::vector<std::string>{}; });
    FAIL() << "no error";
  } catch (const ini::WriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + user);
  }
}

}  // namespace
}  // namespace kestova
