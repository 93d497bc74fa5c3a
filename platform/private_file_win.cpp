// Windows implementation of platform/private_file.h.
#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/private_file.h"
#include "platform/win_text.h"

namespace kestova {
namespace {

using win::Widen;

// In the teacher's words: the reason reaches the status log.
std::string Reason(const std::string& what) {
  return what + "（Windows 错误码 " + std::to_string(GetLastError()) + "）";
}

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The token's user and its default owner of new objects (an elevated administrator's
// folders are owned by the Administrators group): the folder must be owned by one of them.
std::vector<std::vector<BYTE>> OwnSids() {
  std::vector<std::vector<BYTE>> sids;
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return sids;
  const Handle token(raw);
  for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    GetTokenInformation(token.get(), kind, nullptr, 0, &size);
    std::vector<BYTE> info(size);
    if (size == 0 || !GetTokenInformation(token.get(), kind, info.data(), size, &size)) continue;
    // TOKEN_USER and TOKEN_OWNER both begin with the SID's pointer.
    PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
    if (!IsValidSid(sid)) continue;
    const auto* bytes = static_cast<const BYTE*>(sid);
    sids.emplace_back(bytes, bytes + GetLengthSid(sid));
  }
  return sids;
}

bool OwnedBy(HANDLE h, const std::vector<std::vector<BYTE>>& sids) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  bool own = false;
  for (const auto& sid : sids) {
    own = own || EqualSid(owner, const_cast<BYTE*>(sid.data()));
  }
  LocalFree(sd);
  return own;
}

// Removes the private folder dir, when it is one.
bool RemoveIfPrivate(const std::wstring& dir, const std::vector<std::vector<BYTE>>& sids) {
  // Opened as itself: a junction or a link is not followed, and shows as a reparse point.
  const Handle h(CreateFileW(dir.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !OwnedBy(h.get(), sids)) {
    return false;
  }
  std::vector<std::wstring> files;
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) ok = false;
    files.push_back(dir + L"\\" + name);
  } while (ok && FindNextFileW(find, &found));
  FindClose(find);
  // DeleteFileW removes a link itself, never what it points to.
  for (size_t i = 0; ok && i < files.size(); ++i) ok = DeleteFileW(files[i].c_str()) != 0;
  return ok && RemoveDirectoryW(dir.c_str()) != 0;
}

}  // namespace

int RemovePrivateFolders(const std::string& parent, const std::string& prefix) {
  const std::vector<std::vector<BYTE>> sids = OwnSids();
  if (sids.empty()) return 0;
  std::vector<std::string> candidates;
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(Widen(parent + prefix + "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::string name = win::Narrow(found.cFileName);
    if (IsPrivateFolderName(name, prefix)) candidates.push_back(name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  int removed = 0;
  for (const std::string& name : candidates) {
    if (RemoveIfPrivate(Widen(parent + name), sids)) ++removed;
  }
  return removed;
}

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
      result.error = Reason("无法在 " + parent + " 中创建私有文件夹");
      return result;
    }
  }
  const std::string path = dir + "\\" + name;
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    result.error = Reason("无法创建 " + path);
    RemoveDirectoryW(Widen(dir).c_str());
    return result;
  }
  bool ok = win::WriteAllAndFlush(h, data, size);
  if (!ok) result.error = Reason("无法写入 " + path);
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
