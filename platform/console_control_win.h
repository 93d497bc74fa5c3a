// The console control handler of Windows, without Qt (termination_signal_win.cpp puts the Qt
// signal on top). Windows ends the process as soon as the handler returns from a console
// close, so for that one the handler waits until the teardown is reported done.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>

namespace kestova::win {

// Windows allows a closing console about 5 s; the rest is the margin for the process to end.
inline constexpr std::chrono::milliseconds kCloseWait{4500};

// Installs the handler. on_request runs on the handler's thread for each Ctrl+C, Ctrl+Break
// and console close. At most one at a time; false when the system refused it.
bool InstallConsoleControl(std::function<void()> on_request,
                           std::chrono::milliseconds close_wait = kCloseWait);
// Removes it; a close being handled stops waiting.
void RemoveConsoleControl();
// The teardown has finished: a close being handled, or one still to come, returns at once.
void ConsoleTeardownDone();

// The handler itself, as Windows calls it; for the tests.
BOOL WINAPI HandleConsoleControl(DWORD type);

}  // namespace kestova::win
