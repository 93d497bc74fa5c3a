// The update check against a real HTTPS server (tests/support/update_server.h) on
// 127.0.0.1:8201 with a certificate from a test CA.
// Runs inside the private network namespace of harness/sandbox.sh.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "tests/support/test_support.h"
#include "tests/support/update_server.h"
#include "update/update_check.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

const QString kFailureLine = QStringLiteral("未能与KestovaWEB版本更新平台通信，但不影响本软件使用");
const QString kNotice = QStringLiteral("检测到有新版本上线，正在更新，请稍候...");
constexpr uint16_t kSilentPort = 8202;       // accepts TCP connections, never answers
constexpr uint16_t kUnreachablePort = 8203;  // nothing listens

// Records what the check asks of the main window, in order.
class RecordingUi final : public UpdateUi {
 public:
  struct Progress {
    char kind;  // 'B' begin (value = total), 'W' work (value = count), 'E' end
    qint64 value;
  };
  void ShowStatus(const QString& text) override { lines << text; }
  void SetNotice(const QString& text) override { notices << text; }
  void BeginProgress(qint64 total) override { progress.push_back({'B', total}); }
  void SetProgress(qint64 count) override { progress.push_back({'W', count}); }
  void EndProgress() override { progress.push_back({'E', 0}); }
  QStringList lines;
  QStringList notices;
  std::vector<Progress> progress;
};

QString OpeningLine() {
  return QStringLiteral("当前版本：") + OwnVersionText();
}
const QString kTryingLine = QStringLiteral("尝试检查版本更新...");

using testing::NewerVersion;

class UpdateHttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::InSandbox()) return;
    server_ = new testing::TestUpdateServer;
    ASSERT_TRUE(server_->Start());

    // Listens, so the kernel completes every connection, but nobody ever reads or writes.
    silent_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kSilentPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(silent_fd_, 16), 0);
  }

  static void TearDownTestSuite() {
    if (silent_fd_ >= 0) ::close(silent_fd_);
    delete server_;
  }

  void SetUp() override {
    if (!testing::InSandbox()) GTEST_SKIP() << "needs the private network namespace of sandbox.sh";
    ASSERT_NE(server_, nullptr);
    // Every case starts from an empty server and its own temporary folder.
    server_->Clear();
    tmp_ = std::make_unique<testing::TempDir>();
    ::setenv("TMPDIR", tmp_->Path().c_str(), 1);
    settings_.host = QStringLiteral("127.0.0.1");
    settings_.publicKey = server_->PublicKey();
    settings_.caCertPath = QString::fromStdString(server_->CaCertPath());
  }

  void TearDown() override { ::unsetenv("TMPDIR"); }

  static std::string Served(const std::string& name) { return server_->Served(name); }
  static void Serve(const std::string& name, const std::string& content) {
    server_->Serve(name, content);
  }
  static void Answer(const QString& version, const QString& url) { server_->Answer(version, url); }
  static void Sign(const std::string& name, const std::string& key = "sign.key") {
    server_->Sign(name, key);
  }
  std::string Installer(size_t size = 0) const { return testing::MarkerInstaller(Marker(), size); }
  std::string Marker() const { return tmp_->File("installer-ran"); }
  static QString Url(const std::string& name) { return server_->Url(name); }
  // A newer release whose installer at name is signed with the key the check trusts.
  static void ServeSignedRelease(const std::string& name, const std::string& installer) {
    Serve(name, installer);
    Sign(name);
    Answer(NewerVersion(), Url(name));
  }
  // Installer files the check saved anywhere under the temporary folder.
  std::vector<fs::path> SavedInstallers() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(tmp_->Path())) {
      if (e.path().filename() == "Trelvanix") out.push_back(e.path());
    }
    return out;
  }
  std::string RequestLog() const { return server_->RequestLog(); }

  int Check(RecordingUi& ui) {
    UpdateChecker checker(ui, settings_);
    return checker.CheckNewVersion();
  }
  // Check's result and how long it took, in milliseconds.
  std::pair<int, qint64> TimedCheck(RecordingUi& ui) {
    QElapsedTimer clock;
    clock.start();
    const int result = Check(ui);
    return {result, clock.elapsed()};
  }

  static testing::TestUpdateServer* server_;
  static int silent_fd_;
  std::unique_ptr<testing::TempDir> tmp_;
  UpdateSettings settings_;
};

