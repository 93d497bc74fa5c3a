// Operating-system services the program needs, one implementation file per OS
// (system_linux.cpp, system_win.cpp), chosen by the build.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestova {

struct DisplaySize {
  int width = 0;
  int height = 0;
};

// Holds the single-instance lock for the life of the process once acquired.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// Result of trying to become the only running copy.
struct InstanceCheck {
  bool another_copy_running = false;
  // Why the start must end: the lock's place could be held by somebody else (on Linux, a
  // kestova-<uid> folder that is not this user's own with mode 0700). Empty otherwise.
  std::string refused;
  std::unique_ptr<InstanceLock> lock;  // kept until the process ends; may be null on failure
};

// Tries to take the named single-instance lock without waiting. "Another copy holds it"
// and a lock place that others could hold (refused) end the start; any other failure to
// make the lock lets the start go on. On Linux the lock lives in $XDG_RUNTIME_DIR, or else
// in the folder kestova-<uid> of TempDir().
InstanceCheck AcquireSingleInstance(const std::string& name);

// Where a second copy reaches the copy that holds the named lock: a local socket name as
// QLocalServer takes it, private to this user (beside the lock on Linux; with the desktop
// session's number on Windows).
std::string InstanceChannelName(const std::string& name);

// Folder of the running executable, with a trailing separator.
std::string ExecutableDir();
// Full path of the running executable.
std::string ExecutablePath();

// The current user's folder for program settings, with a trailing separator: on Linux
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config/; on Windows %APPDATA%\.
// Empty when the system names none.
std::string UserConfigDir();

// The program's own four-part version; "0.0.0.0" when none is compiled in.
std::string OwnVersion();

// Temporary folder with a trailing separator.
std::string TempDir();

// Suffix of executables on this platform ("" on Linux, ".exe" on Windows).
std::string ExecutableSuffix();

// True when stream (stdout, stderr) writes to a terminal, not to a file or a pipe.
bool IsTerminal(std::FILE* stream);

// IPv4 addresses of the interfaces that are up, loopback excluded, in the system's order.
std::vector<std::string> LocalIPv4Addresses();

// Marks a file executable (where that means anything) and starts it detached.
// Returns true when the process was started.
bool StartDetached(const std::string& path);

// Offset of local time from UTC, in seconds, at the given UTC instant.
int64_t LocalUtcOffsetSeconds(int64_t utc_seconds);

// Names the calling thread for debuggers and top(1).
void SetCurrentThreadName(const std::string& name);

// Sets up the memory allocator for a long-running process with a few threads and large
// picture buffers; first thing in main, before any thread starts. On Linux: two malloc
// arenas, blocks of 1 MiB and more straight from the system and back to it when freed, no
// transparent huge pages. Nothing on Windows.
void TuneProcessMemory();
// Gives the pages of memory freed inside the heap back to the system: malloc keeps them
// otherwise, and what one console's encoder and pictures left there grew the waiting
// program by about 35 kB a console (2.9 MB after eleven). Nothing on Windows.
void ReturnFreedMemory();

// Puts the calling thread a step above normal work (on Linux nice -5, or as near as the
// user's limit allows; on Windows above normal), so that a busy PC does not hold back a
// picture or a sound chunk on its way. Threads it starts afterwards inherit it on Linux.
// False when nothing could be raised (the user may not).
bool RaiseCurrentThreadPriority();

// A rectangle of the desktop in physical pixels, in the coordinates the capture device uses
// (X screen coordinates; on Windows relative to the primary monitor's top-left corner).
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// Screen and sound capture inputs for FFmpeg on this platform.
struct CaptureInput {
  std::string format;  // FFmpeg input format ("x11grab", "pulse", ...)
  std::string url;     // input name (":0.0", "@DEFAULT_MONITOR@", ...)
  // Input options (FFmpeg dictionary entries), in this order; whoever opens the input must
  // pass them all (media/ff_input.h).
  std::vector<std::pair<std::string, std::string>> options = {};
};
CaptureInput ScreenCaptureInput();                           // the whole desktop
CaptureInput ScreenCaptureInput(const ScreenRect& monitor);  // one monitor's rectangle
CaptureInput SoundCaptureInput();

}  // namespace kestova
