// Which screen backend a start uses, as the [Capture] Screen setting and the session choose:
//
//   [Capture]
//   Screen=auto|x11|portal   ; default auto: the portal on a Wayland session, else x11
//
// (Windows has the one backend, gdigrab; there only an unknown value is worth a line.)
#pragma once

#include <string>

namespace kestova {

enum class ScreenSetting { kAuto, kX11, kPortal };
enum class ScreenBackendKind { kDevice, kPortal };  // the FFmpeg screen device, the portal

// The Screen value, not case-sensitive and without surrounding blanks; unknown or empty
// values give kAuto and set unknown (so that the caller can say so).
ScreenSetting ParseScreenSetting(const std::string& value, bool& unknown);

// The session is Wayland when XDG_SESSION_TYPE says so or WAYLAND_DISPLAY is set (a
// terminal started by hand may lack the first). Empty strings stand for unset variables.
ScreenBackendKind ChooseScreenBackend(ScreenSetting setting, const std::string& xdg_session_type,
                                      const std::string& wayland_display);

// The same from this process's environment.
ScreenBackendKind ChooseScreenBackend(ScreenSetting setting);

// The status line for a Screen value that is none of the three.
std::string UnknownScreenSettingNotice();

}  // namespace kestova
