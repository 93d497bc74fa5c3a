// The start-up timer in a private test host whose LAN card has two addresses: address lines,
// discovery, the ready line, then the update check; a discovery port held by another socket;
// an update that hands over to its installer; a close during the update check; an installer
// that trickles; addresses that change while running.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "console/command_protocol.h"
#include "console/console_link.h"
#include "tests/app/fake_desktop.h"
#include "tests/app/memo_lines.h"
#include "tests/console/test_console.h"
#include "tests/support/test_support.h"
#include "tests/support/update_server.h"

namespace kestova {
namespace {

// The status log's texts without their number and time.
QStringList Texts(const MainWindow& w) {
  QStringList texts;
  for (const QString& line :
       testing::MemoLines(w.findChild<QPlainTextEdit*>(QStringLiteral("Memo1")))) {
    const qsizetype cut = line.indexOf(QStringLiteral(" ---"));
    texts << (cut < 0 ? line : line.mid(cut + 4));
  }
  return texts;
}

const QString kReady = QStringLiteral("已准备好为Kestova录课导播台服务");

// A UDP socket on the discovery port of any address, with no option set, as another program
// would hold it. -1 when the port could not be taken.
int BindDiscoveryPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(37020);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// A console on this host that probes the discovery group until it hears a reply.
class Prober {
 public:
  Prober() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Prober() {
    if (fd_ >= 0) ::close(fd_);
  }
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

  // Sends the probe once and takes a reply that is there; the reply's bytes, or nothing.
  std::optional<std::string> ProbeOnce(const std::string& probe) {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(37020);
    ::inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
    ::sendto(fd_, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

 private:
  int fd_;
};

// Runs `ip <args>` in the test host; false when it fails.
bool Ip(const std::string& args) {
  return std::system(("ip " + args).c_str()) == 0;
}

class StartUpTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::InSandbox()) GTEST_SKIP() << "opens the discovery socket: private host only";
    desktop.use_system_addresses = true;
  }
  testing::TempDir dir;
  testing::FakeDesktop desktop{dir.File("onvif.ini")};
};

TEST_F(StartUpTimerTest, WritesAddressesAndTheReadyLineBeforeTheUpdateCheck) {
  MainWindow w(desktop);
  w.show();
  const QString ready = QStringLiteral("已准备好为Kestova录课导播台服务");
  const QString trying = QStringLiteral("尝试检查版本更新...");
  ASSERT_TRUE(
      testing::WaitUntil([&] { return Texts(w).contains(trying); }, std::chrono::seconds(20)));
  const QStringList texts = Texts(w);
  EXPECT_EQ(texts.front(), QStringLiteral("在实际使用时，请最小化本软件，以免遮挡屏幕"));
  const QString list = QStringLiteral("[192.168.1.20],[10.0.0.5]");
  const qsizetype addresses_at = texts.indexOf(QStringLiteral("直播地址：") + list);
  ASSERT_GE(addresses_at, 0) << texts.join(u'\n').toStdString();
  EXPECT_EQ(texts.indexOf(ready), addresses_at + 1);
  EXPECT_GT(texts.indexOf(trying), texts.indexOf(ready)) << "the check comes after discovery";
  const QString info = w.findChild<QLabel*>(QStringLiteral("lab_info"))->text();
  EXPECT_TRUE(info.startsWith(QStringLiteral("启动时间："))) << info.toStdString();
  EXPECT_TRUE(info.endsWith(QStringLiteral("  本机地址：") + list)) << info.toStdString();
  EXPECT_FALSE(w.findChild<QTimer*>(QStringLiteral("Timer1"))->isActive()) << "runs once";
  EXPECT_EQ(texts.count(ready), 1);
}

TEST_F(StartUpTimerTest, DiscoveryPortHeldElsewhereIsReportedAndTheConsoleLinkStillServes) {
  const int holder = BindDiscoveryPort();
  ASSERT_GE(holder, 0) << "the discovery port is free in the private host";
  MainWindow w(desktop);
  w.show();
  ASSERT_TRUE(
      testing::WaitUntil([&] { return Texts(w).contains(kReady); }, std::chrono::seconds(20)));
  const QStringList texts = Texts(w);
  const QString bind_error = QStringLiteral("组播地址绑定失败，本软件将无法被导播台发现");
  const qsizetype ready_at = texts.indexOf(kReady);
  ASSERT_GE(ready_at, 1);
  EXPECT_EQ(texts[ready_at - 1], bind_error) << texts.join(u'\n').toStdString();
  EXPECT_EQ(texts.count(bind_error), 1);
  EXPECT_FALSE(texts.contains(QStringLiteral("无法进行UDP组播，本软件将无法被导播台发现")))
      << "the set-up stops at the first failed step";
  EXPECT_EQ(w.findChild<QPlainTextEdit*>(QStringLiteral("Memo2"))->toPlainText(),
            QStringLiteral("严重错误： ") + bind_error + QStringLiteral(" 请重启本软件"));
  EXPECT_TRUE(desktop.messages.empty()) << "a failed bind shows no box";

  // A console that knows the address connects and is answered.
  ASSERT_NE(w.Session(), nullptr);
  testing::TestConsole console(w.Session()->ListeningPort());
  console.Send(BuildCommand(kCmdEcho, testing::Bytes(4, 0)));
  ASSERT_TRUE(console.WaitMessages(1));
  EXPECT_EQ(testing::CodeOf(console.messages.front()), kReplyEcho);
  ::close(holder);
}

TEST_F(StartUpTimerTest, UpdateHandedToItsInstallerEndsTheProgramAndItsDiscovery) {
  testing::TestUpdateServer server;
  ASSERT_TRUE(server.Start());
  testing::TempDir tmp;
  ::setenv("TMPDIR", tmp.Path().c_str(), 1);
  const std::string marker = tmp.File("installer-ran");
  server.Serve("files/Trelvanix", testing::MarkerInstaller(marker));
  server.Sign("files/Trelvanix");
  server.Answer(testing::NewerVersion(), server.Url("files/Trelvanix"));
  testing::WriteFile(desktop.settings_path, "[onvif]\nsID=7\n[Update]\nHost=127.0.0.1\nPublicKey=" +
                                                server.PublicKeyHex().toStdString() +
                                                "\nCACert=" + server.CaCertPath() + "\n");

  auto w = std::make_unique<MainWindow>(desktop);
  w->show();
  EXPECT_TRUE(testing::WaitUntil([&] { return !w->isVisible(); }, std::chrono::seconds(20)))
      << "the window closes once the installer runs";
  EXPECT_TRUE(testing::WaitUntil([&] { return std::filesystem::exists(marker); }))
      << "the installer ran";
  ::unsetenv("TMPDIR");

  const QStringList texts = Texts(*w);
  EXPECT_LT(texts.indexOf(kReady), texts.indexOf(QStringLiteral("尝试检查版本更新...")))
      << texts.join(u'\n').toStdString();
  EXPECT_NE(server.RequestLog().find("/files/Trelvanix\t"), std::string::npos);

  w.reset();  // the normal teardown closes the discovery socket
  EXPECT_EQ(desktop.slept_ms, 1000);
  const int probe = BindDiscoveryPort();
  EXPECT_GE(probe, 0) << "the discovery socket was closed";
  if (probe >= 0) ::close(probe);
}

TEST_F(StartUpTimerTest, CloseDuringTheUpdateCheckWaitsForItThenSkipsTheRest) {
  // An update server that accepts and never answers keeps the check waiting.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 8201));
  std::vector<std::unique_ptr<QTcpSocket>> held;
  QObject::connect(&silent, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* s = silent.nextPendingConnection()) held.emplace_back(s);
  });
  testing::WriteFile(desktop.settings_path, "[onvif]\nsID=7\n[Update]\nHost=127.0.0.1\n");

  auto w = std::make_unique<MainWindow>(desktop);
  w->show();
  bool closed_in_check = false;
  QObject::connect(&silent, &QTcpServer::newConnection, w.get(), [&] {
    // The check is running now: a close must neither end it midway nor be lost.
    closed_in_check = true;
    w->close();
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return closed_in_check; }, std::chrono::seconds(20)))
      << "the update check made no request to the server";
  ASSERT_TRUE(testing::WaitUntil([&] { return !w->isVisible(); }, std::chrono::seconds(20)))
      << "the close is carried out once the check has returned";
  EXPECT_TRUE(Texts(*w).contains(kReady)) << "discovery came before the check";
  w.reset();
  EXPECT_EQ(desktop.slept_ms, 1000);
  const int probe = BindDiscoveryPort();
  EXPECT_GE(probe, 0) << "the teardown closed the discovery socket";
  if (probe >= 0) ::close(probe);
}

