// What the tests read of the Wayland test host (harness/wayland_host.sh): the variables it
// sets, and how often its portal's monitor chooser has been asked.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace kestova::testing {

// The variable's value; empty when it is not set.
inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The chooser logs one line per call.
inline int ChooserCalls() {
  std::ifstream log(Env("KESTOVA_WAYLAND_CHOOSER_LOG"));
  int n = 0;
  for (std::string line; std::getline(log, line);) ++n;
  return n;
}

}  // namespace kestova::testing
