// The calling thread's name as the system keeps it (one file per OS: thread_name_linux.cpp,
// thread_name_win.cpp); "" when it cannot be read. And whether it runs above normal
// priority (a nice value below 0; above THREAD_PRIORITY_NORMAL).
#pragma once

#include <string>

namespace kestova::testing {
std::string CurrentThreadName();
bool CurrentThreadAboveNormal();
}  // namespace kestova::testing
