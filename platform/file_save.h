// Saving a whole file so that a save that fails (a full disk, a crash halfway) leaves the
// old file as it was: the bytes go into a new file beside it, which then takes its place in
// one step. One implementation file per OS (file_save_linux.cpp, file_save_win.cpp).
#pragma once

#include <string>
#include <string_view>

namespace kestova {

// Who may read a file that the save creates; a file that exists keeps its own access.
enum class NewFileAccess {
  kOwnerOnly,      // 0600 (Windows: as its folder gives)
  kOthersMayRead,  // 0644 (Windows: as its folder gives)
};

// Replaces the content of path with bytes (creating the file when missing). A link is
// followed, and the file it names is replaced. A file that this user may not write is
// refused, as an in-place write would be.
// @return true when saved; else false, *error says why, the old file is untouched and no
//         temporary file is left behind
bool SaveFile(const std::string& path, std::string_view bytes, NewFileAccess access,
              std::string* error);

}  // namespace kestova
