// Windows implementation of platform/file_save.h.
#include <windows.h>

#include <random>
#include <string>

#include "platform/file_save.h"
#include "platform/win_text.h"

namespace kestova {
namespace {

using win::Widen;

bool Fail(std::string* error, const std::string& what, DWORD code) {
  if (error != nullptr) *error = what + ": Windows error " + std::to_string(code);
  return false;
}

// A new file of a free name beside `wide`, open for writing; its name goes to `temp`.
// INVALID_HANDLE_VALUE (and the system's error) when none could be made.
HANDLE CreateBeside(const std::wstring& wide, std::wstring& temp) {
  std::random_device rd;
  for (int attempt = 0;; ++attempt) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix = ".new-";
    for (int i = 0; i < 6; ++i) suffix += kChars[rd() % (sizeof kChars - 1)];
    temp = wide + Widen(suffix);
    const HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    if (GetLastError() != ERROR_FILE_EXISTS || attempt >= 100) return INVALID_HANDLE_VALUE;
  }
}

}  // namespace

bool SaveFile(const std::string& path, std::string_view bytes, NewFileAccess /*access*/,
              std::string* error) {
  // A new file takes its access from its folder (the user's profile, or the folder the
  // program was copied to); there is no mode to choose.
  const std::wstring wide = Widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Fail(error, path + " is no plain file", ERROR_ACCESS_DENIED);
  }
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return Fail(error, "cannot write " + path, ERROR_ACCESS_DENIED);
  }

  std::wstring temp;
  const HANDLE h = CreateBeside(wide, temp);
  if (h == INVALID_HANDLE_VALUE) {
    return Fail(error, "cannot create a file beside " + path, GetLastError());
  }
  bool ok = win::WriteAllAndFlush(h, bytes.data(), bytes.size());
  DWORD code = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (ok && exists) {
    // ReplaceFileW keeps the old file's access list and attributes on the new content.
    ok = ReplaceFileW(wide.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                      nullptr) != 0;
    code = ok ? 0 : GetLastError();
    // The old file went, the new one kept its temporary name: give it the real one.
    if (!ok && code == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
      ok = MoveFileExW(temp.c_str(), wide.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      code = ok ? 0 : GetLastError();
    }
  } else if (ok) {
    ok = MoveFileExW(temp.c_str(), wide.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    code = ok ? 0 : GetLastError();
  }
  if (!ok) {
    DeleteFileW(temp.c_str());
    return Fail(error, "cannot save " + path, code);
  }
  return true;
}

}  // namespace kestova
