#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/app/read_only_folder.h"

namespace kestova::testing {

ReadOnlyFolder::ReadOnlyFolder(const std::string& dir, Mode mode) : dir_(dir) {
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

ReadOnlyFolder::~ReadOnlyFolder() {
  if (mounted_) ::umount(dir_.c_str());
}

}  // namespace kestova::testing
