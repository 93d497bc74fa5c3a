// The start-up timer in a private test host whose LAN card has two addresses: update check,
// address lines, discovery, the ready line; a discovery port held by another socket; an
// update that hands over to its installer; and a close during the update check.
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

#include <cstdlib>
#include <filesystem>
#include <memory>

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

class StartUpTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::InSandbox()) GTEST_SKIP() << "opens the discovery socket: private host only";
    desktop.use_system_addresses = true;
  }
  testing::TempDir dir;
  testing::FakeDesktop desktop{dir.file("onvif.ini")};
};

TEST_F(StartUpTimerTest, WritesAddressesAndEndsWithTheReadyLine) {
  MainWindow w(desktop);
  w.show();
  const QString ready = QStringLiteral("已准备好为Kestova录课导播台服务");
  ASSERT_TRUE(
      testing::WaitUntil([&] { return Texts(w).contains(ready); }, std::chrono::seconds(20)));
  const QStringList texts = Texts(w);
  EXPECT_EQ(texts.front(), QStringLiteral("在实际使用时，请最小化本软件，以免遮挡屏幕"));
  EXPECT_EQ(texts.back(), ready);
  const QString list = QStringLiteral("[192.168.1.20],[10.0.0.5]");
  EXPECT_TRUE(texts.contains(QStringLiteral("直播地址：") + list))
      << texts.join(u'\n').toStdString();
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
  ASSERT_GE(texts.size(), 2);
  EXPECT_EQ(texts[texts.size() - 2], bind_error) << texts.join(u'\n').toStdString();
  EXPECT_EQ(texts.back(), kReady);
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

TEST_F(StartUpTimerTest, UpdateHandedToItsInstallerEndsTheProgramBeforeDiscovery) {
  testing::TestUpdateServer server;
  ASSERT_TRUE(server.Start());
  testing::TempDir tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  const std::string marker = tmp.file("installer-ran");
  server.Serve("files/Trelvanix", testing::MarkerInstaller(marker));
  server.Sign("files/Trelvanix");
  server.Answer(testing::NewerVersion(), server.Url("files/Trelvanix"));
  testing::WriteFile(desktop.settings_path, "[onvif]\nsID=7\n[Update]\nHost=127.0.0.1\nPublicKey=" +
                                                server.PublicKeyHex().toStdString() +
                                                "\nCACert=" + server.CaCertPath() + "\n");

  auto w = std::make_unique<MainWindow>(desktop);
  w->show();
  const auto* lab_info = w->findChild<QLabel*>(QStringLiteral("lab_info"));
  const QString caption_before = lab_info->text();
  EXPECT_TRUE(testing::WaitUntil([&] { return !w->isVisible(); }, std::chrono::seconds(20)))
      << "the window closes once the installer runs";
  EXPECT_TRUE(testing::WaitUntil([&] { return std::filesystem::exists(marker); }))
      << "the installer ran";
  ::unsetenv("TMPDIR");

  const QStringList texts = Texts(*w);
  EXPECT_TRUE(texts.filter(QStringLiteral("直播地址：")).isEmpty())
      << texts.join(u'\n').toStdString();
  EXPECT_FALSE(texts.contains(kReady));
  EXPECT_EQ(lab_info->text(), caption_before);
  EXPECT_FALSE(lab_info->text().startsWith(QStringLiteral("启动时间：")));
  const int probe = BindDiscoveryPort();
  EXPECT_GE(probe, 0) << "no discovery socket was opened";
  if (probe >= 0) ::close(probe);
  EXPECT_NE(server.RequestLog().find("/files/Trelvanix\t"), std::string::npos);

  w.reset();  // the normal teardown, without a discovery socket
  EXPECT_EQ(desktop.slept_ms, 1000);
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
  const QString ready = QStringLiteral("已准备好为Kestova录课导播台服务");
  ASSERT_TRUE(testing::WaitUntil([&] { return closed_in_check || Texts(*w).contains(ready); },
                                 std::chrono::seconds(20)));
  if (!closed_in_check) GTEST_SKIP() << "the update check made no request to the server";
  ASSERT_TRUE(testing::WaitUntil([&] { return !w->isVisible(); }, std::chrono::seconds(20)))
      << "the close is carried out once the check has returned";
  const QStringList texts = Texts(*w);
  EXPECT_FALSE(texts.contains(ready)) << "no discovery after a close during the check";
  EXPECT_FALSE(texts.filter(QStringLiteral("直播地址：")).size() > 0);
  w.reset();  // the teardown runs without a discovery socket
  EXPECT_EQ(desktop.slept_ms, 1000);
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
  const QStringList texts = Texts(w);
  const qsizetype trying = texts.indexOf(QStringLiteral("尝试检查版本更新..."));
  ASSERT_GE(trying, 0);
  ASSERT_GE(texts.size(), trying + 5) << texts.join(u'\n').toStdString();
  EXPECT_EQ(texts[trying + 1],
            QStringLiteral("未能与KestovaWEB版本更新平台通信，但不影响本软件使用"));
  EXPECT_TRUE(texts[trying + 2].startsWith(QStringLiteral("原因：")));
  EXPECT_TRUE(texts[trying + 2].contains(QStringLiteral("10 秒内传完")))
      << texts[trying + 2].toStdString();
  EXPECT_EQ(texts[trying + 3], QStringLiteral("直播地址：[192.168.1.20],[10.0.0.5]"));
  EXPECT_EQ(texts.back(), kReady);
  const int other = BindDiscoveryPort();
  EXPECT_LT(other, 0) << "the discovery socket holds its port";
  if (other >= 0) ::close(other);
}

}  // namespace
}  // namespace kestova
