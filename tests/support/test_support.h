// Small helpers shared by the tests.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/test_files.h"

namespace kestova::testing {

// Sets (or, with no value, unsets) an environment variable for the life of the object and
// puts back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// How many times longer waits may take on this machine: KESTOVA_TIME_SCALE when set (by
// ./test or tests/harness/time_scale.sh), else 8 divided by the usable cores, at least 1.
int TimeScale();

// Polls cond every few milliseconds (processing Qt events when an application exists)
// until it holds or timeout times TimeScale() passes. Returns the last value of cond.
bool WaitUntil(const std::function<bool()>& cond,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Path of a built program (kestova-live, kestova-console) in the build folder.
std::string BuiltProgram(const std::string& name);

// True when the test runs inside the private test host of harness/sandbox.sh.
bool InSandbox();

}  // namespace kestova::testing