testing::TestUpdateServer* UpdateHttpsTest::server_ = nullptr;
int UpdateHttpsTest::silent_fd_ = -1;

TEST_F(UpdateHttpsTest, NewerVersionIsDownloadedVerifiedAndStarted) {
  ServeSignedRelease("files/Trelvanix", Installer());
  // Another user's trap at the old fixed path: must be neither followed nor run.
  const std::string victim = tmp_->File("victim");
  testing::WriteFile(victim, "untouched");
  fs::create_symlink(victim, tmp_->File("Trelvanix"));

  RecordingUi ui;
  EXPECT_EQ(Check(ui), -1);
  EXPECT_EQ(ui.lines, (QStringList{OpeningLine(), kTryingLine}));
  EXPECT_EQ(ui.notices, QStringList{kNotice});
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(Marker()); }));

  // The installer ran from a fresh owner-only folder under the temporary folder.
  testing::WaitUntil([&] { return !testing::ReadFile(Marker()).empty(); });
  const fs::path ran(testing::ReadFile(Marker()));
  EXPECT_EQ(ran.filename(), "Trelvanix" + ExecutableSuffix());
  EXPECT_EQ(ran.parent_path().parent_path(), fs::path(tmp_->Path()).parent_path());
  EXPECT_EQ(ran.parent_path().filename().string().rfind("kestova-update.", 0), 0u) << ran;
  struct stat st {};
  ASSERT_EQ(::lstat(ran.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(testing::ReadFile(ran.string()), Installer());
  EXPECT_EQ(testing::ReadFile(victim), "untouched");

  const std::string log = RequestLog();
  EXPECT_NE(log.find("/web/CheckUpdate?SoftwareID=2\tapplication/json\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("/files/Trelvanix.sig\t"), std::string::npos) << log;
  EXPECT_NE(log.find("/files/Trelvanix\t"), std::string::npos) << log;
}

TEST_F(UpdateHttpsTest, NoNewerVersionGivesOnlyTheOpeningLines) {
  Serve("Trelvanix", Installer());
  Sign("Trelvanix");
  QStringList own = OwnVersionText().split('.');
  QStringList lower = own;
  lower.last() = QStringLiteral("x");  // counts as -1
  for (const QString& remote : {OwnVersionText(), lower.join('.')}) {
    Answer(remote, Url("Trelvanix"));
    RecordingUi ui;
    EXPECT_EQ(Check(ui), 0) << remote.toStdString();
    EXPECT_EQ(ui.lines, (QStringList{OpeningLine(), kTryingLine})) << remote.toStdString();
    EXPECT_TRUE(ui.notices.isEmpty());
  }
  EXPECT_EQ(RequestLog().find("Trelvanix"), std::string::npos) << "nothing was downloaded";
  EXPECT_FALSE(fs::exists(Marker()));
}

// A failed check request gives the generic line and then a line with its reason.
TEST_F(UpdateHttpsTest, CommunicationFailuresGiveTheFailureLineAndTheReason) {
  struct Case {
    const char* name;
    uint16_t port;
    bool trustTestCa;
    std::function<void()> prepare;  // on the server, after the usual answer is served
    const char* reason;             // part of the reason line
    bool silent;                    // fails only through the 5 s silence time-out
  };
  const auto none = [] {};
  const Case cases[] = {
      {"nobody listens", kUnreachablePort, true, none, "Connection refused", false},
      {"accepts but never answers", kSilentPort, true, none, "5 秒没有传来数据", true},
      {"takes the request but never answers", 8201, true, [] { Serve("web/CheckUpdate.hang", ""); },
       "5 秒没有传来数据", true},
      {"certificate of an unknown CA", 8201, false, none, "SSL", false},
      {"no such page", 8201, true, [] { fs::remove(Served("web/CheckUpdate")); }, "Not Found",
       false},
      {"redirected to http", 8201, true,
       [] { Serve("web/CheckUpdate.redirect", "http://127.0.0.1:8201/web/CheckUpdate"); },
       "不安全的地址 http://127.0.0.1:8201/web/CheckUpdate", false},
      {"over-size answer", 8201, true,
       [] {
         Serve("web/CheckUpdate",
               "{\"version\": \"9.9.9.9\", \"url\": \"" + std::string((1 << 20) + 1, 'u') + "\"}");
       },
       "数据超过 1048576 字节", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Clear();
    Answer(NewerVersion(), Url("Trelvanix"));
    c.prepare();
    settings_.port = c.port;
    settings_.caCertPath =
        c.trustTestCa ? QString::fromStdString(server_->CaCertPath()) : QString();

    RecordingUi ui;
    const auto [result, ms] = TimedCheck(ui);
    EXPECT_EQ(result, -2);
    const std::string shown = ui.lines.join('\n').toStdString();
    ASSERT_EQ(ui.lines.size(), 4) << shown;
    EXPECT_EQ(ui.lines.mid(0, 3), (QStringList{OpeningLine(), kTryingLine, kFailureLine})) << shown;
    EXPECT_TRUE(ui.lines[3].startsWith(QStringLiteral("原因："))) << shown;
    EXPECT_TRUE(ui.lines[3].contains(QString::fromUtf8(c.reason))) << shown;
    EXPECT_TRUE(ui.notices.isEmpty());
    if (!ui.progress.empty()) {
      EXPECT_EQ(ui.progress.back().kind, 'E') << "the bar stays busy";
    }
    if (c.silent) {
      EXPECT_GE(ms, 4500) << "gave up before the 5 s silence time-out";
    }
  }
  EXPECT_FALSE(fs::exists(Marker()));
}

// The size the server announces and one byte a second: no silence, yet the check's answer
// must end by its overall deadline, so that the start-up can go on.
TEST_F(UpdateHttpsTest, TricklingAnswerEndsByTheCheckDeadline) {
  Answer(NewerVersion(), Url("Trelvanix"));
  Serve("web/CheckUpdate.trickle", "100058");
  ASSERT_EQ(settings_.deadlines.answer, std::chrono::seconds(10)) << "the program's deadline";
  RecordingUi ui;
  const auto [result, ms] = TimedCheck(ui);
  EXPECT_EQ(result, -2);
  const std::string shown = ui.lines.join('\n').toStdString();
  ASSERT_EQ(ui.lines.size(), 4) << shown;
  EXPECT_EQ(ui.lines[2], kFailureLine);
  EXPECT_TRUE(ui.lines[3].contains(QStringLiteral("10 秒内传完"))) << shown;
  EXPECT_GE(ms, 9500);
  EXPECT_LE(ms, 10000 + 20000) << "the deadline did not end the check";
  // The bar showed the announced size while the bytes came in.
  ASSERT_FALSE(ui.progress.empty());
  EXPECT_EQ(ui.progress.front().kind, 'B');
  EXPECT_EQ(ui.progress.front().value, 100058);
  EXPECT_EQ(ui.progress.back().kind, 'E');
}

// The installer may take longer than the check's answer, in proportion to its size, but not
// for ever: here 2 s plus 100058 bytes at the slowest accepted 32 KiB/s, about 5 s.
TEST_F(UpdateHttpsTest, TricklingInstallerEndsByItsOwnDeadline) {
  ServeSignedRelease("Trelvanix", Installer());
  Serve("Trelvanix.trickle", "100058");
  settings_.deadlines.installerBase = std::chrono::seconds(2);
  settings_.deadlines.installerSlowestBytesPerSecond = 32 * 1024;
  RecordingUi ui;
  const auto [result, ms] = TimedCheck(ui);
  EXPECT_EQ(result, 0);
  const std::string shown = ui.lines.join('\n').toStdString();
  ASSERT_EQ(ui.lines.size(), 3) << shown;
  EXPECT_TRUE(ui.lines[2].contains(QStringLiteral("无法下载安装程序"))) << shown;
  EXPECT_TRUE(ui.lines[2].contains(QStringLiteral("秒内传完"))) << shown;
  EXPECT_GE(ms, 4500) << "the size did not lengthen the deadline";
  EXPECT_LE(ms, 5000 + 20000) << "the deadline did not end the download";
  EXPECT_EQ(ui.notices.last(), QString());
  EXPECT_TRUE(SavedInstallers().empty());
}

TEST_F(UpdateHttpsTest, InstallerThatCannotBeTrustedIsNotStarted) {
  struct Case {
    const char* name;
    const char* reason;  // part of the status line that says why
    std::function<void()> prepare;
  };
  const auto signedInstaller = [this] { ServeSignedRelease("Trelvanix", Installer()); };
  const Case cases[] = {
      {"signed with another key", "签名校验失败",
       [this] {
         Serve("Trelvanix", Installer());
         Sign("Trelvanix", "other.key");
         Answer(NewerVersion(), Url("Trelvanix"));
       }},
      {"changed after signing", "签名校验失败",
       [&] {
         signedInstaller();
         Serve("Trelvanix", Installer() + "rm -rf \"$HOME\"\n");
       }},
      {"no signature", "Trelvanix.sig",
       [this] {
         Serve("Trelvanix", Installer());
         Answer(NewerVersion(), Url("Trelvanix"));
       }},
      {"signature of the wrong length", "64 字节",
       [&] {
         signedInstaller();
         Serve("Trelvanix.sig", testing::ReadFile(Served("Trelvanix.sig")).substr(0, 63));
       }},
      {"http address", "https",
       [&] {
         signedInstaller();
         Answer(NewerVersion(), QStringLiteral("http://127.0.0.1:8201/Trelvanix"));
       }},
      {"redirected to http", "不安全的地址",
       [&] {
         signedInstaller();
         Serve("r/Trelvanix.sig", testing::ReadFile(Served("Trelvanix.sig")));
         Serve("r/Trelvanix.redirect", "http://127.0.0.1:8201/Trelvanix");
         Answer(NewerVersion(), Url("r/Trelvanix"));
       }},
      {"installer missing on the server", "无法下载安装程序",
       [&] {
         signedInstaller();
         fs::remove(Served("Trelvanix"));
       }},
      {"installer file cannot be created", "无法保存安装程序",
       [&] {
         signedInstaller();
         // A file where the temporary folder should be: nothing can be created in it.
         testing::WriteFile(tmp_->File("not-a-folder"), "");
         ::setenv("TMPDIR", tmp_->File("not-a-folder").c_str(), 1);
       }},
      {"no public key", "PublicKey",
       [&] {
         signedInstaller();
         settings_.publicKey.clear();
       }},
      {"malformed public key", "PublicKey",
       [&] {
         signedInstaller();
         settings_.publicKey.clear();
         settings_.publicKeyMalformed = true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Clear();
    settings_.publicKey = server_->PublicKey();
    settings_.publicKeyMalformed = false;
    ::setenv("TMPDIR", tmp_->Path().c_str(), 1);
    c.prepare();

    RecordingUi ui;
    EXPECT_EQ(Check(ui), 0);
    ASSERT_EQ(ui.lines.size(), 3) << ui.lines.join('\n').toStdString();
    EXPECT_TRUE(ui.lines[2].contains(QString::fromUtf8(c.reason))) << ui.lines[2].toStdString();
    EXPECT_TRUE(SavedInstallers().empty()) << "an unverified installer was saved";
    // A "please wait" notice shown for the download does not stay after the refusal.
    if (!ui.notices.isEmpty()) {
      EXPECT_EQ(ui.notices.last(), QString());
    }
  }
  EXPECT_FALSE(fs::exists(Marker()));
}

TEST_F(UpdateHttpsTest, MalformedAnswersAreReportedAndStartUpGoesOn) {
  Serve("Trelvanix", Installer());
  Sign("Trelvanix");
  const QString url = Url("Trelvanix");
  struct Case {
    QString body;
    const char* reason;
  };
  const Case cases[] = {
      {QStringLiteral("not json"), "JSON"},
      {QString(), "JSON"},
      {QStringLiteral("[\"%1\", \"%2\"]").arg(NewerVersion(), url), "JSON"},
      {QStringLiteral("{\"version\": 3, \"url\": \"%1\"}").arg(url), "\"version\""},
      {QStringLiteral("{\"version\": \"%1\"}").arg(NewerVersion()), "\"url\""},
      {QStringLiteral("{\"version\": \"%1\", \"url\": null}").arg(NewerVersion()), "\"url\""},
      {QStringLiteral("{\"version\": \"2.4.2\", \"url\": \"%1\"}").arg(url),
       "（两者的段数不同），未检查更新"},
      {QStringLiteral("{\"version\": \"%1\", \"url\": \"not an address\"}").arg(NewerVersion()),
       "https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    Serve("web/CheckUpdate", c.body.toStdString());
    RecordingUi ui;
    EXPECT_EQ(Check(ui), 0);
    ASSERT_EQ(ui.lines.size(), 3);
    EXPECT_NE(ui.lines[2], kFailureLine);
    EXPECT_TRUE(ui.lines[2].contains(QString::fromUtf8(c.reason))) << ui.lines[2].toStdString();
  }
  EXPECT_TRUE(SavedInstallers().empty());
}

TEST_F(UpdateHttpsTest, ProgressFollowsTheDownload) {
  constexpr qint64 kSize = 1 << 20;
  ServeSignedRelease("Trelvanix", Installer(kSize));

  RecordingUi ui;
  EXPECT_EQ(Check(ui), -1);
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(Marker()); }));

  // The installer's own run of progress calls: begin with its size, counts that only
  // grow up to that size, then end.
  const auto& p = ui.progress;
  size_t begin = p.size();
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i].kind == 'B' && p[i].value == kSize) begin = i;
  }
  ASSERT_LT(begin, p.size()) << "no work-begin with the installer's size";
  qint64 last = 0;
  size_t works = 0;
  size_t i = begin + 1;
  for (; i < p.size() && p[i].kind == 'W'; ++i, ++works) {
    EXPECT_GE(p[i].value, last);
    EXPECT_LE(p[i].value, kSize);
    last = p[i].value;
  }
  EXPECT_EQ(last, kSize);
  EXPECT_GE(works, 3u) << "the bar should move during the download";
  ASSERT_LT(i, p.size());
  EXPECT_EQ(p[i].kind, 'E');
  // The check request and the signature had their own begin and end too.
  EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const auto& x) { return x.kind == 'B'; }), 3);
  EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const auto& x) { return x.kind == 'E'; }), 3);
}

