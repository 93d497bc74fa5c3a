// Start at login for the current user, one implementation file per OS (autostart_linux.cpp,
// autostart_win.cpp), chosen by the build. Linux: the entry kestova-live.desktop in the
// user's autostart folder (UserConfigDir() + "autostart/"); Windows: the value "kestova-live"
// under the current user's ...\CurrentVersion\Run key.
#pragma once

#include <string>

namespace kestova {

// Where the start at login is kept: the entry's full path, or the registry key and value.
std::string AutostartLocation();

// True when the program starts at login: the entry exists (and is not marked Hidden=true, the
// desktop's way of switching an entry off), or the Run value exists.
bool AutostartEnabled();

// Writes the entry (starting program, a full path or a name found on the PATH, with
// --minimized; on Linux also as TryExec, so that the desktop skips, and shows no ticked box
// for, an entry whose program was removed) or removes it; the autostart folder is made
// when missing. Throws std::runtime_error "Unable to write to <location>" when it cannot.
void SetAutostart(bool enabled, const std::string& program);

}  // namespace kestova
