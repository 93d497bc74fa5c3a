// The program's window on a real X server of two monitors' width (tests/support/two_sides.h)
// with the monitor list injected through its desktop, the real screen capture, and
// kestova-console recording the stream: only the chosen monitor's content arrives, at the
// output size, also after the monitors change while running.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "media/picture_converter.h"
#include "tests/app/fake_desktop.h"
#include "tests/app/memo_lines.h"
#include "tests/support/last_picture.h"
#include "tests/support/test_support.h"
#include "tests/support/two_sides.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;
using testing::FakeDesktop;
using testing::kLeftColour;
using testing::kPrimary;
using testing::kRightColour;
using testing::kSecond;

const Monitor kLeftMonitor{"DP-1", kPrimary, true};
const Monitor kRightMonitor{"HDMI-1", kSecond, false};

// The last decoded picture of a recording, counted by colour (within a coding tolerance).
struct Recorded {
  int width = 0;
  int height = 0;
  int64_t left = 0;
  int64_t right = 0;
  int64_t total = 0;
  int64_t bands = 0;        // pixels outside the monitor's fitted rectangle
  int64_t black_bands = 0;  // of those, the black ones
  std::string error;
};

bool Near(const uint8_t* rgb, uint32_t colour) {
  for (int c = 0; c < 3; ++c) {
    const int want = static_cast<int>((colour >> (16 - 8 * c)) & 0xFF);
    if (std::abs(rgb[c] - want) > 24) return false;
  }
  return true;
}

// `fit` is where the monitor's picture lies in the output: a monitor of another shape is
// fitted and padded with black, never stretched.
Recorded LastPicture(const std::string& path, const PictureRect& fit) {
  Recorded r;
  const testing::RgbPicture p = testing::LastPictureRgb(path);
  r.error = p.error;
  r.width = p.width;
  r.height = p.height;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) {
    const int x = static_cast<int>(i / 3) % std::max(p.width, 1);
    const int y = static_cast<int>(i / 3) / std::max(p.width, 1);
    if (x < fit.x || x >= fit.x + fit.width || y < fit.y || y >= fit.y + fit.height) {
      ++r.bands;
      if (Near(&p.rgb[i], 0x000000)) ++r.black_bands;
      continue;
    }
    if (Near(&p.rgb[i], kLeftColour)) ++r.left;
    if (Near(&p.rgb[i], kRightColour)) ++r.right;
    ++r.total;
  }
  return r;
}

class TwoScreensTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::InSandbox() || std::getenv("DISPLAY") == nullptr) return;
    sides_ = new testing::TwoSides;
    drawn_ = sides_->Draw(error_);
  }
  static void TearDownTestSuite() {
    delete sides_;
    sides_ = nullptr;
  }
  void SetUp() override {
    if (!testing::InSandbox() || std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs the private test host of sandbox.sh with its Xvfb";
    }
    ASSERT_TRUE(drawn_) << error_;
    desktop.real_captures = true;
    desktop.monitors = {kLeftMonitor, kRightMonitor};
  }
  void Start(const std::string& monitor_setting) {
    if (!monitor_setting.empty()) {
      const std::string ini = "[Capture]\nMonitor=" + monitor_setting + "\n";
      testing::WriteFile(desktop.settings_path, ini);
      ASSERT_EQ(testing::ReadFile(desktop.settings_path), ini);
    }
    window = std::make_unique<MainWindow>(desktop);
    // No update check or discovery: they are not what this test is about.
    window->findChild<QTimer*>(QStringLiteral("Timer1"))->stop();
    ASSERT_NE(window->Session(), nullptr);
  }
  // Records a few seconds while serving the window's events, and reads the last picture.
  Recorded Record(const std::string& name, const ScreenRect& monitor) {
    const std::string out = dir.File(name);
    QProcess p;
    p.start(QString::fromStdString(testing::BuiltProgram("kestova-console")),
            {"record", "127.0.0.1", "--port", QString::number(window->Session()->ListeningPort()),
             "--seconds", "3", "--out", QString::fromStdString(out)});
    EXPECT_TRUE(p.waitForStarted(5000));
    EXPECT_TRUE(testing::WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return LastPicture(out, FitRect(monitor.width, monitor.height, 1920, 1080));
  }
  QStringList Log() { return testing::MemoLines(window->findChild<QPlainTextEdit*>("Memo1")); }
  bool LogHas(const QString& part) {
    for (const QString& line : Log()) {
      if (line.contains(part)) return true;
    }
    return false;
  }

  testing::TempDir dir;
  FakeDesktop desktop{dir.File("onvif.ini")};
  std::unique_ptr<MainWindow> window;
  static inline testing::TwoSides* sides_ = nullptr;
  static inline bool drawn_ = false;
  static inline std::string error_;
};

// The colour share that says "only this side": the pointer and the coding's edges aside.
void ExpectOnly(const Recorded& r, bool left) {
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.width, 1920);
  EXPECT_EQ(r.height, 1080);
  const int64_t own = left ? r.left : r.right;
  const int64_t other = left ? r.right : r.left;
  EXPECT_GT(own, r.total * 9 / 10);
  EXPECT_LT(other, r.total / 100);
  EXPECT_GE(r.black_bands, r.bands * 99 / 100) << "the pad is black";
}

TEST_F(TwoScreensTest, EachChoiceStreamsOnlyItsMonitorAtTheOutputSize) {
  struct Case {
    const char* setting;
    bool left;
    const char* line;
  };
  for (const Case& c :
       {Case{"", true, "开始采集第1个显示器【DP-1】（主显示器）的画面，分辨率为1920x1080"},
        Case{"HDMI-1", false, "开始采集第2个显示器【HDMI-1】的画面，分辨率为1280x1024"},
        Case{"2", false, "开始采集第2个显示器【HDMI-1】的画面，分辨率为1280x1024"}}) {
    SCOPED_TRACE(c.setting);
    Start(c.setting);
    testing::WaitUntil([&] { return LogHas(QString::fromUtf8(c.line)); }, 10s);
    EXPECT_TRUE(LogHas(QString::fromUtf8(c.line))) << Log().join('\n').toStdString();
    ExpectOnly(Record("lesson.mkv", c.left ? kPrimary : kSecond), c.left);
    window.reset();
  }
}

TEST_F(TwoScreensTest, MonitorsChangingWhileRunningMoveTheCapture) {
  Start("");
  ExpectOnly(Record("before.mkv", kPrimary), true);
  // The left monitor is unplugged: the right one becomes the primary and is captured.
  desktop.monitors = {Monitor{"HDMI-1", kSecond, true}};
  window->OnScreensChanged();
  EXPECT_TRUE(
      LogHas(QStringLiteral("开始采集第1个显示器【HDMI-1】（主显示器）的画面，分辨率为1280x1024")))
      << Log().join('\n').toStdString();
  ExpectOnly(Record("after.mkv", kSecond), false);
  // Back again: the primary (left) again, since the setting is empty.
  desktop.monitors = {kLeftMonitor, kRightMonitor};
  window->OnScreensChanged();
  ExpectOnly(Record("again.mkv", kPrimary), true);
}

}  // namespace
}  // namespace kestova
