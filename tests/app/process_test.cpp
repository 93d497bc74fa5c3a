// The real program in a private test host with its own X display (1280x720, so each start
// shows the small-display notice) and no sound server (so the sound set-up fails): single
// instance, the settings file of a fresh copy, the teardown on SIGTERM and SIGINT, and a
// console served while the notices are still on screen.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "tests/support/test_support.h"

namespace kestova {
namespace {

using testing::TempDir;
using testing::WaitUntil;

const QString kTitle = QStringLiteral("Kestova桌面直播");

// Ids of the visible top-level windows whose name contains the title.
QStringList VisibleWindows() {
  QProcess x;
  x.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                      QStringLiteral("--name"), kTitle});
  x.waitForFinished(5000);
  return QString::fromLatin1(x.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// Presses Enter in the first visible window with the title (the notice box's OK).
bool PressEnter() {
  if (!WaitUntil([] { return !VisibleWindows().isEmpty(); }, std::chrono::seconds(30))) {
    return false;
  }
  const QString id = VisibleWindows().front();
  return QProcess::execute(QStringLiteral("xdotool"),
                           {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id,
                            QStringLiteral("key"), QStringLiteral("Return")}) == 0;
}

// kestova-live copied alone into a fresh folder and started there.
class Copy {
 public:
  Copy() {
    exe = dir.File("kestova-live");
    std::filesystem::copy_file(testing::BuiltProgram("kestova-live"), exe);
    process.setWorkingDirectory(QString::fromStdString(dir.Path()));
    // The test itself runs offscreen; the program shows its windows on the host's display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Under the sanitizer build, leaks inside the X11 platform's system libraries are not ours.
    env.insert(QStringLiteral("LSAN_OPTIONS"),
               QStringLiteral("suppressions=" KESTOVA_SOURCE_DIR "/tests/app/lsan.supp"));
    process.setProcessEnvironment(env);
  }
  ~Copy() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
  }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  void Start() {
    process.start(QString::fromStdString(exe), {});
    ASSERT_TRUE(process.waitForStarted(5000));
  }
  bool Running() const { return process.state() == QProcess::Running; }
  void Signal(int sig) { ::kill(static_cast<pid_t>(process.processId()), sig); }
  // What the copy did, for a failure message.
  std::string State() {
    std::string out =
        Running() ? "running" : "ended with code " + std::to_string(process.exitCode());
    const QByteArray err = process.readAllStandardError();
    if (!err.isEmpty()) out += "; stderr: " + err.toStdString();
    return out;
  }
  bool WaitEnd(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return WaitUntil([this] { return !Running(); }, timeout);
  }

  TempDir dir;
  std::string exe;
  QProcess process;
};

TEST(ProgramTest, SecondStartEndsAtOnceAndAKilledCopyDoesNotBlock) {
  if (!testing::InSandbox()) GTEST_SKIP() << "needs the private test host";
  Copy first;
  first.Start();
  ASSERT_TRUE(WaitUntil([] { return VisibleWindows().size() == 2; }, std::chrono::seconds(15)))
      << "the first copy shows its window and its notice";
  QStringList windows = VisibleWindows();
  windows.sort();

  Copy second;
  QElapsedTimer clock;
  clock.start();
  second.Start();
  ASSERT_TRUE(second.WaitEnd(std::chrono::seconds(5)));
  EXPECT_LT(clock.elapsed(), 3000);
  EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process.exitCode(), 0);
  EXPECT_TRUE(second.process.readAll().isEmpty());
  EXPECT_TRUE(second.process.readAllStandardError().isEmpty()) << "no message";
  QStringList after = VisibleWindows();
  after.sort();
  EXPECT_EQ(after, windows) << "no window of its own";
  EXPECT_FALSE(std::filesystem::exists(second.dir.File("onvif.ini")));
  EXPECT_TRUE(first.Running()) << "the running copy is not disturbed";
  EXPECT_TRUE(WaitUntil([&] {
    return testing::ReadFile(first.dir.File("status.log")).find("再次启动时显示本窗口") !=
           std::string::npos;
  })) << "the running copy was asked to show its window";

  first.Signal(SIGKILL);
  ASSERT_TRUE(first.WaitEnd());
  Copy third;
  third.Start();
  EXPECT_TRUE(WaitUntil([] { return !VisibleWindows().isEmpty(); }, std::chrono::seconds(15)))
      << "the start after a crashed copy runs";
  EXPECT_TRUE(third.Running());
}

