// Small helpers shared by the tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kestova::testing {

// A fresh empty folder under /tmp, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // with a trailing '/'
  std::string file(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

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
