// Writing a file that nobody else can plant, follow or swap before it is used: the
// bytes go into a new file inside a fresh folder that only the current user can enter.
// One implementation file per OS (private_file_linux.cpp, private_file_win.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace kestova {

struct PrivateFileResult {
  std::string path;   // full path of the written file; empty on failure
  std::string error;  // plain-words reason when path is empty
};

// Makes a new folder "<parent><prefix>XXXXXX" (random suffix, owner-only access) and
// writes size bytes into the new file <folder>/<name>, which must not exist yet and is
// never a link. The file is left executable by its owner. On failure nothing is left
// behind. parent ends with a path separator.
PrivateFileResult WritePrivateFile(const std::string& parent, const std::string& prefix,
                                   const std::string& name, const void* data, size_t size);

// Removes what WritePrivateFile left in parent: each folder "<parent><prefix>XXXXXX" (six
// letters or digits) that is a real folder, not a link, owned by the current user, and
// holds no folder of its own, with the files in it (a link in it is removed, never
// followed). Anything else is left as it is, also a folder that cannot be removed (a file
// in it still in use). Returns how many folders were removed.
int RemovePrivateFolders(const std::string& parent, const std::string& prefix);

// True when name is prefix followed by the six letters or digits of a private folder.
inline bool IsPrivateFolderName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      return false;
    }
  }
  return true;
}

}  // namespace kestova
