// Stands in for a downloaded installer in the update test under Wine: writes its own path
// into C:\kestova-installer-ran.txt, so the test sees that it was started, from where.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain() {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
  const int size = WideCharToMultiByte(CP_UTF8, 0, self.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, self.c_str(), -1, text.data(), size, nullptr, nullptr);
  text.resize(static_cast<size_t>(size) - 1);
  FILE* out = _wfopen(L"C:\\kestova-installer-ran.txt", L"wb");
  if (out == nullptr) return 1;
  std::fputs(text.c_str(), out);
  return std::fclose(out) == 0 ? 0 : 1;
}
