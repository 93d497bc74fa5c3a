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

}  // namespace kestova
