// The whole video path on a real X server (the test host's own Xvfb at 1920x1080) with
// a moving scene drawn on it: capture, pacing, encoding, and the packets decoded the way
// the console would.
#include "media/screen_capture.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <cmath>

#include "media/device_screen.h"
#include "tests/media/video/h264_check.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

using Clock = std::chrono::steady_clock;

class XvfbCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X server in this test host";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    scene_.setProcessEnvironment(env);
    scene_.start(QString::fromStdString(testing::BuiltProgram("bench/bench-scene")), {});
    ASSERT_TRUE(scene_.waitForStarted(5000));
    SleepMs(800);  // window mapped and painting
  }
  void TearDown() override {
    scene_.kill();
    scene_.waitForFinished(3000);
  }
  QProcess scene_;
};

struct Run {
  int width, height, bitrate, interval, idle_ms, run_ms;
  // Runs of run_ms with a pause between (the device and the encoder are given back in it).
  int rounds = 1;
};

void RunAndCheck(const Run& r) {
  SCOPED_TRACE(std::to_string(r.height) + "p at " + std::to_string(r.interval));
  SendQueue packets{SendQueue::Overflow::kVideo};
  ScreenCapture cap(std::make_unique<DeviceScreenBackend>(), packets);
  ASSERT_EQ(cap.SetUp(30, r.width, r.height, r.bitrate), 0);
  int32_t screen = 0, interval = 0;
  cap.GetRates(screen, interval);
  EXPECT_EQ(screen, 30);
  EXPECT_EQ(interval, 60);
  cap.Start();
  cap.SetOutputRate(r.interval);
  // Paused for a while first, as before a console connects: the device must not make up
  // for the pictures it did not deliver meanwhile.
  SleepMs(r.idle_ms);
  EXPECT_EQ(cap.PicturesRead(), 0u);

  testing::H264StreamCheck check;
  check.expect_width = r.width;
  check.expect_height = r.height;
  auto drain = [&] {
    for (;;) {
      MediaBlock b;
      const int32_t n = packets.TakePacket(b);
      if (n <= 0) return;
      check.Add(b, n);
    }
  };
  double seconds = 0;
  for (int round = 0; round < r.rounds; ++round) {
    if (round > 0) SleepMs(300);
    const auto t0 = Clock::now();
    cap.SetPaused(false);
    while (Clock::now() - t0 < std::chrono::milliseconds(r.run_ms)) {
      drain();
      SleepMs(5);
    }
    cap.SetPaused(true);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  SleepMs(100);  // a capture step under way when the pause came finishes
  const VideoEncoderWorker* w = cap.EncoderWorker();
  ASSERT_TRUE(testing::WaitUntil([&] {
    return w->EncodedPictures() + w->DroppedPictures() + w->ReplacedPictures() ==
           cap.PicturesHandedOver();
  }));
  drain();
  check.Finish();

  const uint32_t read = cap.PicturesRead();
  std::fprintf(stderr, "read %u handed %u replaced %llu packets %d in %.2f s\n", read,
               cap.PicturesHandedOver(), static_cast<unsigned long long>(w->ReplacedPictures()),
               check.packets, seconds);
  const uint32_t handed = cap.PicturesHandedOver();
  EXPECT_EQ(w->DroppedPictures(), 0u);
  // The capture never waits for the encoder, so neither the device's rate nor the pacing
  // depends on spare cores: the asked rate, or what the device delivers when that is less.
  // An encoder that falls behind on a small machine shows as replaced pictures (printed
  // above; their cost is the benchmark's to measure), never as a slower device.
  EXPECT_NEAR(read, 30 * seconds, 3 + 0.1 * 30 * seconds) << "the device's rate, no burst";
  const double paced = std::min<double>(r.interval, read / seconds) * seconds;
  EXPECT_NEAR(handed, paced, 3 + 0.1 * paced);
  EXPECT_EQ(check.packets, static_cast<int>(handed - w->ReplacedPictures()));

  EXPECT_EQ(check.first_error, "");
  EXPECT_EQ(check.decoded, check.packets);
  EXPECT_EQ(check.header_errors, 0);
  EXPECT_TRUE(check.first_is_key);
  EXPECT_TRUE(check.first_key_has_sps_pps);
  EXPECT_LE(check.max_key_gap, 25);
  EXPECT_GE(check.key_frames, r.rounds) << "each run after a pause begins with one";
  cap.Stop();
}

TEST_F(XvfbCaptureTest, FullHdOutputAtTwentyFive) {
  RunAndCheck({1920, 1080, 3145728, 25, 1000, 2500});
}

TEST_F(XvfbCaptureTest, HdOutputAtFive) {
  RunAndCheck({1280, 720, 2097152, 5, 200, 2500});
}

TEST_F(XvfbCaptureTest, HdOutputAtTwentyFive) {
  RunAndCheck({1280, 720, 2097152, 25, 200, 1500});
}

TEST_F(XvfbCaptureTest, HdOutputAtTwentyFiveGoesOnAfterAPause) {
  RunAndCheck({1280, 720, 2097152, 25, 200, 1000, 2});
}

TEST_F(XvfbCaptureTest, SessionSourceSaysSoOfAScreenSettingItDoesNotKnow) {
  CaptureSettings settings;
  settings.screen = ScreenSetting::kX11;
  settings.screen_unknown = true;
  SendQueue packets{SendQueue::Overflow::kVideo};
  const std::unique_ptr<ScreenSource> screen = MakeSessionScreenSource(settings, packets);
  ASSERT_EQ(screen->SetUp(25, 1280, 720, 2097152), 0);
  EXPECT_EQ(screen->SetupNotices(),
            std::vector<std::string>{"[Capture] Screen 的值无法识别，按 auto 选择屏幕来源"});
  EXPECT_TRUE(screen->MonitorChoiceApplies());
  screen->Stop();
}

}  // namespace
}  // namespace kestova
