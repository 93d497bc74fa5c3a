#include <windows.h>

#include "platform/win_text.h"
#include "tests/support/thread_name.h"

namespace kestova::testing {

std::string CurrentThreadName() {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const FARPROC f = kernel ? GetProcAddress(kernel, "GetThreadDescription") : nullptr;
  const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(f));
  PWSTR text = nullptr;
  if (get == nullptr || FAILED(get(GetCurrentThread(), &text))) return {};
  std::string name = win::Narrow(text);
  LocalFree(text);
  return name;
}

bool CurrentThreadAboveNormal() {
  return GetThreadPriority(GetCurrentThread()) > THREAD_PRIORITY_NORMAL;
}

}  // namespace kestova::testing
