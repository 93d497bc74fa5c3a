// The program's few command-line options, handled before the window toolkit starts, so they
// need no display:
//   --version      prints "kestova-live <version>", exit code 0
//   --help, -h     prints the usage, exit code 0
//   --minimized    starts with the window minimised to the tray (as at login)
//   anything else  prints the usage to the error stream, exit code 2
// Without arguments the program starts.
#pragma once

#include <optional>
#include <ostream>

namespace kestova {

inline constexpr int kExitUsage = 2;

// How the program starts.
struct StartOptions {
  bool minimized = false;
};

// The exit code when the program is to end here; none when it is to start, with *options
// (when given) set from the arguments.
std::optional<int> HandleCommandLine(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err, StartOptions* options = nullptr);

}  // namespace kestova
