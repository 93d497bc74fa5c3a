#include "tests/support/test_support.h"

#include <cstdlib>
#include <thread>

#include <QCoreApplication>

namespace kestova::testing {

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return cond();
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string BuiltProgram(const std::string& name) {
  return std::string(KESTOVA_BINARY_DIR) + "/" + name;
}

bool InSandbox() {
  return std::getenv("KESTOVA_NETNS") != nullptr;
}

}  // namespace kestova::testing
