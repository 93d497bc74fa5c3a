#include "platform/screen_source.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace kestova {
namespace {

using kestova::testing::ReadFile;
using kestova::testing::TempDir;
using kestova::testing::WriteFile;

TEST(ScreenSourceTest, SettingAndSessionChooseTheSource) {
  struct Case {
    const char* screen;
    const char* session_type;
    const char* wayland_display;
    ScreenSourceKind want;
    bool unknown;
  } cases[] = {
      {"auto", "x11", "", ScreenSourceKind::kX11, false},
      {"auto", "wayland", "", ScreenSourceKind::kPortal, false},
      {"auto", "Wayland ", "", ScreenSourceKind::kPortal, false},
      // A terminal started by hand on a Wayland desktop may lack XDG_SESSION_TYPE.
      {"auto", "", "wayland-0", ScreenSourceKind::kPortal, false},
      {"auto", "tty", "", ScreenSourceKind::kX11, false},
      {"", "wayland", "", ScreenSourceKind::kPortal, false},
      {" PORTAL ", "x11", "", ScreenSourceKind::kPortal, false},
      {"x11", "wayland", "wayland-0", ScreenSourceKind::kX11, false},
      {"pipewire", "wayland", "", ScreenSourceKind::kPortal, true},
      {"pipewire", "x11", "", ScreenSourceKind::kX11, true},
  };
  for (const Case& c : cases) {
    bool unknown = false;
    const ScreenSetting setting = ParseScreenSetting(c.screen, unknown);
    EXPECT_EQ(ChooseScreenSource(setting, c.session_type, c.wayland_display), c.want)
        << c.screen << " / " << c.session_type << " / " << c.wayland_display;
    EXPECT_EQ(unknown, c.unknown) << c.screen;
  }
}

TEST(ScreenSourceTest, CaptureSectionKeepsTheTokenBesideTheOtherSettings) {
  TempDir dir;
  const std::string f = dir.file("onvif.ini");
  EXPECT_EQ(ReadCaptureSettings(f).screen, ScreenSetting::kAuto) << "no file: auto";
  EXPECT_EQ(ReadCaptureSettings(f).restore_token, "");

  WriteFile(f, "[onvif]\nsID=42\n[capture]\nscreen=Portal\n");
  StoreRestoreToken(f, "1b2c3d-token");
  const CaptureSettings s = ReadCaptureSettings(f);
  EXPECT_EQ(s.screen, ScreenSetting::kPortal);
  EXPECT_FALSE(s.screen_unknown);
  EXPECT_EQ(s.restore_token, "1b2c3d-token");
  StoreRestoreToken(f, "newer");
  EXPECT_EQ(ReadCaptureSettings(f).restore_token, "newer") << "each start's token replaces";
  EXPECT_NE(ReadFile(f).find("sID=42"), std::string::npos);
}

}  // namespace
}  // namespace kestova