TEST_F(StartUpTimerTest, TricklingUpdateServerEndsTheCheckByItsDeadlineAndDiscoveryOpens) {
  // Announces 100058 bytes, then sends one a second: never silent for 5 s.
  testing::TestUpdateServer server;
  ASSERT_TRUE(server.Start());
  server.Answer(testing::NewerVersion(), server.Url("Trelvanix"));
  server.Serve("web/CheckUpdate.trickle", "100058");
  testing::WriteFile(desktop.settings_path, "[onvif]\nsID=7\n[Update]\nHost=127.0.0.1\nCACert=" +
                                                server.CaCertPath() + "\n");

  MainWindow w(desktop);
  w.show();
  // Deadline 10 s after the timer's second, and generous slack for a loaded machine.
  ASSERT_TRUE(
      testing::WaitUntil([&] { return Texts(w).contains(kReady); }, std::chrono::seconds(45)))
      << Texts(w).join(u'\n').toStdString();
  const QString failed = QStringLiteral("未能与KestovaWEB版本更新平台通信，但不影响本软件使用");
  ASSERT_TRUE(
      testing::WaitUntil([&] { return Texts(w).contains(failed); }, std::chrono::seconds(45)))
      << Texts(w).join(u'\n').toStdString();
  const QStringList texts = Texts(w);
  const qsizetype trying = texts.indexOf(QStringLiteral("尝试检查版本更新..."));
  ASSERT_GE(trying, 0);
  ASSERT_GE(texts.size(), trying + 3) << texts.join(u'\n').toStdString();
  const qsizetype addresses = texts.indexOf(QStringLiteral("直播地址：[192.168.1.20],[10.0.0.5]"));
  ASSERT_GE(addresses, 0);
  EXPECT_EQ(texts.indexOf(kReady), addresses + 1);
  EXPECT_LT(addresses, trying) << "discovery does not wait for the check";
  EXPECT_EQ(texts[trying + 1], failed);
  EXPECT_TRUE(texts[trying + 2].startsWith(QStringLiteral("原因：")));
  EXPECT_TRUE(texts[trying + 2].contains(QStringLiteral("10 秒内传完")))
      << texts[trying + 2].toStdString();
  const int other = BindDiscoveryPort();
  EXPECT_LT(other, 0) << "the discovery socket holds its port";
  if (other >= 0) ::close(other);
}

