// How many cores this process may run on (its affinity, so that `taskset` counts); one file
// per OS: usable_cores_linux.cpp, usable_cores_win.cpp. At least 1.
#pragma once

namespace kestova::testing {
int UsableCores();
}  // namespace kestova::testing
