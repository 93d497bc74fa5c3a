// The single-instance lock without XDG_RUNTIME_DIR: its folder kestova-<uid> in the
// temporary folder (TMPDIR, a fresh folder here) must be this user's own, mode 0700.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "platform/system.h"
#include "tests/support/test_files.h"

namespace kestova {
namespace {

// Sets (or, with null, removes) an environment variable for the life of the object.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvScope() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(InstanceLockTest, TheLockFolderMustBeTheUsersOwnAndClosedToOthers) {
  enum Make { kNothing, kFolder, kPlainFile, kLinkToOwnFolder };
  struct Case {
    const char* name;
    Make make;
    mode_t mode;
    uid_t owner;      // 0: this user; else another (root only)
    bool held;        // somebody holds the lock in it
    const char* why;  // in the refusal; null: not refused
    bool another_copy;
  } cases[] = {
      {"none yet", kNothing, 0, 0, false, nullptr, false},
      {"own, 0700", kFolder, 0700, 0, false, nullptr, false},
      {"own, 0700, held", kFolder, 0700, 0, true, nullptr, true},
      {"own, 0777, held", kFolder, 0777, 0, true, "has mode 0777, not 0700", false},
      {"own, 0755", kFolder, 0755, 0, false, "has mode 0755, not 0700", false},
      {"another user's, 0777, held", kFolder, 0777, 65534, true, "belongs to user 65534", false},
      {"another user's, 0700", kFolder, 0700, 65534, false, "belongs to user 65534", false},
      {"a link to an own folder", kLinkToOwnFolder, 0700, 0, false, "is a link", false},
      {"a plain file", kPlainFile, 0600, 0, false, "is not a folder", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != 0 && ::geteuid() != 0) {
      std::cout << "skipped without root: " << c.name << "\n";
      continue;
    }
    testing::TempDir tmp;
    const EnvScope no_runtime("XDG_RUNTIME_DIR", nullptr);
    const EnvScope temp("TMPDIR", tmp.Path().c_str());
    const std::string folder = tmp.File("kestova-" + std::to_string(::getuid()));
    int holder = -1;
    if (c.make == kFolder) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      if (c.held) {
        holder = ::open((folder + "/qzOneCopy").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
      }
      if (c.owner != 0) {
        ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
      }
      ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    } else if (c.make == kPlainFile) {
      testing::WriteFile(folder, "");
    } else if (c.make == kLinkToOwnFolder) {
      ASSERT_EQ(::mkdir(tmp.File("elsewhere").c_str(), 0700), 0);
      std::filesystem::create_directory_symlink(tmp.File("elsewhere"), folder);
    }

    const InstanceCheck check = AcquireSingleInstance("qzOneCopy");
    if (c.why == nullptr) {
      EXPECT_EQ(check.refused, "");
    } else {
      EXPECT_NE(check.refused.find(folder + " " + c.why), std::string::npos) << check.refused;
      EXPECT_EQ(check.lock, nullptr);
    }
    EXPECT_EQ(check.another_copy_running, c.another_copy);
    EXPECT_EQ(check.lock != nullptr, c.why == nullptr && !c.another_copy);
    if (c.make == kNothing) {
      struct stat st {};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u) << "made for this user alone";
    }
    if (holder >= 0) ::close(holder);
  }
}

}  // namespace
}  // namespace kestova
