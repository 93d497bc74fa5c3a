// Windows implementation of platform/system.h. Compiled only on Windows.
// winsock2.h must come before windows.h, which would otherwise pull in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <io.h>
#include <iphlpapi.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "platform/thread.h"
#include "platform/win_text.h"

#ifndef KESTOVA_VERSION
#define KESTOVA_VERSION "0.0.0.0"
#endif

namespace kestova {
namespace {

using win::Narrow;
using win::Widen;

class MutexInstanceLock final : public InstanceLock {
 public:
  explicit MutexInstanceLock(HANDLE h) : h_(h) {}
  // The handle is never closed: the mutex stays held until the process ends.
  ~MutexInstanceLock() override = default;

 private:
  HANDLE h_;
};

struct TimerResolution {
  TimerResolution() { timeBeginPeriod(1); }
};

}  // namespace

InstanceCheck AcquireSingleInstance(const std::string& name) {
  InstanceCheck result;
  HANDLE h = CreateMutexW(nullptr, FALSE, Widen(name).c_str());
  if (h == nullptr) return result;
  // WAIT_ABANDONED: the copy that held it died; this one takes over.
  if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT) {
    CloseHandle(h);
    result.another_copy_running = true;
    return result;
  }
  result.lock = std::make_unique<MutexInstanceLock>(h);
  return result;
}

std::string InstanceChannelName(const std::string& name) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return "kestova-" + name + "-" + std::to_string(session);
}

std::string ExecutablePath() {
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return Narrow(buf);
}

std::string UserConfigDir() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"APPDATA", buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::string dir = Narrow(std::wstring(buf, n));
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir;
}

std::string ExecutableDir() {
  std::string path = ExecutablePath();
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string OwnVersion() {
  const std::wstring exe = Widen(ExecutablePath());
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  if (size == 0) return "0.0.0.0";
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(exe.c_str(), 0, size, data.data())) return "0.0.0.0";
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len)) {
    return "0.0.0.0";
  }
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(255, buf);
  return Narrow(std::wstring(buf, n));
}

std::string ExecutableSuffix() {
  return ".exe";
}

bool IsTerminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

std::vector<std::string> LocalIPv4Addresses() {
  std::vector<std::string> out;
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list can grow between the size query and the call; a few tries cover that.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.assign(size, 0);
    rc = GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr || sa->sa_family != AF_INET) continue;
      sockaddr_in sin{};
      memcpy(&sin, sa, sizeof sin);
      const auto* b = reinterpret_cast<const unsigned char*>(&sin.sin_addr);
      std::array<char, 16> text{};
      std::snprintf(text.data(), text.size(), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
      out.emplace_back(text.data());
    }
  }
  return out;
}

bool StartDetached(const std::string& path) {
  const auto r = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", Widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return r > 32;
}

int64_t LocalUtcOffsetSeconds(int64_t utc_seconds) {
  const time_t t = static_cast<time_t>(utc_seconds);
  tm local{};
  tm utc{};
  if (localtime_s(&local, &t) != 0 || gmtime_s(&utc, &t) != 0) return 0;
  utc.tm_isdst = local.tm_isdst;
  return static_cast<int64_t>(difftime(mktime(&local), mktime(&utc)));
}

void SetCurrentThreadName(const std::string& name) {
  // Looked up at run time: kernel32 has it only since Windows 10 1607, and older systems
  // must still start the program.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = [] {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC f = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetDescription>(reinterpret_cast<void*>(f));
  }();
  if (set_description != nullptr) set_description(GetCurrentThread(), Widen(name).c_str());
}

void TuneProcessMemory() {}

void ReturnFreedMemory() {}

bool RaiseCurrentThreadPriority() {
  return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL) != 0;
}

void SleepMs(int ms) {
  static TimerResolution resolution;  // the capture loops rely on 1 ms sleeps
  Sleep(static_cast<DWORD>(ms));
}

CaptureInput ScreenCaptureInput() {
  return {"gdigrab", "desktop", {}};
}
CaptureInput ScreenCaptureInput(const ScreenRect& monitor) {
  // gdigrab's offsets count from the primary monitor's top-left corner, as Qt's do; a
  // monitor left of or above the primary has negative ones.
  return {"gdigrab",
          "desktop",
          {{"offset_x", std::to_string(monitor.x)},
           {"offset_y", std::to_string(monitor.y)},
           {"video_size", std::to_string(monitor.width) + "x" + std::to_string(monitor.height)}}};
}
CaptureInput SoundCaptureInput() {
  return {"dshow", "audio=virtual-audio-capturer", {}};
}

}  // namespace kestova
