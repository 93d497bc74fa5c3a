#include "platform/screen_choice.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(ScreenChoiceTest, SettingAndSessionChooseTheBackend) {
  struct Case {
    const char* screen;
    const char* session_type;
    const char* wayland_display;
    ScreenBackendKind want;
    bool unknown;
  } cases[] = {
      {"auto", "x11", "", ScreenBackendKind::kDevice, false},
      {"auto", "wayland", "", ScreenBackendKind::kPortal, false},
      {"auto", "Wayland ", "", ScreenBackendKind::kPortal, false},
      // A terminal started by hand on a Wayland desktop may lack XDG_SESSION_TYPE.
      {"auto", "", "wayland-0", ScreenBackendKind::kPortal, false},
      {"auto", "tty", "", ScreenBackendKind::kDevice, false},
      {"", "wayland", "", ScreenBackendKind::kPortal, false},
      {" PORTAL ", "x11", "", ScreenBackendKind::kPortal, false},
      {"x11", "wayland", "wayland-0", ScreenBackendKind::kDevice, false},
      {"pipewire", "wayland", "", ScreenBackendKind::kPortal, true},
      {"pipewire", "x11", "", ScreenBackendKind::kDevice, true},
  };
  for (const Case& c : cases) {
    bool unknown = false;
    const ScreenSetting setting = ParseScreenSetting(c.screen, unknown);
    EXPECT_EQ(ChooseScreenBackend(setting, c.session_type, c.wayland_display), c.want)
        << c.screen << " / " << c.session_type << " / " << c.wayland_display;
    EXPECT_EQ(unknown, c.unknown) << c.screen;
  }
}

}  // namespace
}  // namespace kestova
