// Files and folders for the tests, on every OS the platform layer is built for (no Qt).
// Paths are UTF-8 text, as the program keeps them.
#pragma once

#include <string>

namespace kestova::testing {

// The system's folder separator as text ("/" or "\").
std::string Separator();

// A fresh empty folder in the system's temporary folder, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }  // with a trailing separator
  std::string File(const std::string& name) const { return path_ + name; }
  // Makes the folder <Path()><name> (and any missing above it); returns it with a separator.
  std::string Folder(const std::string& name) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

}  // namespace kestova::testing
