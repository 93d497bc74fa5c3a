// The built program's tray icon as a desktop panel sees it: a StatusNotifierItem on the
// session bus of the Wayland test host. The test stands in for the panel's watcher, so Qt
// registers the program's item with it, and reads the item's tooltip over D-Bus while a
// console (kestova-console) records and after it has left.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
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
using testing::Env;
using testing::ProgramEnvironment;
using testing::WaitUntil;

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// The panel's side: answers the item's registration and says that a host (a panel) exists.
class Watcher final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierWatcher\">"
        "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" "
        "direction=\"in\"/></method>"
        "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" "
        "direction=\"in\"/></method>"
        "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
        "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
        "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
        "</interface>");
  }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    if (member == QLatin1String("RegisterStatusNotifierItem")) {
      const QString item = message.arguments().value(0).toString();
      // A path alone means the item lives at that path of the caller's own name.
      item_service = item.startsWith(u'/') ? message.service() : item;
      item_path = item.startsWith(u'/') ? item : QStringLiteral("/StatusNotifierItem");
      connection.send(message.createReply());
      return true;
    }
    if (member == QLatin1String("RegisterStatusNotifierHost")) {
      connection.send(message.createReply());
      return true;
    }
    if (member == QLatin1String("Get") || member == QLatin1String("GetAll")) {
      const QVariantMap all{
          {QStringLiteral("RegisteredStatusNotifierItems"), QStringList{item_service + item_path}},
          {QStringLiteral("IsStatusNotifierHostRegistered"), true},
          {QStringLiteral("ProtocolVersion"), 0}};
      if (member == QLatin1String("GetAll")) {
        connection.send(message.createReply(QVariant::fromValue(all)));
      } else {
        const QVariant v = all.value(message.arguments().value(1).toString());
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(v))));
      }
      return true;
    }
    return false;
  }

  QString item_service;
  QString item_path;
};

// The item's tooltip title and text, joined; empty when it cannot be read.
QString ToolTip(const QDBusConnection& bus, const Watcher& watcher) {
  QDBusMessage get = QDBusMessage::createMethodCall(
      watcher.item_service, watcher.item_path, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  get.setArguments({QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ToolTip")});
  const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage) return {};
  const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
  const auto arg = value.value<QDBusArgument>();
  QString icon, title, text;
  arg.beginStructure();
  arg >> icon;
  arg.beginArray();
  while (!arg.atEnd()) {
    int width = 0, height = 0;
    QByteArray pixels;
    arg.beginStructure();
    arg >> width >> height >> pixels;
    arg.endStructure();
  }
  arg.endArray();
  arg >> title >> text;
  arg.endStructure();
  return title + u'|' + text;
}

TEST(WaylandTray, ToolTipNamesTheConsoleWhileItRecords) {
  if (Env("KESTOVA_WAYLAND_CHOOSER_LOG").empty()) {
    GTEST_SKIP() << "needs the Wayland test host (tests/harness/wayland_host.sh)";
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected());
  Watcher watcher;
  ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher));
  ASSERT_TRUE(bus.registerService(kWatcher));

  testing::TempDir dir;
  const std::string exe = dir.File("kestova-live");
  std::filesystem::copy_file(testing::BuiltProgram("kestova-live"), exe);
  std::ofstream(dir.File("onvif.ini")) << "[Capture]\nResolution=720p\n";
  QProcess program;
  program.setProcessEnvironment(ProgramEnvironment());
  program.start(QString::fromStdString(exe), {});
  ASSERT_TRUE(program.waitForStarted(5000));
  const auto ended = [&] {
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    return WaitUntil([&] { return program.state() == QProcess::NotRunning; }, 10s);
  };

  ASSERT_TRUE(WaitUntil([&] { return !watcher.item_service.isEmpty(); }, 30s))
      << "no item registered; the program said: " << program.readAllStandardError().toStdString();
  const QString waiting = QStringLiteral("等待导播台连接");
  EXPECT_TRUE(WaitUntil([&] { return ToolTip(bus, watcher).contains(waiting); }, 30s))
      << ToolTip(bus, watcher).toStdString();

  QProcess console;
  console.start(QString::fromStdString(testing::BuiltProgram("kestova-console")),
                {"record", "127.0.0.1", "--seconds", "4", "--out",
                 QString::fromStdString(dir.File("lesson.mkv"))});
  ASSERT_TRUE(console.waitForStarted(5000));
  const QString live = QStringLiteral("正在向 127.0.0.1 直播（自 ");
  EXPECT_TRUE(WaitUntil([&] { return ToolTip(bus, watcher).contains(live); }, 30s))
      << ToolTip(bus, watcher).toStdString();
  std::printf("tooltip while live: %s\n", ToolTip(bus, watcher).toUtf8().constData());
  ASSERT_TRUE(WaitUntil([&] { return console.state() == QProcess::NotRunning; }, 60s));
  EXPECT_EQ(console.exitCode(), 0) << console.readAllStandardError().toStdString();
  EXPECT_TRUE(WaitUntil([&] { return ToolTip(bus, watcher).contains(waiting); }, 30s))
      << "after the console left: " << ToolTip(bus, watcher).toStdString();
  EXPECT_TRUE(ended());
  EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
}  // namespace kestova
