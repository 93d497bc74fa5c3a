#include "platform/console_control_win.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace kestova::win {
namespace {

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> on_request;  // empty when no handler is installed
  std::chrono::milliseconds close_wait{0};
  bool teardown_done = false;
};

// Never destroyed: the handler's thread may still be waiting while the process exits.
State& Shared() {
  static State& state = *new State;
  return state;
}

}  // namespace

BOOL WINAPI HandleConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  State& s = Shared();
  // Called under the lock, so that once RemoveConsoleControl() has returned no request
  // reaches what it was installed for.
  std::unique_lock lock(s.mutex);
  if (!s.on_request) return FALSE;
  s.on_request();
  if (type == CTRL_CLOSE_EVENT) {
    s.changed.wait_for(lock, s.close_wait, [&s] { return s.teardown_done || !s.on_request; });
  }
  return TRUE;
}

bool InstallConsoleControl(std::function<void()> on_request, std::chrono::milliseconds close_wait) {
  State& s = Shared();
  {
    std::lock_guard lock(s.mutex);
    s.on_request = std::move(on_request);
    s.close_wait = close_wait;
    s.teardown_done = false;
  }
  return SetConsoleCtrlHandler(HandleConsoleControl, TRUE) != 0;
}

void RemoveConsoleControl() {
  SetConsoleCtrlHandler(HandleConsoleControl, FALSE);
  State& s = Shared();
  {
    std::lock_guard lock(s.mutex);
    s.on_request = nullptr;
  }
  s.changed.notify_all();
}

void ConsoleTeardownDone() {
  State& s = Shared();
  {
    std::lock_guard lock(s.mutex);
    s.teardown_done = true;
  }
  s.changed.notify_all();
}

}  // namespace kestova::win
