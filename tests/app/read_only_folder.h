// Makes a folder that this process cannot write to, also as root (root ignores the mode
// bits, so there a read-only tmpfs is mounted over it in a mount namespace of this process
// alone). With kKeepContent the files already in it stay readable (a read-only bind mount
// of the folder over itself), so a test can set up a settings file that can't be written.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kestova::testing {

class ReadOnlyFolder {
 public:
  enum Mode { kEmpty, kKeepContent };
  explicit ReadOnlyFolder(const std::string& dir, Mode mode = kEmpty) : dir_(dir) {
    if (::geteuid() != 0) {
      ok_ = ::chmod(dir.c_str(), 0555) == 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        ok_ = ok_ && ::chmod(entry.path().c_str(), 0444) == 0;
      }
      return;
    }
    ok_ = ::unshare(CLONE_NEWNS) == 0 &&
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (ok_ && mode == kEmpty) {
      ok_ = ::mount("kestova-ro", dir.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
    } else if (ok_) {
      ok_ = ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
            ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    mounted_ = ok_;
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount(dir_.c_str());
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
  bool mounted_ = false;
};

}  // namespace kestova::testing
