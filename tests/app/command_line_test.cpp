#include "app/command_line.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>

#include <sstream>
#include <vector>

#include "platform/system.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

TEST(CommandLineTest, VersionAndHelpEndTheProgramAndAnythingElseIsAUsageError) {
  struct Case {
    std::vector<const char*> args;
    std::optional<int> exit_code;
    std::string out_starts;  // what the standard output begins with ("" for nothing)
    bool usage_on_err;
    bool minimized = false;
  };
  const std::string version = "kestova-live " + OwnVersion() + "\n";
  const Case cases[] = {
      {{}, std::nullopt, "", false},
      {{"--minimized"}, std::nullopt, "", false, true},
      {{"--minimized", "--version"}, kExitUsage, "", true},
      {{"--minimised"}, kExitUsage, "", true},
      {{"--version"}, 0, version, false},
      {{"--help"}, 0, "Usage: kestova-live", false},
      {{"-h"}, 0, "Usage: kestova-live", false},
      {{"--verbose"}, kExitUsage, "", true},
      {{"-version"}, kExitUsage, "", true},
      {{"lesson.mkv"}, kExitUsage, "", true},
      {{"--version", "--help"}, kExitUsage, "", true},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"kestova-live"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    std::ostringstream out, err;
    StartOptions options;
    EXPECT_EQ(HandleCommandLine(static_cast<int>(argv.size()), argv.data(), out, err, &options),
              c.exit_code);
    EXPECT_EQ(options.minimized, c.minimized);
    EXPECT_EQ(out.str().substr(0, c.out_starts.size()), c.out_starts);
    if (c.out_starts.empty()) {
      EXPECT_EQ(out.str(), "");
    }
    EXPECT_EQ(err.str().find("Usage: kestova-live") != std::string::npos, c.usage_on_err)
        << err.str();
  }
}

// The built program, with no display and no offscreen platform to fall back on: had it
// started the window toolkit, it would fail.
TEST(CommandLineTest, TheProgramAnswersWithoutADisplay) {
  struct Case {
    const char* arg;
    int exit_code;
    QByteArray out_starts;
  };
  const Case cases[] = {
      {"--version", 0, QByteArray::fromStdString("kestova-live " + OwnVersion() + "\n")},
      {"--help", 0, "Usage: kestova-live"},
      {"--nonsense", kExitUsage, ""},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      env.remove(QString::fromLatin1(name));
    }
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(dir.Path()));
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString(testing::BuiltProgram("kestova-live")),
            {QString::fromLatin1(c.arg)});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), c.exit_code);
    // Windows' text-mode streams end lines with CR LF.
    const QByteArray out = p.readAllStandardOutput().replace("\r\n", "\n");
    EXPECT_TRUE(out.startsWith(c.out_starts)) << out.toStdString();
    if (c.exit_code == kExitUsage) {
      EXPECT_TRUE(out.isEmpty());
      EXPECT_TRUE(p.readAllStandardError().contains("Usage: kestova-live"));
    }
  }
}

}  // namespace
}  // namespace kestova
