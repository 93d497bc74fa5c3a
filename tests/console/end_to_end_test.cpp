// The whole stream: the link with the real screen and sound capture inside a private test
// host (own Xvfb, own PulseAudio with a null sink), recorded by kestova-console, read back
// by ffprobe.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <memory>
#include <string>

#include "app/live_session.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

using testing::BuiltProgram;
using testing::TempDir;
using testing::WaitUntil;
using namespace std::chrono_literals;

std::string RunProgram(const QString& program, const QStringList& args, int* exit_code,
                       bool serve_events) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(5000)) return "cannot start " + program.toStdString();
  // The link's server lives on this thread: keep it served while the tool runs.
  if (serve_events) WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 60s);
  p.waitForFinished(60000);
  *exit_code = p.exitCode();
  return p.readAllStandardOutput().toStdString() + p.readAllStandardError().toStdString();
}

TEST(EndToEnd, RecordedStreamIsH264AndAac) {
  if (!testing::InSandbox()) GTEST_SKIP() << "needs the private test host of sandbox.sh";
  std::vector<std::string> status;
  auto link = std::make_unique<LiveSession>(MakeDeviceSourceFactory(),
                                            [&](const std::string& s) { status.push_back(s); });
  link->SetStationID("7654321");
  ASSERT_EQ(link->SetUp(30, 1280, 720, 2097152), 0) << "screen or sound capture failed";
  link->SetOutputRate(25);
  link->Start();
  link->SetSoundEnabled(true);

  TempDir dir;
  const std::string out = dir.File("lesson.mkv");
  int code = -1;
  const std::string log = RunProgram(
      QString::fromStdString(BuiltProgram("kestova-console")),
      {"record", "127.0.0.1", "--seconds", "4", "--out", QString::fromStdString(out)}, &code, true);
  std::printf("%s", log.c_str());
  EXPECT_EQ(code, 0) << log;
  EXPECT_NE(log.find("framing errors: 0"), std::string::npos);

  const std::string probe =
      RunProgram("ffprobe",
                 {"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                  "csv=p=0", QString::fromStdString(out)},
                 &code, false);
  EXPECT_EQ(code, 0);
  EXPECT_NE(probe.find("h264,1280,720"), std::string::npos) << probe;
  EXPECT_NE(probe.find("aac"), std::string::npos) << probe;
  link.reset();
}

}  // namespace
}  // namespace kestova
