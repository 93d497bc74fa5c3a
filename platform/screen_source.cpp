#include "platform/screen_source.h"

#include "platform/ini.h"

#include <QString>

#include <cstdlib>

namespace kestova {

ScreenSetting ParseScreenSetting(const std::string& value, bool& unknown) {
  const QString v = QString::fromStdString(value).trimmed().toLower();
  unknown = false;
  if (v == QLatin1String("x11")) return ScreenSetting::kX11;
  if (v == QLatin1String("portal")) return ScreenSetting::kPortal;
  if (!v.isEmpty() && v != QLatin1String("auto")) unknown = true;
  return ScreenSetting::kAuto;
}

ScreenSourceKind ChooseScreenSource(ScreenSetting setting, const std::string& xdg_session_type,
                                    const std::string& wayland_display) {
  switch (setting) {
    case ScreenSetting::kX11:
      return ScreenSourceKind::kX11;
    case ScreenSetting::kPortal:
      return ScreenSourceKind::kPortal;
    case ScreenSetting::kAuto:
      break;
  }
  const bool wayland = QString::fromStdString(xdg_session_type)
                               .trimmed()
                               .compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 ||
                       !wayland_display.empty();
  return wayland ? ScreenSourceKind::kPortal : ScreenSourceKind::kX11;
}

ScreenSourceKind ChooseScreenSource(ScreenSetting setting) {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return ChooseScreenSource(setting, type ? type : "", display ? display : "");
}

CaptureSettings ReadCaptureSettings(const std::string& ini_path) {
  CaptureSettings s;
  s.screen =
      ParseScreenSetting(ini::ReadString(ini_path, "Capture", "Screen", "auto"), s.screen_unknown);
  s.restore_token = ini::ReadString(ini_path, "Capture", "RestoreToken", "");
  return s;
}

void StoreRestoreToken(const std::string& ini_path, const std::string& token) {
  ini::WriteString(ini_path, "Capture", "RestoreToken", token);
}

}  // namespace kestova
