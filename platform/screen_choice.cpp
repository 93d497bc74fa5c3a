#include "platform/screen_choice.h"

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

ScreenBackendKind ChooseScreenBackend(ScreenSetting setting, const std::string& xdg_session_type,
                                      const std::string& wayland_display) {
  switch (setting) {
    case ScreenSetting::kX11:
      return ScreenBackendKind::kDevice;
    case ScreenSetting::kPortal:
      return ScreenBackendKind::kPortal;
    case ScreenSetting::kAuto:
      break;
  }
  const bool wayland = QString::fromStdString(xdg_session_type)
                               .trimmed()
                               .compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 ||
                       !wayland_display.empty();
  return wayland ? ScreenBackendKind::kPortal : ScreenBackendKind::kDevice;
}

ScreenBackendKind ChooseScreenBackend(ScreenSetting setting) {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return ChooseScreenBackend(setting, type ? type : "", display ? display : "");
}

std::string UnknownScreenSettingNotice() {
  return "[Capture] Screen 的值无法识别，按 auto 选择屏幕来源";
}

}  // namespace kestova