// Without XDG_RUNTIME_DIR the lock's folder lies in the shared temporary folder, where
// another user may have made it first (and hold the lock in it).
TEST(ProgramTest, ALockFolderOpenToOthersEndsTheStartWithCodeThreeAndSaysWhy) {
  if (!testing::InSandbox()) GTEST_SKIP() << "needs the private test host";
  Copy copy;
  const std::string tmp = copy.dir.Folder("tmp");
  const std::string folder = tmp + "kestova-" + std::to_string(::getuid());
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::all);  // 0777
  QProcessEnvironment env = copy.process.processEnvironment();
  env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(tmp));
  copy.process.setProcessEnvironment(env);
  copy.Start();
  ASSERT_TRUE(copy.WaitEnd(std::chrono::seconds(5))) << copy.State();
  EXPECT_EQ(copy.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(copy.process.exitCode(), 3);
  const std::string err = copy.process.readAllStandardError().toStdString();
  EXPECT_NE(err.find("kestova-live: the single-instance lock's folder " + folder +
                     " has mode 0777, not 0700"),
            std::string::npos)
      << err;
  EXPECT_TRUE(VisibleWindows().isEmpty()) << "no window";
  EXPECT_FALSE(std::filesystem::exists(copy.dir.File("onvif.ini")));
}

TEST(ProgramTest, FreshCopyCreatesItsSettingsAndEndsThroughTheTeardownOnSignals) {
  if (!testing::InSandbox()) GTEST_SKIP() << "needs the private test host";
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    Copy copy;
    copy.Start();
    ASSERT_TRUE(PressEnter()) << "the small-display notice answered; the copy: " << copy.State();
    const std::string ini = copy.dir.File("onvif.ini");
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(ini); }));
    const QString content = QString::fromStdString(testing::ReadFile(ini));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[onvif\\]\nsID=(0|[1-9][0-9]{0,6})\n$"))
                    .match(content)
                    .hasMatch())
        << content.toStdString();
    ASSERT_TRUE(WaitUntil([] { return !VisibleWindows().isEmpty(); })) << "the window shown";

    QElapsedTimer clock;
    clock.start();
    copy.Signal(sig);
    ASSERT_TRUE(copy.WaitEnd());
    EXPECT_EQ(copy.process.exitStatus(), QProcess::NormalExit) << "not killed by the signal";
    EXPECT_EQ(copy.process.exitCode(), 0) << copy.process.readAllStandardError().toStdString();
    EXPECT_GE(clock.elapsed(), 1000) << "the teardown's one-second pause ran";
    EXPECT_TRUE(VisibleWindows().isEmpty());
  }
}

TEST(ProgramTest, ConsolePortHeldElsewhereEndsTheProgramAfterItsBox) {
  if (!testing::InSandbox()) GTEST_SKIP() << "needs the private test host";
  QTcpServer holder;  // the port is fixed, but this host is private
  ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 37021));
  Copy copy;
  copy.Start();
  // The small-display notice would come once the services run; they never do.
  ASSERT_TRUE(WaitUntil([] { return VisibleWindows().size() == 1; })) << "the server's box";
  EXPECT_TRUE(copy.Running()) << "the box waits for its answer";
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(PressEnter());
  ASSERT_TRUE(copy.WaitEnd(std::chrono::seconds(5)));
  EXPECT_LT(clock.elapsed(), 1000) << "at once: no teardown pause";
  EXPECT_EQ(copy.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(copy.process.exitCode(), 1) << copy.process.readAllStandardError().toStdString();
}

// Nobody at the keyboard: with the sound switched on and no sound server, the small-display
// and the sound notices stay on screen while a console records the screen.
TEST(ProgramTest, ConsoleIsServedWhileTheNoticesAreOnScreen) {
  if (!testing::InSandbox()) GTEST_SKIP() << "needs the private test host";
  Copy copy;
  testing::WriteFile(copy.dir.File("onvif.ini"), "[CaptureAudio]\nAudio=1\n");
  copy.Start();
  // The window and its two notices.
  ASSERT_TRUE(WaitUntil([] { return VisibleWindows().size() == 3; })) << copy.State();
  QProcess console;
  console.start(QString::fromStdString(testing::BuiltProgram("kestova-console")),
                {"record", "127.0.0.1", "--seconds", "1", "--out",
                 QString::fromStdString(copy.dir.File("lesson.mkv"))});
  ASSERT_TRUE(console.waitForStarted(5000));
  ASSERT_TRUE(WaitUntil([&] { return console.state() == QProcess::NotRunning; }));
  const QString summary = QString::fromLocal8Bit(console.readAllStandardOutput());
  const auto pictures =
      QRegularExpression(QStringLiteral("video: ([0-9]+) pictures")).match(summary);
  ASSERT_TRUE(pictures.hasMatch())
      << summary.toStdString() << console.readAllStandardError().toStdString();
  std::printf("pictures in the first second of the stream: %s\n",
              pictures.captured(1).toLatin1().constData());
  EXPECT_GT(pictures.captured(1).toInt(), 0) << summary.toStdString();
  EXPECT_EQ(VisibleWindows().size(), 3) << "the notices are still unanswered";
  EXPECT_TRUE(copy.Running());
}

}  // namespace
}  // namespace kestova
