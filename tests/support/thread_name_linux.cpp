#include <pthread.h>

#include <array>

#include "tests/support/thread_name.h"

namespace kestova::testing {

std::string CurrentThreadName() {
  std::array<char, 64> buf{};
  if (::pthread_getname_np(::pthread_self(), buf.data(), buf.size()) != 0) return {};
  return buf.data();
}

}  // namespace kestova::testing
