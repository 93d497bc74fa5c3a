// The calling thread's name as the system keeps it (one file per OS: thread_name_linux.cpp,
// thread_name_win.cpp); "" when it cannot be read.
#pragma once

#include <string>

namespace kestova::testing {
std::string CurrentThreadName();
}  // namespace kestova::testing
