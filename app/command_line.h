// The program's few command-line options, handled before the window toolkit starts, so they
// need no display:
//   --version      prints "kestova-live <version>", exit code 0
//   --help, -h     prints the usage, exit code 0
//   anything else  prints the usage to the error stream, exit code 2
// Without arguments the program starts.
#pragma once

#include <optional>
#include <ostream>

namespace kestova {

inline constexpr int kExitUsage = 2;

// The exit code when the program is to end here; none when it is to start.
std::optional<int> HandleCommandLine(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err);

}  // namespace kestova
