#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

#include "tests/support/thread_name.h"

namespace kestova::testing {

std::string CurrentThreadName() {
  std::array<char, 64> buf{};
  if (::pthread_getname_np(::pthread_self(), buf.data(), buf.size()) != 0) return {};
  return buf.data();
}

bool CurrentThreadAboveNormal() {
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))) < 0;
}

}  // namespace kestova::testing
