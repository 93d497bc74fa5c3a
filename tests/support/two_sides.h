// Two monitors side by side on one X server of 3200x1080 (Xvfb cannot present two RandR
// monitors): a 1920x1080 one at the left (0-1919) and a 1280x1024 one at the right
// (1920-3199), each side filled with its own colour through xcb.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/system.h"

namespace kestova::testing {

inline constexpr uint32_t kLeftColour = 0x2050C0;  // 0xRRGGBB on the 24-bit TrueColor visual
inline constexpr uint32_t kRightColour = 0xD08020;
inline constexpr ScreenRect kPrimary{0, 0, 1920, 1080};
inline constexpr ScreenRect kSecond{1920, 0, 1280, 1024};

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Two override-redirect windows with a plain background, one over each half. The server
// paints a background when it maps the window, so after a round trip the content is there.
class TwoSides {
 public:
  bool Draw(std::string& error) {
    conn_.reset(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(conn_.get()) != 0) {
      error = "cannot connect to the X server";
      return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data;
    if (screen->width_in_pixels != 3200 || screen->height_in_pixels != 1080 ||
        screen->root_depth != 24) {
      error = "the test host's screen is not 3200x1080x24";
      return false;
    }
    Fill(screen, 0, 1920, kLeftColour);
    Fill(screen, 1920, 1280, kRightColour);
    xcb_get_input_focus_reply_t* r =
        xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr);
    std::free(r);
    return r != nullptr;
  }

 private:
  void Fill(const xcb_screen_t* screen, int16_t x, uint16_t width, uint32_t colour) {
    const xcb_window_t w = xcb_generate_id(conn_.get());
    const uint32_t values[] = {colour, 1};
    xcb_create_window(conn_.get(), XCB_COPY_FROM_PARENT, w, screen->root, x, 0, width, 1080, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_.get(), w);
  }
  std::unique_ptr<xcb_connection_t, XcbDisconnect> conn_;
};

}  // namespace kestova::testing
