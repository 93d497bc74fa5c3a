// The start-up timer in a private test host whose LAN card has two addresses: update check,
// address lines, discovery, the ready line; and a close during the update check.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTimer>

#include <memory>

#include "app/main_window.h"
#include "tests/app/fake_desktop.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

QStringList Texts(const Tfrmmain& w) {
  QStringList texts;
  const auto* memo = w.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
  for (QTextBlock b = memo->document()->firstBlock(); b.isValid(); b = b.next()) {
    const qsizetype cut = b.text().indexOf(QStringLiteral(" ---"));
    texts << (cut < 0 ? b.text() : b.text().mid(cut + 4));
  }
  return texts;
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
  Tfrmmain w(desktop);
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

TEST_F(StartUpTimerTest, CloseDuringTheUpdateCheckWaitsForItThenSkipsTheRest) {
  // An update server that accepts and never answers keeps the check waiting.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 8201));
  std::vector<std::unique_ptr<QTcpSocket>> held;
  QObject::connect(&silent, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* s = silent.nextPendingConnection()) held.emplace_back(s);
  });
  testing::WriteFile(desktop.settings_path, "[onvif]\nsID=7\n[Update]\nHost=127.0.0.1\n");

  auto w = std::make_unique<Tfrmmain>(desktop);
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

}  // namespace
}  // namespace kestova
