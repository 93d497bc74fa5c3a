#include "tests/support/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>

#include "tests/support/usable_cores.h"

namespace kestova::testing {

int TimeScale() {
  static const int scale = [] {
    if (const char* s = std::getenv("KESTOVA_TIME_SCALE"); s != nullptr && std::atoi(s) > 0) {
      return std::atoi(s);
    }
    const int cores = UsableCores();
    return (cores + 7) / std::max(cores, 1);
  }();
  return scale;
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout * TimeScale();
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return cond();
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    qputenv(name_.c_str(), QByteArray::fromStdString(*value));
  } else {
    qunsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    qputenv(name_.c_str(), QByteArray::fromStdString(*old_));
  } else {
    qunsetenv(name_.c_str());
  }
}

std::string BuiltProgram(const std::string& name) {
  return std::string(KESTOVA_BINARY_DIR) + "/" + name;
}

bool InSandbox() {
  return std::getenv("KESTOVA_NETNS") != nullptr;
}

}  // namespace kestova::testing
