// The built program on the Wayland test host, ended by SIGTERM or SIGINT while its start-up
// waits for a question: the resolution question, or the desktop's screen-sharing question
// (the portal's chooser held open). The start-up goes no further, the portal's question is
// withdrawn, no restore token is written and the program ends at once with 0.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/test_support.h"
#include "tests/wayland/compositor.h"
#include "tests/wayland/wayland_host.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;
using testing::ChooserCalls;
using testing::CompositorShows;
using testing::Env;
using testing::ProgramEnvironment;
using testing::TitleMatch;
using testing::WaitUntil;

// True when the compositor shows a window whose title begins with this one (Qt adds the
// program's name).
int ChooserAnswers() {
  std::ifstream log(Env("KESTOVA_WAYLAND_CHOOSER_DONE"));
  int n = 0;
  for (std::string line; std::getline(log, line);) ++n;
  return n;
}

TEST(WaylandProgram, SignalDuringAStartUpQuestionEndsAtOnce) {
  if (Env("KESTOVA_WAYLAND_CHOOSER_LOG").empty()) {
    GTEST_SKIP() << "needs the Wayland test host (tests/harness/wayland_host.sh)";
  }
  struct Case {
    const char* name;
    int signal;
    bool portal;  // else the resolution question
  };
  const Case cases[] = {
      {"SIGTERM, resolution question", SIGTERM, false},
      {"SIGINT, resolution question", SIGINT, false},
      {"SIGTERM, screen-sharing question", SIGTERM, true},
      {"SIGINT, screen-sharing question", SIGINT, true},
  };
  const std::string slow = Env("KESTOVA_WAYLAND_SLOW");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string exe = dir.File("kestova-live");
    std::filesystem::copy_file(testing::BuiltProgram("kestova-live"), exe);
    const std::string ini = dir.File("onvif.ini");
    // 1080p set: no resolution question, straight to the desktop's.
    std::ofstream(ini) << (c.portal ? "[Capture]\nResolution=1080p\n" : "");
    std::ofstream(slow).flush();
    const int chooser_calls = ChooserCalls();

    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment());
    program.start(QString::fromStdString(exe), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    const bool asked = c.portal ? WaitUntil([&] { return ChooserCalls() > chooser_calls; }, 30s)
                                : WaitUntil(
                                      [] {
                                        return CompositorShows(QStringLiteral("选择视频分辨率"),
                                                               TitleMatch::kStart);
                                      },
                                      30s);
    if (!asked) {
      program.kill();
      program.waitForFinished(5000);
    }
    ASSERT_TRUE(asked) << "the question did not come; the program said: "
                       << program.readAllStandardError().toStdString();

    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(program.processId()), c.signal);
    const bool ended = WaitUntil([&] { return program.state() == QProcess::NotRunning; }, 10s);
    const qint64 ms = clock.elapsed();
    std::remove(slow.c_str());
    // The portal serves one question at a time: the next case waits for the chooser's end.
    EXPECT_TRUE(WaitUntil([] { return ChooserAnswers() == ChooserCalls(); }, 10s));
    ASSERT_TRUE(ended) << "still running 10 s after the signal";
    std::printf("%s: ended %lld ms after the signal\n", c.name, static_cast<long long>(ms));
    // About 30 ms (400 ms in the sanitizer build); the fault this catches took the chooser's
    // whole answer time. The bound leaves room for a busy machine.
    EXPECT_LT(ms, 5000 * testing::TimeScale());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_EQ(ChooserCalls(), chooser_calls + (c.portal ? 1 : 0))
        << "no screen sharing asked for after the signal";
    EXPECT_EQ(testing::ReadFile(ini).find("RestoreToken"), std::string::npos);
  }
}

}  // namespace
}  // namespace kestova
