// Which screen source a start uses, and the [Capture] section of the settings file that
// steers it:
//
//   [Capture]
//   Screen=auto|x11|portal   ; default auto: the portal on a Wayland session, else x11
//   RestoreToken=...         ; written by the program after the user allowed screen sharing
#pragma once

#include <string>

namespace kestova {

enum class ScreenSetting { kAuto, kX11, kPortal };
enum class ScreenSourceKind { kX11, kPortal };

// The Screen value, not case-sensitive and without surrounding blanks; unknown or empty
// values give kAuto and set unknown (so that the caller can say so).
ScreenSetting ParseScreenSetting(const std::string& value, bool& unknown);

// The session is Wayland when XDG_SESSION_TYPE says so or WAYLAND_DISPLAY is set (a
// terminal started by hand may lack the first). Empty strings stand for unset variables.
ScreenSourceKind ChooseScreenSource(ScreenSetting setting, const std::string& xdg_session_type,
                                    const std::string& wayland_display);

// The same from this process's environment.
ScreenSourceKind ChooseScreenSource(ScreenSetting setting);

struct CaptureSettings {
  ScreenSetting screen = ScreenSetting::kAuto;
  bool screen_unknown = false;  // Screen had a value that is none of the three
  std::string restore_token;
};

CaptureSettings ReadCaptureSettings(const std::string& ini_path);

// Keeps the portal's token for the next start. Throws ini::WriteError when the file cannot be
// written.
void StoreRestoreToken(const std::string& ini_path, const std::string& token);

}  // namespace kestova