TEST_F(UpdateHttpsTest, AbortEndsAWaitingCheckAndTheWindowKeepsWorking) {
  struct Case {
    const char* name;
    const char* page;  // served under web/CheckUpdate
    bool begun;        // the bar was begun before the abort
  };
  const Case cases[] = {{"never answers", "web/CheckUpdate.hang", false},
                        {"trickles its answer", "web/CheckUpdate.trickle", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Clear();
    Answer(NewerVersion(), Url("Trelvanix"));
    Serve(c.page, c.begun ? "100058" : "");
    RecordingUi ui;
    UpdateChecker checker(ui, settings_);
    // The window's own events go on during the wait: a ticker closes the "window" on its
    // fifth tick (once the bar is begun, where it is). Were they not served, the check would
    // end only at a time-out.
    int ticks = 0;
    bool aborted = false;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      if (++ticks >= 5 && !aborted && (!c.begun || !ui.progress.empty())) {
        aborted = true;
        checker.Abort();
      }
    });
    ticker.start(20);
    EXPECT_EQ(checker.CheckNewVersion(), 0);
    EXPECT_TRUE(aborted) << "the check ended before the abort";
    // Nothing more is reported to a closing window, not even the failure line; a bar that
    // was begun is ended, so it does not stay busy.
    EXPECT_EQ(ui.lines, (QStringList{OpeningLine(), kTryingLine}));
    EXPECT_EQ(ui.progress.empty(), !c.begun);
    if (!ui.progress.empty()) {
      EXPECT_EQ(ui.progress.back().kind, 'E');
    }
  }
}

TEST_F(UpdateHttpsTest, DestroyingTheCheckerDuringACheckIsSafe) {
  Serve("web/CheckUpdate.hang", "");
  RecordingUi ui;
  auto checker = std::make_unique<UpdateChecker>(ui, settings_);
  UpdateChecker* running = checker.get();
  QTimer::singleShot(300, [&] { checker.reset(); });
  EXPECT_EQ(running->CheckNewVersion(), 0);
  EXPECT_EQ(checker, nullptr);
  EXPECT_EQ(ui.lines, (QStringList{OpeningLine(), kTryingLine}));
}

}  // namespace
}  // namespace kestova
