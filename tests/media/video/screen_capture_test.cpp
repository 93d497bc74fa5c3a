// The screen capture without a screen: a display that does not exist, and FFmpeg's
// lavfi sources standing in for the device (they deliver pictures as fast as asked,
// which suits the pacing counters).
#include "media/screen_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>

#include "media/device_screen.h"
#include "media/pacing.h"
#include "tests/media/video/h264_check.h"
#include "tests/media/video/synthetic_source.h"
#include "tests/support/log_lines.h"
#include "tests/support/test_support.h"

// libx264 loses its parameter strings when x264_encoder_open refuses the settings (the
// -11 case below). Our own objects are allocated by libavcodec and stay checked.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx264.so\n";
}

namespace kestova {
namespace {

// A screen capture over the FFmpeg device backend, with the send queue it fills.
struct DeviceRig {
  DeviceRig() : cap(std::make_unique<DeviceScreenBackend>(), packets) {}
  explicit DeviceRig(CaptureInput input)
      : cap(std::make_unique<DeviceScreenBackend>(std::move(input)), packets) {}
  SendQueue packets{SendQueue::Overflow::kVideo};
  ScreenCapture cap;
};

CaptureInput Lavfi(const std::string& graph) {
  return {"lavfi", graph};
}

TEST(ScreenCaptureTest, NoDisplayGivesMinusNineAndNoWorker) {
  ::setenv("DISPLAY", ":7391", 1);  // no such X server
  const testing::LogLines log;
  DeviceRig rig;
  ScreenCapture& cap = rig.cap;
  EXPECT_EQ(cap.SetUp(30, 1920, 1080, 3145728), -9);
  EXPECT_EQ(log.LinesWith("screen capture: error: "), 1u) << "the reason goes to stderr";
  EXPECT_EQ(cap.EncoderWorker(), nullptr);
  EXPECT_EQ(cap.EncoderFrameRate(), 25);
  cap.SetOutputRate(25);
  cap.SetPaused(false);
  cap.Start();
  SleepMs(20);
  cap.Stop();
  MediaBlock out;
  EXPECT_EQ(rig.packets.TakePacket(out), -1);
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
    DeviceRig rig(CaptureInput{c.format, c.url});
    ScreenCapture& cap = rig.cap;
    EXPECT_EQ(cap.SetUp(30, 1280, 720, 2097152), c.code) << c.format << " " << c.url;
    EXPECT_EQ(cap.EncoderWorker(), nullptr);
  }
}

TEST(ScreenCaptureTest, EncoderThatCannotOpenGivesMinusEleven) {
  DeviceRig rig(Lavfi("testsrc2=size=320x240:rate=30"));
  ScreenCapture& cap = rig.cap;
  // Odd sizes scale fine, but 4:2:0 H.264 needs even ones.
  EXPECT_EQ(cap.SetUp(30, 321, 241, 2097152), -11);
  EXPECT_EQ(cap.EncoderWorker(), nullptr);
}

TEST(ScreenCaptureTest, RequestedRateIsClampedForTheEncoder) {
  const std::pair<int32_t, int32_t> cases[] = {{30, 25}, {3, 5}, {25, 25}};
  for (const auto& [requested, clamped] : cases) {
    DeviceRig rig(Lavfi("testsrc2=size=320x240:rate=30"));
    ScreenCapture& cap = rig.cap;
    ASSERT_EQ(cap.SetUp(requested, 320, 240, 2097152), 0);
    EXPECT_EQ(cap.EncoderFrameRate(), clamped);
    int32_t screen = 0, interval = 0;
    cap.GetRates(screen, interval);
    EXPECT_EQ(screen, 30);
    EXPECT_EQ(interval, 60);
    EXPECT_FALSE(cap.CaptureRateAssumed());
    EXPECT_TRUE(cap.SetupNotices().empty());
  }
}

TEST(ScreenCaptureTest, StreamWithoutAUsableRateUsesTheNominalRateAndSaysSo) {
  // One picture every three seconds rounds to 0 pictures per second.
  DeviceRig rig(Lavfi("testsrc2=size=320x240:rate=1/3"));
  ScreenCapture& cap = rig.cap;
  ASSERT_EQ(cap.SetUp(30, 320, 240, 2097152), 0);
  int32_t screen = 0, interval = 0;
  cap.GetRates(screen, interval);
  EXPECT_EQ(screen, 30);
  EXPECT_TRUE(cap.CaptureRateAssumed());
  ASSERT_EQ(cap.SetupNotices().size(), 1u);
  EXPECT_NE(cap.SetupNotices()[0].find("30000/1001"), std::string::npos) << cap.SetupNotices()[0];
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
    DeviceRig rig(Lavfi("testsrc2=size=320x240:rate=30"));
    ScreenCapture& cap = rig.cap;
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
  DeviceRig rig(Lavfi("testsrc2=size=640x360:rate=30"));
  ScreenCapture& cap = rig.cap;
  ASSERT_EQ(cap.SetUp(30, 640, 360, 2097152), 0);
  cap.SetOutputRate(15);
  cap.Start();
  SleepMs(50);
  EXPECT_EQ(cap.PicturesRead(), 0u) << "paused after SetUp: nothing is read";

  cap.SetPaused(false);
  ASSERT_TRUE(testing::WaitUntil([&] { return cap.PicturesRead() >= 60; }));
  cap.SetPaused(true);
  SleepMs(100);  // a capture step under way when the pause came finishes
  ASSERT_TRUE(testing::WaitUntil([&] {
    const auto* w = cap.EncoderWorker();
    // Every picture handed over is accounted for: none waits, none is being encoded.
    return w->EncodedPictures() + w->DroppedPictures() + w->ReplacedPictures() ==
           cap.PicturesHandedOver();
  }));
  const uint32_t n = cap.PicturesRead();
  const uint32_t handed = cap.PicturesHandedOver();
  SleepMs(50);
  EXPECT_EQ(cap.PicturesRead(), n) << "paused: the counters keep their values";
  EXPECT_EQ(cap.PicturesHandedOver(), handed);
  EXPECT_EQ(handed, std::min<int64_t>(n, PacingTarget(n, 15, 30) + 1));

  const testing::H264StreamCheck check = testing::CheckQueuedPackets(rig.packets, 640, 360);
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

// A backend that stands in for a source: it reads as fast as it is asked, with what a test
// scripts for each read (the rest pictures), and counts how often it was asked.
class ScriptedBackend final : public ScreenBackend {
 public:
  explicit ScriptedBackend(bool paces_itself, std::vector<ScreenRead> script = {})
      : paces_itself_(paces_itself), script_(std::move(script)) {}
  int Open(int32_t, ScreenStream& out, std::string&) override {
    out.stream = testing::RawStream(AV_PIX_FMT_BGR0, 320, 240);
    out.capture_rate = 30;
    out.device_rate = {30, 1};
    return 0;
  }
  bool MonitorChoiceApplies() const override { return !paces_itself_; }
  bool PacesItself() const override { return paces_itself_; }
  void Resume() override {}
  ScreenRead Read(CapturedPicture& out, std::string& error) override {
    if (interrupted_.load()) return ScreenRead::kInterrupted;
    const size_t n = reads_.fetch_add(1);
    if (n < script_.size() && script_[n] != ScreenRead::kPicture) {
      error = "read failed: scripted";
      return script_[n];
    }
    // Pictures as fast as the device's 30 a second would give them, in capture time.
    out = {testing::SyntheticPicture(320, 240, static_cast<int>(n)),
           start_ + std::chrono::milliseconds(33) * static_cast<int>(n)};
    return ScreenRead::kPicture;
  }
  bool Reinit(std::string& error) override {
    error = "no such monitor";
    return false;
  }
  void Interrupt() override { interrupted_.store(true); }
  void Close() override {}

  size_t Reads() const { return reads_.load(); }

 private:
  const bool paces_itself_;
  const std::vector<ScreenRead> script_;
  const CapturedPicture::Clock::time_point start_ = CapturedPicture::Clock::now();
  std::atomic<size_t> reads_{0};
  std::atomic<bool> interrupted_{false};
};

// A send queue whose Add waits until the gate opens: the worker hangs in its first packet,
// as a very slow encoder would.
class GatedQueue final : public SendQueue {
 public:
  GatedQueue() : SendQueue(Overflow::kVideo) {}
  void Add(MediaBlock block) override {
    gate_.Pop();
    SendQueue::Add(std::move(block));
  }
  void Open() { gate_.Close(); }

 private:
  BlockingQueue<bool> gate_;  // never pushed: Pop waits until it is closed
};

TEST(ScreenCaptureTest, ASlowEncoderNeverMakesTheBackendWait) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ScreenBackend>()> make;
    std::function<size_t(const ScreenBackend&)> reads;
  } cases[] = {
      {"FFmpeg device",
       [] { return std::make_unique<DeviceScreenBackend>(Lavfi("testsrc2=size=320x240:rate=30")); },
       nullptr},
      {"scripted device", [] { return std::make_unique<ScriptedBackend>(false); },
       [](const ScreenBackend& b) { return static_cast<const ScriptedBackend&>(b).Reads(); }},
      {"scripted stream that paces itself, as the portal's",
       [] { return std::make_unique<ScriptedBackend>(true); },
       [](const ScreenBackend& b) { return static_cast<const ScriptedBackend&>(b).Reads(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatedQueue packets;
    std::unique_ptr<ScreenBackend> backend = c.make();
    const ScreenBackend& seen = *backend;
    ScreenCapture cap(std::move(backend), packets);
    ASSERT_EQ(cap.SetUp(25, 320, 240, 2097152), 0);
    cap.SetOutputRate(25);
    cap.Start();
    cap.SetPaused(false);
    // The worker hangs in its first picture; the capture reads and hands over all the same.
    ASSERT_TRUE(testing::WaitUntil([&] { return cap.PicturesHandedOver() >= 40; }));
    const VideoEncoderWorker* w = cap.EncoderWorker();
    EXPECT_EQ(w->EncodedPictures(), 0u);
    EXPECT_GE(w->ReplacedPictures(), cap.PicturesHandedOver() - 2) << "the newest one waits";
    if (c.reads) {
      EXPECT_GE(c.reads(seen), cap.PicturesHandedOver());
    }
    packets.Open();
    cap.Stop();
  }
}

TEST(ScreenCaptureTest, FailingReadsAreCountedAndWrittenAtMostOnceASecond) {
  const testing::LogLines log;
  SendQueue packets{SendQueue::Overflow::kVideo};
  const std::vector<ScreenRead> script(10, ScreenRead::kError);
  auto backend = std::make_unique<ScriptedBackend>(false, script);
  const ScriptedBackend& seen = *backend;
  ScreenCapture cap(std::move(backend), packets);
  ASSERT_EQ(cap.SetUp(25, 320, 240, 2097152), 0);
  cap.Start();
  cap.SetPaused(false);
  // Ten failures, tried again every 20 ms; then pictures.
  ASSERT_TRUE(testing::WaitUntil([&] { return cap.PicturesRead() >= 5; }));
  cap.Stop();
  EXPECT_GE(seen.Reads(), 15u);
  EXPECT_EQ(cap.Failures().reads.load(), 10u);
  EXPECT_EQ(log.LinesWith("screen capture: warning: read failed: scripted"), 1u)
      << "the same line is not written every 20 ms";
  EXPECT_TRUE(log.Status().empty()) << "a passing read failure is nothing for the teacher";
}

TEST(ScreenCaptureTest, AMonitorThatCannotBeOpenedIsCountedAndSaidInTheStatusLog) {
  const testing::LogLines log;
  SendQueue packets{SendQueue::Overflow::kVideo};
  auto backend =
      std::make_unique<ScriptedBackend>(false, std::vector<ScreenRead>{ScreenRead::kReinit});
  ScreenCapture cap(std::move(backend), packets);
  ASSERT_EQ(cap.SetUp(25, 320, 240, 2097152), 0);
  cap.Start();
  cap.SetPaused(false);
  ASSERT_TRUE(testing::WaitUntil([&] { return cap.PicturesRead() >= 5; }));
  cap.Stop();
  EXPECT_EQ(cap.Failures().reinits.load(), 1u);
  EXPECT_EQ(log.Status(), std::vector<std::string>{"无法采集新选择的显示器，继续采集原来的画面"});
  EXPECT_EQ(log.LinesWith("no such monitor"), 1u);
  EXPECT_GE(cap.PicturesHandedOver(), 1u) << "the old source goes on";
}

TEST(ScreenCaptureTest, SettingsNoticesComeAfterASuccessfulSetUp) {
  SendQueue packets{SendQueue::Overflow::kVideo};
  ScreenCaptureOptions options;
  options.notices = {"[Capture] Screen 的值无法识别，按 auto 选择屏幕来源"};
  ScreenCapture cap(std::make_unique<DeviceScreenBackend>(Lavfi("testsrc2=size=320x240:rate=30")),
                    packets, options);
  EXPECT_TRUE(cap.SetupNotices().empty());
  ASSERT_EQ(cap.SetUp(25, 320, 240, 2097152), 0);
  EXPECT_EQ(cap.SetupNotices(), options.notices);
  EXPECT_TRUE(cap.MonitorChoiceApplies());
}

}  // namespace
}  // namespace kestova