// An installer that comes at a byte a second holds the check for many minutes; the PC is
// found meanwhile.
TEST_F(StartUpTimerTest, TricklingInstallerDoesNotHoldDiscovery) {
  testing::TestUpdateServer server;
  ASSERT_TRUE(server.Start());
  server.Serve("files/Trelvanix", testing::MarkerInstaller("/nonexistent/marker"));
  server.Sign("files/Trelvanix");
  server.Serve("files/Trelvanix.trickle", "1048576");
  server.Answer(testing::NewerVersion(), server.Url("files/Trelvanix"));
  testing::WriteFile(desktop.settings_path,
                     "[onvif]\nsID=7\nsAsk=Q?\nsReplay1=R:\nsReplay2=:E\n[Update]\nHost=127.0.0.1\n"
                     "PublicKey=" +
                         server.PublicKeyHex().toStdString() + "\nCACert=" + server.CaCertPath() +
                         "\n");
  auto w = std::make_unique<MainWindow>(desktop);
  w->show();
  // The check runs in its own event loop on this thread, so the console probes from
  // another: until it is answered while the installer comes, then it closes the window
  // (and so when it gives up).
  std::optional<std::string> reply;
  bool during_download = false;
  std::optional<std::chrono::milliseconds> first_answer;
  std::thread prober([&] {
    Prober console;
    const auto start = std::chrono::steady_clock::now();
    const auto give_up = start + std::chrono::seconds(15) * testing::TimeScale();
    while (!during_download && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const bool downloading = server.RequestLog().find("/files/Trelvanix\t") != std::string::npos;
      reply = console.ProbeOnce("Q?");
      if (reply && !first_answer) {
        first_answer = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
      }
      during_download = reply && downloading;
    }
    QMetaObject::invokeMethod(w.get(), &QWidget::close, Qt::QueuedConnection);
  });
  const bool closed = testing::WaitUntil([&] { return !w->isVisible(); }, std::chrono::seconds(60));
  prober.join();
  ASSERT_TRUE(closed);
  ASSERT_TRUE(first_answer.has_value()) << Texts(*w).join(u'\n').toStdString();
  std::cout << "discovery answered " << first_answer->count() << " ms after the window was made\n";
  EXPECT_TRUE(during_download) << "answered while the installer was coming";
  EXPECT_EQ(reply, "R:[192.168.1.20],[10.0.0.5]/7:E");
}

// Interfaces that change while running: the address lines and the reply follow.
TEST_F(StartUpTimerTest, AddressLinesAndReplyFollowTheAddresses) {
  testing::WriteFile(desktop.settings_path, "[onvif]\nsID=7\nsAsk=Q?\nsReplay1=R:\nsReplay2=:E\n");
  MainWindow w(desktop);
  w.show();
  ASSERT_TRUE(
      testing::WaitUntil([&] { return Texts(w).contains(kReady); }, std::chrono::seconds(20)));
  ASSERT_TRUE(Ip("addr add 10.9.9.9/24 dev lan0"));
  const QString grown = QStringLiteral("直播地址：[192.168.1.20],[10.0.0.5],[10.9.9.9]");
  const bool followed =
      testing::WaitUntil([&] { return Texts(w).contains(grown); }, std::chrono::seconds(10));
  Ip("addr del 10.9.9.9/24 dev lan0");
  ASSERT_TRUE(followed) << Texts(w).join(u'\n').toStdString();
  const QString info = w.findChild<QLabel*>(QStringLiteral("lab_info"))->text();
  EXPECT_TRUE(info.endsWith(QStringLiteral("  本机地址：[192.168.1.20],[10.0.0.5],[10.9.9.9]")))
      << info.toStdString();
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return Texts(w).count(QStringLiteral("直播地址：[192.168.1.20],[10.0.0.5]")) == 2; },
      std::chrono::seconds(10)))
      << "the address that went is gone from the lines";
  Prober console;
  std::optional<std::string> reply;
  ASSERT_TRUE(testing::WaitUntil([&] {
    reply = console.ProbeOnce("Q?");
    return reply.has_value();
  }));
  EXPECT_EQ(*reply, "R:[192.168.1.20],[10.0.0.5]/7:E");
  EXPECT_TRUE(desktop.messages.empty());
}

}  // namespace
}  // namespace kestova
