// Which monitor the screen capture takes, from the monitor list (platform/display.h) and the
// setting [Capture] Monitor=, at start and again whenever the list changes while running.
//
// The setting, blanks around it ignored:
//   empty          the primary monitor
//   a name         the monitor of that name as the system gives it ("HDMI-1"); exact, or
//                  else ignoring ASCII case
//   a number N     the N-th monitor of the list, counted from 1 (the number the status line
//                  shows); a name that is all digits wins over a number
// A setting that names no present monitor gives the primary, with a notice that says so.
// Pure functions; the notices and the status line are the program's texts in UTF-8.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/display.h"

namespace kestova {

struct MonitorChoice {
  // Null only when the list is empty: then the whole desktop is captured, as with one screen.
  std::optional<Monitor> monitor;
  int number = 0;      // 1-based place of monitor in the list; 0 with none
  std::string notice;  // a status line to write first; empty when all went as set
};

MonitorChoice ChooseMonitor(const std::vector<Monitor>& monitors, const std::string& setting);

// After the list changed: the choice for the new list, and whether the capture must be
// reopened on another rectangle. The monitor being captured stays while it is present and
// the setting names it; when it is gone the primary is taken; a new primary is followed
// only when the setting is empty; a monitor named by the setting that comes back is taken
// again.
struct MonitorRechoice {
  MonitorChoice choice;
  bool reopen = false;  // the rectangle to capture differs from current's
};
MonitorRechoice RechooseMonitor(const std::vector<Monitor>& monitors, const std::string& setting,
                                const std::optional<Monitor>& current);

// The status line written when the capture starts on choice (again, after a reopen).
std::string CaptureStartLine(const MonitorChoice& choice);

}  // namespace kestova
