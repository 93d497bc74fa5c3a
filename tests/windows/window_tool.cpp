// kestova-window-tool: what a test under Wine needs of another program's windows, the way
// Windows itself asks it (no X11 tool sees Wine's own window messages).
//
//   kestova-window-tool close TITLE [SECONDS]   posts WM_CLOSE to every visible top-level
//                                               window named TITLE, waiting up to SECONDS
//                                               (default 20) for one; 1 when none came
//   kestova-window-tool shown TITLE             0 when such a window is visible now, else 1
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Search {
  const wchar_t* title;
  std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  if (!IsWindowVisible(window)) return TRUE;
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  if (text == search->title) search->found.push_back(window);
  return TRUE;
}

std::vector<HWND> Find(const wchar_t* title) {
  Search search{title, {}};
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fwprintf(stderr, L"usage: kestova-window-tool close|shown TITLE [SECONDS]\n");
    return 2;
  }
  const std::wstring command = argv[1];
  const wchar_t* title = argv[2];
  if (command == L"shown") return Find(title).empty() ? 1 : 0;
  if (command != L"close") {
    std::fwprintf(stderr, L"kestova-window-tool: unknown command %ls\n", argv[1]);
    return 2;
  }
  const double seconds = argc > 3 ? std::wcstod(argv[3], nullptr) : 20;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (;;) {
    const std::vector<HWND> windows = Find(title);
    if (!windows.empty()) {
      for (HWND w : windows) PostMessageW(w, WM_CLOSE, 0, 0);
      return 0;
    }
    if (GetTickCount64() >= deadline) return 1;
    Sleep(100);
  }
}
