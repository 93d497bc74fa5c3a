// Makes a folder that this process cannot write to, also as root (root ignores the mode
// bits, so there a read-only tmpfs is mounted over it in a mount namespace of this process
// alone). With kKeepContent the files already in it stay readable (a read-only bind mount
// of the folder over itself), so a test can set up a settings file that can't be written.
// One file per OS: read_only_folder_linux.cpp, read_only_folder_win.cpp.
#pragma once

#include <string>

namespace kestova::testing {

class ReadOnlyFolder {
 public:
  enum Mode { kEmpty, kKeepContent };
  explicit ReadOnlyFolder(const std::string& dir, Mode mode = kEmpty);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool Ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
  bool mounted_ = false;
};

}  // namespace kestova::testing
