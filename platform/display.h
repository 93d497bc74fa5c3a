// Primary display size and the monitors of the desktop, in physical pixels (screen geometry
// times its device pixel ratio). Both need a QGuiApplication and run on the main thread.
#pragma once

#include <string>
#include <vector>

#include "platform/system.h"

namespace kestova {

DisplaySize PrimaryDisplaySize();

struct Monitor {
  std::string name;  // as the system gives it, e.g. "HDMI-1"; may be empty
  ScreenRect rect;
  bool primary = false;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// The monitors in Qt's order, which puts the primary first; empty without screens.
std::vector<Monitor> Monitors();

}  // namespace kestova
