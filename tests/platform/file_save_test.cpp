// Saves of the settings file on a real full disk: a tmpfs of a few pages, mounted in a
// mount namespace of this process alone (root only; skipped otherwise).
#include "platform/file_save.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "tests/support/test_files.h"

namespace kestova {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A tmpfs of `bytes` over a fresh folder, unmounted again at the end.
class SmallDisk {
 public:
  explicit SmallDisk(size_t bytes) {
    if (::geteuid() != 0) return;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("kestova-full", dir_.Path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount(dir_.Path().c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }
  std::string File(const std::string& name) const { return dir_.File(name); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// Writes into path until the disk is full; then gives back `pages` of 4 KiB.
void FillUpTo(const std::string& path, int pages) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  off_t size = 0;
  // Bounded: the disk is a few pages.
  for (int i = 0; i < 4096; ++i) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n <= 0) break;
    size += n;
  }
  ASSERT_EQ(::ftruncate(fd, std::max<off_t>(0, size - pages * 4096)), 0);
  ::close(fd);
}

// One page of 4096 bytes exactly, the update key last: a longer station ID needs a second
// page, which a full disk does not have.
std::string SettingsImage() {
  std::string key;
  for (int i = 0; i < 32; ++i) key += "a7";
  const std::string head = "[onvif]\nsID=4711\nsAsk=probe\nsReplay1=";
  const std::string tail =
      "\nsReplay2=end\n[Update]\nHost=updates.example.org\nPublicKey=" + key + "\n";
  return head + std::string(4096 - head.size() - tail.size(), 'r') + tail;
}

TEST(FileSaveTest, ASaveOnAFullDiskLeavesTheOldFileByteForByte) {
  struct Case {
    const char* name;
    int free_pages;  // left after filling: 0 fails at once, 1 fails halfway through the new file
  } cases[] = {{"full", 0}, {"one page free", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallDisk disk(64 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root (and a mount namespace)";
    const std::string settings = disk.File("onvif.ini");
    const std::string old = SettingsImage();
    WriteFile(settings, old);
    ASSERT_EQ(::chmod(settings.c_str(), 0640), 0);
    FillUpTo(disk.File("filler"), c.free_pages);

    try {
      ini::WriteString(settings, "onvif", "sID", "1234567");
      ADD_FAILURE() << "the save did not fail";
    } catch (const ini::WriteError& e) {
      EXPECT_EQ(e.Path(), settings);
      EXPECT_NE(e.Reason().find("No space left"), std::string::npos) << e.Reason();
    }
    ASSERT_EQ(old.size(), 4096u);
    EXPECT_EQ(ReadFile(settings), old);
    EXPECT_EQ(disk.Names(), (std::vector<std::string>{"filler", "onvif.ini"}))
        << "no temporary file left behind";

    // Room again: the same save goes through, the mode stays.
    std::filesystem::remove(disk.File("filler"));
    ini::WriteString(settings, "onvif", "sID", "1234567");
    EXPECT_EQ(ini::ReadString(settings, "onvif", "sID", ""), "1234567");
    EXPECT_EQ(ini::ReadString(settings, "Update", "PublicKey", "").size(), 64u);
    struct stat st {};
    ASSERT_EQ(::stat(settings.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(disk.Names(), std::vector<std::string>{"onvif.ini"});
  }
}

TEST(FileSaveTest, TheSavedFileKeepsItsModeAndItsLink) {
  struct Case {
    mode_t mode;
    bool through_link;
  } cases[] = {{0600, false}, {0640, false}, {0644, false}, {0660, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode << (c.through_link ? " link" : ""));
    TempDir dir;
    const std::string real = dir.File("real.ini");
    WriteFile(real, "[s]\nk=1\n");
    ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
    std::string path = real;
    if (c.through_link) {
      path = dir.File("onvif.ini");
      std::filesystem::create_symlink("real.ini", path);
    }
    std::string error;
    ASSERT_TRUE(SaveFile(path, "[s]\nk=2\n", NewFileAccess::kOwnerOnly, &error)) << error;
    EXPECT_EQ(ReadFile(real), "[s]\nk=2\n");
    EXPECT_EQ(std::filesystem::is_symlink(path), c.through_link);
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

}  // namespace
}  // namespace kestova
