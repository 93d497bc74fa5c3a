// kestova-window-tool: what a test under Wine needs of another program's windows, the way
// Windows itself asks it (no X11 tool sees Wine's own window messages).
//
//   kestova-window-tool close [--owned|--unowned] TITLE [SECONDS]
//       posts WM_CLOSE to every visible top-level window whose title begins with TITLE,
//       waiting up to SECONDS (default 20) for one; 1 when none came
//   kestova-window-tool shown [--owned|--unowned] TITLE
//       0 when such a window is visible now, else 1
//
// --owned: only windows with an owner (a program's boxes and dialogs), --unowned: only
// those without (its main window). The beginning of the title: Qt appends " - " and the
// application's display name to a dialog's title.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

enum class Owner { kAny, kOwned, kUnowned };

struct Search {
  const wchar_t* title;
  Owner owner;
  std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  if (!IsWindowVisible(window)) return TRUE;
  const bool owned = GetWindow(window, GW_OWNER) != nullptr;
  if ((search->owner == Owner::kOwned && !owned) || (search->owner == Owner::kUnowned && owned)) {
    return TRUE;
  }
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  if (text.starts_with(search->title)) search->found.push_back(window);
  return TRUE;
}

std::vector<HWND> Find(const wchar_t* title, Owner owner) {
  Search search{title, owner, {}};
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int Usage() {
  std::fwprintf(stderr,
                L"usage: kestova-window-tool close|shown [--owned|--unowned] TITLE [SECONDS]\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return Usage();
  const std::wstring command = argv[1];
  int next = 2;
  Owner owner = Owner::kAny;
  if (std::wstring(argv[next]) == L"--owned" || std::wstring(argv[next]) == L"--unowned") {
    owner = std::wstring(argv[next]) == L"--owned" ? Owner::kOwned : Owner::kUnowned;
    ++next;
  }
  if (next >= argc) return Usage();
  const wchar_t* title = argv[next++];
  if (command == L"shown") return Find(title, owner).empty() ? 1 : 0;
  if (command != L"close") return Usage();
  const double seconds = next < argc ? std::wcstod(argv[next], nullptr) : 20;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (;;) {
    const std::vector<HWND> windows = Find(title, owner);
    if (!windows.empty()) {
      for (HWND w : windows) PostMessageW(w, WM_CLOSE, 0, 0);
      return 0;
    }
    if (GetTickCount64() >= deadline) return 1;
    Sleep(100);
  }
}
