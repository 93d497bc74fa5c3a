// The program's window on the Wayland test host (harness/wayland_host.sh), with the screen
// source chosen as the program chooses it: the ScreenCast portal. kestova-console records
// the stream; the recording is checked for size, rate and key frames (kestova-check-recording)
// and compared with a screenshot of the compositor.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QProcess>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "platform/ini.h"
#include "tests/app/fake_desktop.h"
#include "tests/app/memo_lines.h"
#include "tests/support/last_picture.h"
#include "tests/support/test_support.h"
#include "tests/wayland/wayland_host.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;
using testing::FakeDesktop;

using testing::ChooserCalls;
using testing::Env;

// Serves the window's events while the program runs; its output and exit code.
int RunTool(const std::string& program, const QStringList& args, std::string& output) {
  QProcess p;
  p.start(QString::fromStdString(program), args);
  if (!p.waitForStarted(5000)) return -1;
  testing::WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 120s);
  output = p.readAllStandardOutput().toStdString() + p.readAllStandardError().toStdString();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

double Psnr(const testing::RgbPicture& a, const testing::RgbPicture& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = double(a.rgb[i]) - double(b.rgb[i]);
    sum += d * d;
  }
  const double mse = sum / double(a.rgb.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class LivePortal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("KESTOVA_WAYLAND_CHOOSER_LOG").empty()) {
      GTEST_SKIP() << "needs the Wayland test host (tests/harness/wayland_host.sh)";
    }
    desktop.session_screen = true;
    // 720p: the software compositor shares the machine's cores with the encoder.
    desktop.choose_1080p = false;
    // Sound on: the pulse input answered by pipewire-pulse, as on a PipeWire-only desktop.
    std::ofstream(desktop.settings_path) << "[CaptureAudio]\nAudio=1\n";
  }
  void TearDown() override { std::remove(Env("KESTOVA_WAYLAND_STILL").c_str()); }
  void Start() {
    window = std::make_unique<MainWindow>(desktop);
    window->findChild<QTimer*>(QStringLiteral("Timer1"))->stop();
    ASSERT_NE(window->Session(), nullptr) << "the start-up failed";
  }
  // Records `seconds` and checks the recording at 1280x720, 25 pictures a second. Of a 6 s
  // recording pipewire-pulse's monitor gives 4.99 to 5.7 s of sound (its first second after a
  // console's start comes late), so 4.5 s is asked, not the default 5.
  void RecordAndCheck(const std::string& name, int seconds) {
    const std::string mkv = dir.File(name + ".mkv");
    std::string out;
    EXPECT_EQ(RunTool(testing::BuiltProgram("kestova-console"),
                      {"record", "127.0.0.1", "--port",
                       QString::number(window->Session()->ListeningPort()), "--seconds",
                       QString::number(seconds), "--out", QString::fromStdString(mkv)},
                      out),
              0)
        << out;
    EXPECT_EQ(RunTool(testing::BuiltProgram("kestova-check-recording"),
                      {"--mkv", QString::fromStdString(mkv), "--width", "1280", "--height", "720",
                       "--fps", "25", "--min-sound", "4.5"},
                      out),
              0)
        << out;
    std::printf("%s", out.c_str());
  }

  testing::TempDir dir;
  FakeDesktop desktop{dir.File("onvif.ini")};
  std::unique_ptr<MainWindow> window;
};

TEST_F(LivePortal, StreamsTheScreenKeepsTheTokenAndHoldsTheRateOnAStillScreen) {
  const int asked_before = ChooserCalls();
  Start();
  EXPECT_EQ(ChooserCalls(), asked_before + 1) << "the first start asks for the monitor";
  const std::string token = ini::ReadString(desktop.settings_path, "Capture", "RestoreToken", "");
  EXPECT_FALSE(token.empty()) << "the portal's token is kept in the settings file";
  RecordAndCheck("moving", 6);

  // A still screen: the compositor sends nothing, the stream keeps its rate.
  { std::ofstream(Env("KESTOVA_WAYLAND_STILL")); }
  testing::WaitUntil([] { return false; }, 500ms);  // the last change reaches the stream
  RecordAndCheck("still", 6);
  const std::string shot = dir.File("screen.ppm");
  std::string out;
  ASSERT_EQ(RunTool("grim", {"-t", "ppm", "-o", "HEADLESS-1", QString::fromStdString(shot)}, out),
            0)
      << out;
  const testing::RgbPicture recorded = testing::LastPictureRgb(dir.File("still.mkv"));
  const testing::RgbPicture screen = testing::LastPictureRgb(shot, 1280, 720);
  ASSERT_EQ(recorded.error, "");
  ASSERT_EQ(screen.error, "");
  EXPECT_GT(Psnr(recorded, screen), 28.0) << "the pictures show the screen";
  window.reset();
  std::remove(Env("KESTOVA_WAYLAND_STILL").c_str());

  // The next start goes straight through with the stored token.
  const int asked = ChooserCalls();
  Start();
  EXPECT_EQ(ChooserCalls(), asked) << "a start with the stored token does not ask";
  RecordAndCheck("again", 6);
}

// The id of the portal's screen-cast node on the PipeWire graph; 0 when none.
int ScreenCastNode() {
  std::string out;
  if (RunTool("pw-dump", {}, out) != 0) return 0;
  // pw-dump lists objects as JSON; the screen cast is the one Video/Source node.
  const size_t at = out.find("\"media.class\": \"Video/Source\"");
  if (at == std::string::npos) return 0;
  const size_t id = out.rfind("\"id\": ", at);
  return id == std::string::npos ? 0 : std::atoi(out.c_str() + id + 6);
}

TEST_F(LivePortal, StreamThatEndsWhileRunningIsReopenedWithTheToken) {
  Start();
  RecordAndCheck("before", 6);
  const int node = ScreenCastNode();
  ASSERT_NE(node, 0) << "no screen-cast node on the PipeWire graph";
  const int asked = ChooserCalls();
  std::string out;
  ASSERT_EQ(RunTool("pw-cli", {"destroy", QString::number(node)}, out), 0) << out;
  auto reopened = [&] {
    const QStringList log =
        testing::MemoLines(window->findChild<QPlainTextEdit*>(QStringLiteral("Memo1")));
    return log.join('\n').contains(QStringLiteral("已重新打开屏幕共享的画面"));
  };
  EXPECT_TRUE(testing::WaitUntil(reopened, 60s))
      << testing::MemoLines(window->findChild<QPlainTextEdit*>(QStringLiteral("Memo1")))
             .join('\n')
             .toStdString();
  EXPECT_EQ(ChooserCalls(), asked) << "the reopen goes through with the token";
  RecordAndCheck("after", 6);
}

TEST_F(LivePortal, DeclinedSharingEndsTheStartLikeAScreenThatCannotStart) {
  const std::string decline = Env("KESTOVA_WAYLAND_DECLINE");
  { std::ofstream(decline.c_str()); }
  // No token: the desktop asks, the chooser picks nothing.
  window = std::make_unique<MainWindow>(desktop);
  std::remove(decline.c_str());
  ASSERT_TRUE(desktop.ended_with.has_value());
  EXPECT_EQ(*desktop.ended_with, kExitSetUpFailed);
  ASSERT_FALSE(desktop.messages.empty());
  EXPECT_EQ(desktop.messages.back().text,
            QStringLiteral("初始化系统【视频服务】出错，软件将退出。"));
  EXPECT_EQ(desktop.messages.back().icon, QMessageBox::Critical);
  desktop.half_built.reset();
}

}  // namespace
}  // namespace kestova
