// The screen capture without a screen: a display that does not exist, and FFmpeg's
// lavfi sources standing in for the device (they deliver pictures as fast as asked,
// which suits the pacing counters).
#include "media/screen_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "media/pacing.h"
#include "tests/media/video/h264_check.h"
#include "tests/support/test_support.h"

// libx264 loses its parameter strings when x264_encoder_open refuses the settings (the
// -11 case below). Our own objects are allocated by libavcodec and stay checked.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx264.so\n";
}

namespace kestova {
namespace {

ScreenCaptureOptions Lavfi(const std::string& graph) {
  ScreenCaptureOptions o;
  o.input = {"lavfi", graph};
  return o;
}

TEST(ScreenCaptureTest, NoDisplayGivesMinusNineAndNoWorker) {
  ::setenv("DISPLAY", ":7391", 1);  // no such X server
  ScreenCapture cap;
  EXPECT_EQ(cap.SetUp(30, 1920, 1080, 3145728), -9);
  EXPECT_EQ(cap.EncoderWorker(), nullptr);
  EXPECT_EQ(cap.EncoderFrameRate(), 25);
  MediaBlock out;
  EXPECT_EQ(cap.TakePacket(out), -1);
  cap.SetOutputRate(25);
  cap.SetPaused(false);
  cap.Start();
  SleepMs(20);
  cap.Stop();
  EXPECT_EQ(cap.TakePacket(out), -1);
}

TEST(ScreenCaptureTest, SetUpCodesOfTheInput) {
  struct Case {
    std::string format, url;
    int code;
  } cases[] = {
      {"no-such-device", "x", -9},
      {"lavfi", "this is not a filter graph", -9},
      {"lavfi", "anullsrc", -3},  // stream 0 is sound
  };
  for (const auto& c : cases) {
    ScreenCaptureOptions o;
    o.input = {c.format, c.url};
    ScreenCapture cap(o);
    EXPECT_EQ(cap.SetUp(30, 1280, 720, 2097152), c.code) << c.format << " " << c.url;
    EXPECT_EQ(cap.EncoderWorker(), nullptr);
  }
}

TEST(ScreenCaptureTest, EncoderThatCannotOpenGivesMinusEleven) {
  ScreenCapture cap(Lavfi("testsrc2=size=320x240:rate=30"));
  // Odd sizes scale fine, but 4:2:0 H.264 needs even ones.
  EXPECT_EQ(cap.SetUp(30, 321, 241, 2097152), -11);
  EXPECT_EQ(cap.EncoderWorker(), nullptr);
}

TEST(ScreenCaptureTest, RequestedRateIsClampedForTheEncoder) {
  const std::pair<int32_t, int32_t> cases[] = {{30, 25}, {3, 5}, {25, 25}};
  for (const auto& [requested, clamped] : cases) {
    ScreenCapture cap(Lavfi("testsrc2=size=320x240:rate=30"));
    ASSERT_EQ(cap.SetUp(requested, 320, 240, 2097152), 0);
    EXPECT_EQ(cap.EncoderFrameRate(), clamped);
    int32_t screen = 0, interval = 0;
    cap.GetRates(screen, interval);
    EXPECT_EQ(screen, 30);
    EXPECT_EQ(interval, 60);
    EXPECT_FALSE(cap.CaptureRateAssumed());
    EXPECT_EQ(cap.SetupNotice(), "");
  }
}

TEST(ScreenCaptureTest, StreamWithoutAUsableRateUsesTheNominalRateAndSaysSo) {
  // One picture every three seconds rounds to 0 pictures per second.
  ScreenCapture cap(Lavfi("testsrc2=size=320x240:rate=1/3"));
  ASSERT_EQ(cap.SetUp(30, 320, 240, 2097152), 0);
  int32_t screen = 0, interval = 0;
  cap.GetRates(screen, interval);
  EXPECT_EQ(screen, 30);
  EXPECT_TRUE(cap.CaptureRateAssumed());
  EXPECT_NE(cap.SetupNotice().find("30000/1001"), std::string::npos) << cap.SetupNotice();
  // And the pacing runs on it.
  cap.SetOutputRate(15);
  cap.Start();
  cap.SetPaused(false);
  ASSERT_TRUE(testing::WaitUntil([&] { return cap.PicturesRead() >= 20; }));
  cap.SetPaused(true);
  cap.Stop();
  const uint32_t n = cap.PicturesRead();
  EXPECT_EQ(cap.PicturesHandedOver(), std::min<int64_t>(n, PacingTarget(n, 15, 30) + 1));
}

TEST(ScreenCaptureTest, OutputRatesOutsideTheEncoderRangeArePacedAtTheClampedRate) {
  // The settings file may hold any integer; the pacing runs at what the encoder runs at.
  const struct {
    int32_t requested, paced;
  } cases[] = {{0, 5}, {-25, 5}, {-1, 5}, {INT32_MIN, 5}, {static_cast<int32_t>(0xFFFFFFFFu), 5},
               {3, 5}, {30, 25}, {15, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    ScreenCapture cap(Lavfi("testsrc2=size=320x240:rate=30"));
    ASSERT_EQ(cap.SetUp(30, 320, 240, 2097152), 0);
    cap.SetOutputRate(c.requested);
    cap.Start();
    cap.SetPaused(false);
    ASSERT_TRUE(testing::WaitUntil([&] { return cap.PicturesRead() >= 90; }));
    cap.SetPaused(true);
    cap.Stop();
    const uint32_t n = cap.PicturesRead();
    EXPECT_EQ(cap.PicturesHandedOver(), std::min<int64_t>(n, PacingTarget(n, c.paced, 30) + 1))
        << n << " read";
    int32_t capture = 0, output = 0;
    cap.GetRates(capture, output);
    EXPECT_EQ(output, c.requested) << "the page still sees the rate it asked for";
  }
}

TEST(ScreenCaptureTest, PacingPauseAndPackets) {
  ScreenCapture cap(Lavfi("testsrc2=size=640x360:rate=30"));
  ASSERT_EQ(cap.SetUp(30, 640, 360, 2097152), 0);
  cap.SetOutputRate(15);
  cap.Start();
  SleepMs(50);
  EXPECT_EQ(cap.PicturesRead(), 0u) << "paused after initialize: nothing is read";

  cap.SetPaused(false);
  ASSERT_TRUE(testing::WaitUntil([&] { return cap.PicturesRead() >= 60; }));
  cap.SetPaused(true);
  SleepMs(100);  // a capture step under way when the pause came finishes
  ASSERT_TRUE(testing::WaitUntil([&] {
    const auto* w = cap.EncoderWorker();
    return w->EncodedPictures() + w->DroppedPictures() + w->ReplacedPictures() ==
               cap.PicturesHandedOver() &&
           const_cast<VideoEncoderWorker*>(w)->ReadyForPicture();
  }));
  const uint32_t n = cap.PicturesRead();
  const uint32_t handed = cap.PicturesHandedOver();
  SleepMs(50);
  EXPECT_EQ(cap.PicturesRead(), n) << "paused: the counters keep their values";
  EXPECT_EQ(cap.PicturesHandedOver(), handed);
  EXPECT_EQ(handed, std::min<int64_t>(n, PacingTarget(n, 15, 30) + 1));

  const testing::H264StreamCheck check = testing::CheckQueuedPackets(cap, 640, 360);
  EXPECT_EQ(check.first_error, "");
  // The source delivers faster than the encoder takes: the newest picture replaces one that
  // still waits, and every other one handed over is sent.
  const auto sent = static_cast<int>(handed - cap.EncoderWorker()->ReplacedPictures());
  EXPECT_GE(sent, 1);
  EXPECT_EQ(check.packets, sent);
  EXPECT_EQ(check.decoded, sent);

  // SetOutputRate starts the counters afresh; 0 is paced at the encoder's lowest rate, 5.
  cap.SetOutputRate(0);
  cap.SetPaused(false);
  ASSERT_TRUE(testing::WaitUntil([&] { return cap.PicturesRead() >= 30; }));
  cap.SetPaused(true);
  SleepMs(100);  // a capture step under way when the pause came finishes
  const uint32_t m = cap.PicturesRead();
  EXPECT_EQ(cap.PicturesHandedOver(), std::min<int64_t>(m, PacingTarget(m, 5, 30) + 1));
  // Stopped with packets still queued: all of it is released (sanitizer build).
  cap.SetOutputRate(60);
  cap.SetPaused(false);
  ASSERT_TRUE(testing::WaitUntil([&] { return cap.PicturesHandedOver() >= 5; }));
  cap.Stop();
  EXPECT_EQ(cap.EncoderWorker(), nullptr);
}

}  // namespace
}  // namespace kestova
