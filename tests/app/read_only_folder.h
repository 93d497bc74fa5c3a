// Makes a folder that this process cannot write to, also as root (root ignores the mode
// bits, so there a read-only tmpfs is mounted over it in a mount namespace of this process
// alone).
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace kestova::testing {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::string& dir) : dir_(dir) {
    if (::geteuid() != 0) {
      ok_ = ::chmod(dir.c_str(), 0555) == 0;
      return;
    }
    ok_ = ::unshare(CLONE_NEWNS) == 0 &&
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          ::mount("kestova-ro", dir.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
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
