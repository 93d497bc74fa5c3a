#include <windows.h>

#include <bit>

#include "tests/support/usable_cores.h"

namespace kestova::testing {

int UsableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  return std::popcount(static_cast<unsigned long long>(process));
}

}  // namespace kestova::testing
