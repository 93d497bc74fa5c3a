// One monitor's capture input on a real X server of 3200x1080 that stands for two monitors
// side by side: a 1920x1080 one at the left (0-1919) and a 1280x1024 one at the right
// (1920-3199), each side filled with its own colour. Xvfb cannot present two monitors, so
// the rectangles are given here as the monitor list would give them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "media/capture_devices.h"
#include "media/ff_input.h"
#include "platform/system.h"
#include "tests/support/two_sides.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

namespace kestova {
namespace {

using testing::kLeftColour;
using testing::kPrimary;
using testing::kRightColour;
using testing::kSecond;
using testing::TwoSides;

// What one captured picture shows, counted over every pixel.
struct PictureSummary {
  int width = 0;
  int height = 0;
  int64_t left_pixels = 0;   // of the left side's colour
  int64_t right_pixels = 0;  // of the right side's colour
  int64_t total = 0;
};

// Opens the input, reads one picture and counts its colours.
PictureSummary CaptureOne(const CaptureInput& input) {
  PictureSummary s;
  std::string error;
  ff::InputContextPtr in = ff::OpenCaptureInput(input, &error);
  EXPECT_TRUE(in) << error;
  if (!in) return s;
  EXPECT_EQ(error, "");
  EXPECT_GE(in->nb_streams, 1u);
  if (in->nb_streams < 1) return s;
  const AVCodecParameters* par = in->streams[0]->codecpar;
  s.width = par->width;
  s.height = par->height;
  EXPECT_EQ(par->format, AV_PIX_FMT_BGR0);
  ff::PacketPtr pkt = ff::MakePacket();
  EXPECT_EQ(av_read_frame(in.get(), pkt.get()), 0);
  EXPECT_EQ(pkt->size, s.width * s.height * 4);
  if (pkt->size != s.width * s.height * 4) return s;
  for (int i = 0; i < pkt->size; i += 4) {
    const uint8_t* p = pkt->data + i;
    const uint32_t rgb = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    if (rgb == kLeftColour) ++s.left_pixels;
    if (rgb == kRightColour) ++s.right_pixels;
    ++s.total;
  }
  return s;
}

// One connection for the whole binary: the windows live as long as it, and the X server
// resets (refusing connections for a moment) whenever its last client leaves.
class MonitorInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr) return;
    if (!RegisterCaptureDevices(error_)) return;
    sides_ = new TwoSides;
    drawn_ = sides_->Draw(error_);
  }
  static void TearDownTestSuite() {
    delete sides_;
    sides_ = nullptr;
  }
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X server in this test host";
    ASSERT_TRUE(drawn_) << error_;
  }
  static inline TwoSides* sides_ = nullptr;
  static inline bool drawn_ = false;
  static inline std::string error_;
};

TEST_F(MonitorInputTest, EachMonitorGivesItsSizeAndOnlyItsContent) {
  struct Case {
    const char* what;
    ScreenRect rect;
    bool left;
  };
  for (const Case& c : {Case{"primary", kPrimary, true}, Case{"second", kSecond, false}}) {
    SCOPED_TRACE(c.what);
    const PictureSummary s = CaptureOne(ScreenCaptureInput(c.rect));
    EXPECT_EQ(s.width, c.rect.width);
    EXPECT_EQ(s.height, c.rect.height);
    // The pointer may sit on the picture; nothing of the other side may.
    const int64_t own = c.left ? s.left_pixels : s.right_pixels;
    const int64_t other = c.left ? s.right_pixels : s.left_pixels;
    EXPECT_GT(own, s.total * 99 / 100);
    EXPECT_EQ(other, 0);
  }
}

TEST_F(MonitorInputTest, DisplayWithScreenNumberTakesTheOffsetToo) {
  const std::string display = std::getenv("DISPLAY");
  ::setenv("DISPLAY", (display + ".0").c_str(), 1);
  const CaptureInput input = ScreenCaptureInput(kSecond);
  ::setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(input.url, display + ".0+1920,0");
  const PictureSummary s = CaptureOne(input);
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.height, 1024);
  EXPECT_EQ(s.left_pixels, 0);
  EXPECT_GT(s.right_pixels, s.total * 99 / 100);
}

TEST_F(MonitorInputTest, WholeDesktopIsUnchanged) {
  const PictureSummary s = CaptureOne(ScreenCaptureInput());
  EXPECT_EQ(s.width, 3200);
  EXPECT_EQ(s.height, 1080);
  EXPECT_GT(s.left_pixels, 1920 * 1080 * 99 / 100);
  EXPECT_GT(s.right_pixels, 1280 * 1080 * 99 / 100);
}

TEST_F(MonitorInputTest, InputsThatCannotCaptureWhatWasAskedFail) {
  CaptureInput unknown_option = ScreenCaptureInput(kSecond);
  unknown_option.options.emplace_back("no_such_option", "1");
  struct Case {
    const char* what;
    CaptureInput input;
    const char* error_part;
  };
  for (const Case& c : {
           Case{"a rectangle beyond the screen", ScreenCaptureInput({1920, 0, 1920, 1080}),
                "video_size=1920x1080"},
           Case{"an option the device ignores", unknown_option, "no_such_option"},
           Case{"no such device", CaptureInput{"no-such-grabber", ":0", {}}, "no such input"},
       }) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(ff::OpenCaptureInput(c.input, &error));
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace kestova
