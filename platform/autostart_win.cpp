// Windows implementation of platform/autostart.h: a value under the current user's Run key.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/autostart.h"
#include "platform/win_text.h"

namespace kestova {
namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kValueName[] = L"kestova-live";

}  // namespace

std::string AutostartLocation() {
  return "HKEY_CURRENT_USER\\" + win::Narrow(kRunKey) + "\\" + win::Narrow(kValueName);
}

bool AutostartEnabled() {
  return RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, nullptr,
                      nullptr) == ERROR_SUCCESS;
}

void SetAutostart(bool enabled, const std::string& program) {
  const std::runtime_error failed("Unable to write to " + AutostartLocation());
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    throw failed;
  }
  LSTATUS status = ERROR_SUCCESS;
  if (enabled) {
    // Quoted, so a path with blanks is one command.
    const std::wstring command = L"\"" + win::Widen(program) + L"\" --minimized";
    status =
        RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    status = RegDeleteValueW(key, kValueName);
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) throw failed;
}

}  // namespace kestova
