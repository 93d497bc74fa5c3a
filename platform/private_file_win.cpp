// Windows implementation of platform/private_file.h.
#include <windows.h>

#include <random>
#include <string>

#include "platform/private_file.h"
#include "platform/win_text.h"

namespace kestova {
namespace {

using win::Widen;

std::string Reason(const std::string& what) {
  return what + ": Windows error " + std::to_string(GetLastError());
}

}  // namespace

PrivateFileResult WritePrivateFile(const std::string& parent, const std::string& prefix,
                                   const std::string& name, const void* data, size_t size) {
  PrivateFileResult result;
  std::random_device rd;
  std::string dir;
  // The user's temporary folder is private to the user; a new folder in it inherits that
  // and cannot have been prepared by anyone beforehand.
  for (int attempt = 0;; ++attempt) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 6; ++i) suffix += kChars[rd() % (sizeof kChars - 1)];
    dir = parent + prefix + suffix;
    if (CreateDirectoryW(Widen(dir).c_str(), nullptr)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS || attempt >= 100) {
      result.error = Reason("cannot create a private folder in " + parent);
      return result;
    }
  }
  const std::string path = dir + "\\" + name;
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    result.error = Reason("cannot create " + path);
    RemoveDirectoryW(Widen(dir).c_str());
    return result;
  }
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  bool ok = true;
  while (ok && left > 0) {
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD written = 0;
    ok = WriteFile(h, p, chunk, &written, nullptr) != 0;
    p += written;
    left -= written;
  }
  if (ok) ok = FlushFileBuffers(h) != 0;
  if (!ok) result.error = Reason("cannot write " + path);
  CloseHandle(h);
  if (!ok) {
    DeleteFileW(Widen(path).c_str());
    RemoveDirectoryW(Widen(dir).c_str());
    return result;
  }
  result.path = path;
  return result;
}

}  // namespace kestova
