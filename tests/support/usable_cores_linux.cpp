#include <sched.h>

#include "tests/support/usable_cores.h"

namespace kestova::testing {

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

}  // namespace kestova::testing
