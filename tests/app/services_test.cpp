// The window's service start-up and shutdown with the real console link on capture
// pipelines whose set-up results and rates the test chooses, and the settings page on top.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "console/command_protocol.h"
#include "console/console_link.h"
#include "platform/ini.h"
#include "tests/app/fake_desktop.h"
#include "tests/app/memo_lines.h"
#include "tests/app/read_only_folder.h"
#include "tests/app/window_fixture.h"
#include "tests/support/log_lines.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

using testing::FakeDesktop;
using testing::FakeDevices;
using testing::WaitUntil;

const QString kFirstLine = QStringLiteral("在实际使用时，请最小化本软件，以免遮挡屏幕");
const QString kAudioBox = QStringLiteral("初始化【音频服务】出错，将无法采集音频。");
const QString kVideoBox = QStringLiteral("初始化系统【视频服务】出错，软件将退出。");
const QString kNetworkBox =
    QStringLiteral("初始化系统【网络服务】出错，软件将退出，重启操作系统能解决此问题。");
const char* const kRateButtons[] = {"rb_0", "rb_1", "rb_2", "rb_3", "rb_4", "rb_5"};

using testing::MemoLines;

class ServicesTest : public testing::WindowTest {
 protected:
  void TearDown() override {
    window.reset();
    desktop.half_built.reset();
  }

  QRadioButton* Rate(const char* name) { return Child<QRadioButton>(name); }
  // Names of the selected rate buttons.
  std::vector<std::string> Selected() {
    std::vector<std::string> names;
    for (const char* name : kRateButtons) {
      if (Rate(name)->isChecked()) names.emplace_back(name);
    }
    return names;
  }
  bool AnyRateEnabled() {
    for (const char* name : kRateButtons) {
      if (Rate(name)->isEnabled()) return true;
    }
    return false;
  }
  void WriteSettings(const std::string& content) {
    testing::WriteFile(desktop.settings_path, "[onvif]\nsID=7\n" + content);
  }
  std::string Stored(const char* section, const char* key) {
    return ini::ReadString(desktop.settings_path, section, key, "(none)");
  }
  FakeDevices& Devices() { return *desktop.devices; }
};

TEST_F(ServicesTest, ChosenResolutionGivesTheLinkItsVideoParameters) {
  struct Case {
    DisplaySize display;
    bool choose_1080p;
    FakeDevices::VideoSetUp expected;
  };
  for (const Case& c : {Case{{1920, 1080}, true, {30, 1920, 1080, 3145728}},
                        Case{{2560, 1440}, false, {30, 1280, 720, 2097152}},
                        Case{{1280, 720}, true, {30, 1280, 720, 2097152}}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.display.width << "x" << c.display.height << " " << c.choose_1080p);
    desktop.display = c.display;
    desktop.choose_1080p = c.choose_1080p;
    desktop.devices = std::make_shared<FakeDevices>();
    Make();
    ASSERT_EQ(Devices().video_set_ups.size(), 1u);
    const FakeDevices::VideoSetUp& v = Devices().video_set_ups[0];
    EXPECT_EQ(v.rate, c.expected.rate);
    EXPECT_EQ(v.width, c.expected.width);
    EXPECT_EQ(v.height, c.expected.height);
    EXPECT_EQ(v.bitrate, c.expected.bitrate);
    ASSERT_NE(window->Session(), nullptr);
    EXPECT_TRUE(window->Session()->Started());
    EXPECT_TRUE(Devices().video_started);
    EXPECT_TRUE(window->StartUpCompleted());
    window.reset();
    EXPECT_EQ(Devices().stopped, 2) << "the link stopped both captures on its way out";
  }
}

TEST_F(ServicesTest, StoredOutputRateReachesTheCaptureUnchanged) {
  for (const auto& [text, rate] : std::vector<std::pair<std::string, int32_t>>{
           {"15", 15}, {"0x0F", 15}, {"0", 0}, {"60", 60}, {"abc", 25}}) {
    SCOPED_TRACE(text);
    WriteSettings("nFrameRate=" + text + "\n");
    desktop.devices = std::make_shared<FakeDevices>();
    Make();
    EXPECT_EQ(Devices().intervals, std::vector<int32_t>{rate});
    EXPECT_EQ(Stored("onvif", "nFrameRate"), text) << "the start-up stores no rate";
    window.reset();
  }
}

// One start per set-up outcome of the link: which box, and whether the start goes on.
TEST_F(ServicesTest, SetUpResultsDecideBetweenBoxAndEnd) {
  // A failed sound set-up holds nothing: the log says it, and only with the sound switched
  // on a notice that waits for nobody; the fatal failures keep their modal box.
  struct Case {
    const char* name;
    int video_result;
    int audio_result;
    bool sound_on;
    bool port_taken;
    QString box;  // modal; empty: none
    QMessageBox::Icon icon;
    bool ends;
    QString notice;  // empty: none
  };
  const Case cases[] = {
      {"all set up", 0, 0, true, false, QString(), QMessageBox::NoIcon, false, QString()},
      {"sound failed, sound off", 0, -5, false, false, QString(), QMessageBox::NoIcon, false,
       QString()},
      {"sound failed, sound on", 0, -5, true, false, QString(), QMessageBox::NoIcon, false,
       kAudioBox},
      {"video failed", -9, 0, false, false, kVideoBox, QMessageBox::Critical, true, QString()},
      {"server failed", 0, 0, false, true, kNetworkBox, QMessageBox::Critical, true, QString()},
      {"video and server failed", -11, -5, true, true, kVideoBox, QMessageBox::Critical, true,
       QString()},
      {"sound and server failed", 0, -5, true, true, kNetworkBox, QMessageBox::Critical, true,
       QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop = FakeDesktop(dir.File("onvif.ini"));
    WriteSettings(c.sound_on ? "[CaptureAudio]\nAudio=1\n" : "");
    Devices().video_init_result = c.video_result;
    Devices().audio_init_result = c.audio_result;
    QTcpServer holder;  // a server already on the port makes the link's own fail
    if (c.port_taken) {
      ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
      desktop.console_port = holder.serverPort();
    }
    Make();

    if (c.box.isEmpty()) {
      EXPECT_TRUE(desktop.messages.empty());
    } else {
      ASSERT_EQ(desktop.messages.size(), 1u) << "one box at most";
      EXPECT_EQ(desktop.messages[0].text, c.box);
      EXPECT_EQ(desktop.messages[0].icon, c.icon);
    }
    if (c.notice.isEmpty()) {
      EXPECT_TRUE(desktop.notices.empty());
    } else {
      ASSERT_EQ(desktop.notices.size(), 1u);
      EXPECT_EQ(desktop.notices[0].text, c.notice);
      EXPECT_EQ(desktop.notices[0].icon, QMessageBox::Information);
    }
    const QStringList lines = MemoLines(Child<QPlainTextEdit>("Memo1"));
    if (c.ends) {
      EXPECT_EQ(desktop.ended_with, std::optional<int>(kExitSetUpFailed));
      EXPECT_EQ(window->Session(), nullptr) << "the reference is cleared";
      ASSERT_NE(desktop.half_built, nullptr);
      EXPECT_FALSE(desktop.half_built->Started());
      EXPECT_TRUE(Devices().intervals.empty()) << "no later start-up step runs";
      EXPECT_TRUE(lines.isEmpty() || lines == QStringList{QString()});
      EXPECT_EQ(window->MessageCount(), 0);
      EXPECT_FALSE(timer_was_armed);
      EXPECT_EQ(Child<QLabel>("label_video")->text(), QStringLiteral("label_video"));
      EXPECT_FALSE(window->StartUpCompleted());
      window.reset();
      EXPECT_EQ(Devices().stopped, 0) << "the teardown leaves the half-built link alone";
      EXPECT_FALSE(desktop.half_built->Started());
    } else {
      EXPECT_FALSE(desktop.ended_with.has_value());
      ASSERT_NE(window->Session(), nullptr);
      EXPECT_TRUE(window->Session()->Started()) << "the services run behind any notice";
      EXPECT_EQ(Devices().intervals, std::vector<int32_t>{25});
      QStringList texts;
      for (const QString& line : lines) texts << line.mid(line.indexOf(QStringLiteral(" ---")) + 4);
      const QStringList expected =
          c.audio_result != 0 ? QStringList{kAudioBox, kFirstLine} : QStringList{kFirstLine};
      EXPECT_EQ(texts, expected);
      ASSERT_FALSE(lines.isEmpty());
      EXPECT_TRUE(lines[0].startsWith(QStringLiteral("1     ")));
      EXPECT_TRUE(timer_was_armed);
      EXPECT_TRUE(window->StartUpCompleted());
    }
    window.reset();
    desktop.half_built.reset();
  }
}

TEST_F(ServicesTest, StoredSoundFlagTicksTheBoxAsAClick) {
  struct Case {
    const char* stored;
    bool ticked;
  };
  for (const Case& c :
       {Case{"0x1", true}, Case{"0x0", false}, Case{"257", true}, Case{"256", false}}) {
    SCOPED_TRACE(c.stored);
    WriteSettings(std::string("[CaptureAudio]\nAudio=") + c.stored + "\n");
    desktop.devices = std::make_shared<FakeDevices>();
    Make();
    EXPECT_EQ(Child<QCheckBox>("cb_audio")->isChecked(), c.ticked);
    EXPECT_EQ(Stored("CaptureAudio", "Audio"), c.stored) << "the flag it holds is not stored again";
    EXPECT_EQ(window->Session()->SoundEnabled(), c.ticked) << "the session has the stored choice";
    EXPECT_TRUE(Devices().audio_paused) << "no console streams: nobody takes the sound";
    window.reset();
  }
}

TEST_F(ServicesTest, LinkStatusLinesReachTheLogAndTheShutdownClosesTheConsoles) {
  Make();
  const uint16_t port = window->Session()->ListeningPort();
  ASSERT_NE(port, 0);
  QTcpSocket console;
  console.connectToHost(QHostAddress::LocalHost, port);
  ASSERT_TRUE(console.waitForConnected(5000));
  const QString connected = QString::fromUtf8(kStatusConnected);
  ASSERT_TRUE(WaitUntil([&] {
    const QStringList lines = MemoLines(Child<QPlainTextEdit>("Memo1"));
    return lines.size() == 2 && lines[1].startsWith(QStringLiteral("2     ")) &&
           lines[1].endsWith(QStringLiteral(" ---") + connected);
  })) << MemoLines(Child<QPlainTextEdit>("Memo1")).join(u'\n').toStdString();

  // The session closes the server on the main thread, then joins the link's sender.
  window.reset();
  EXPECT_EQ(Devices().stopped, 2);
  EXPECT_TRUE(WaitUntil([&] { return console.state() == QAbstractSocket::UnconnectedState; }))
      << "the console's connection is closed with the server";
}

TEST_F(ServicesTest, LiveStateNamesTheConsoleInTitleTrayAndLog) {
  Make();
  auto* tray = window->findChild<QSystemTrayIcon*>(QStringLiteral("tray"));
  ASSERT_NE(tray, nullptr);
  const QString waiting = QStringLiteral("Kestova桌面直播 - 等待导播台连接");
  EXPECT_EQ(window->windowTitle(), waiting);
  EXPECT_EQ(tray->toolTip(), waiting);
  const uint16_t port = window->Session()->ListeningPort();
  const auto log_has = [this](const QString& text) {
    for (const QString& line : MemoLines(Child<QPlainTextEdit>("Memo1")))
      if (line.endsWith(QStringLiteral(" ---") + text)) return true;
    return false;
  };
  const auto live_on = [&](const char* address) {
    const QRegularExpression live(QStringLiteral("^Kestova桌面直播 - 正在向 %1 直播（自 "
                                                 "[0-2][0-9]:[0-5][0-9] 起）$")
                                      .arg(QRegularExpression::escape(QLatin1String(address))));
    return live.match(window->windowTitle()).hasMatch() && tray->toolTip() == window->windowTitle();
  };
  struct Console {
    QTcpSocket socket;
    bool Start(const char* from, uint16_t to) {
      if (!socket.bind(QHostAddress(QLatin1String(from)))) return false;
      socket.connectToHost(QHostAddress::LocalHost, to);
      if (!socket.waitForConnected(5000)) return false;
      const std::vector<uint8_t> start = BuildCommand(kCmdStart, std::vector<uint8_t>(4, 0));
      socket.write(reinterpret_cast<const char*>(start.data()), static_cast<qint64>(start.size()));
      return socket.waitForBytesWritten(5000);
    }
  };

  Console first;
  ASSERT_TRUE(first.Start("127.0.0.1", port));
  ASSERT_TRUE(WaitUntil([&] { return live_on("127.0.0.1"); }))
      << window->windowTitle().toStdString();
  EXPECT_TRUE(log_has(QStringLiteral("导播台 127.0.0.1 开始接收直播")));

  // The teacher's close while live is asked about; No keeps everything running.
  desktop.confirm = false;
  EXPECT_FALSE(window->close());
  ASSERT_EQ(desktop.questions.size(), 1u);
  EXPECT_TRUE(desktop.questions[0].contains(QStringLiteral("正在向 127.0.0.1 直播")));
  EXPECT_TRUE(window->Session()->ConsoleStreaming());

  // A second console displaces the first: one takeover line, no end of the first.
  Console second;
  ASSERT_TRUE(second.Start("127.0.0.2", port));
  ASSERT_TRUE(WaitUntil([&] { return live_on("127.0.0.2"); }))
      << window->windowTitle().toStdString();
  EXPECT_TRUE(log_has(QStringLiteral("导播台 127.0.0.2 接替 127.0.0.1 接收直播")));
  EXPECT_FALSE(
      testing::WaitUntil([&] { return !live_on("127.0.0.2"); }, LiveSession::kTakeoverGrace * 2))
      << "still live after the grace";
  for (const QString& gone : {QStringLiteral("导播台 127.0.0.1 已停止接收直播"),
                              QStringLiteral("导播台 127.0.0.2 已停止接收直播")}) {
    for (const QString& line : MemoLines(Child<QPlainTextEdit>("Memo1")))
      EXPECT_FALSE(line.contains(gone)) << line.toStdString();
  }

  second.socket.disconnectFromHost();
  ASSERT_TRUE(WaitUntil([&] { return window->windowTitle() == waiting; }));
  EXPECT_EQ(tray->toolTip(), waiting);
  const QStringList lines = MemoLines(Child<QPlainTextEdit>("Memo1"));
  const QRegularExpression end(
      QStringLiteral(" ---导播台 127\\.0\\.0\\.2 已停止接收直播（自 [0-2][0-9]:[0-5][0-9] 起）$"));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
    return end.match(l).hasMatch();
  })) << lines.join(u'\n').toStdString();
  // The link's own lines stay.
  EXPECT_TRUE(log_has(QString::fromUtf8(kStatusConnected)));
  EXPECT_TRUE(log_has(QString::fromUtf8(kStatusDisconnected)));

  // Not live: the close asks nothing.
  EXPECT_TRUE(window->close());
  EXPECT_EQ(desktop.questions.size(), 1u);
}

TEST_F(ServicesTest, SystemEndWhileLiveAsksNothing) {
  Make();
  QTcpSocket console;
  console.connectToHost(QHostAddress::LocalHost, window->Session()->ListeningPort());
  ASSERT_TRUE(console.waitForConnected(5000));
  const std::vector<uint8_t> start = BuildCommand(kCmdStart, std::vector<uint8_t>(4, 0));
  console.write(reinterpret_cast<const char*>(start.data()), static_cast<qint64>(start.size()));
  ASSERT_TRUE(WaitUntil([&] { return !window->Session()->Live().peer.empty(); }));
  window->show();
  window->EndBySystem();
  EXPECT_FALSE(window->isVisible()) << "closed";
  EXPECT_TRUE(desktop.questions.empty());
}

TEST_F(ServicesTest, FailedSettingsWriteBeforeTheLinkLeavesAPageThatSaysSo) {
  testing::ReadOnlyFolder read_only(dir.Path());
  if (!read_only.Ok()) GTEST_SKIP() << "cannot make a read-only folder here";
  Make();
  const QString error =
      QStringLiteral("Unable to write to ") + QString::fromStdString(desktop.settings_path);
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0].text, error);
  EXPECT_EQ(window->Session(), nullptr);
  EXPECT_TRUE(Devices().video_set_ups.empty());
  EXPECT_EQ(MemoLines(Child<QPlainTextEdit>("Memo2")).join(u'\n'),
            QStringLiteral("严重错误： 软件启动未完成：无法写入 ") +
                QString::fromStdString(desktop.settings_path) +
                QStringLiteral("，视频和音频采集未运行 请重启本软件"));

  ShowSettingsPage();
  EXPECT_EQ(
      Child<QLabel>("Lab_framecout")->text(),
      QStringLiteral("软件启动未完成，视频和音频采集未运行，不可设置。请按启动时的错误提示处理后"
                     "重新启动本软件"));
  EXPECT_FALSE(Child<QCheckBox>("cb_audio")->isEnabled());
  EXPECT_FALSE(AnyRateEnabled());
  EXPECT_TRUE(Child<QLabel>("Label_audio")->text().isEmpty());
  Rate("rb_1")->click();
  Child<QCheckBox>("cb_audio")->click();
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(desktop.messages.size(), 1u) << "nothing more is tried";
}

// A locked-down PC: the file holds its station ID and cannot be written. The start stores
// nothing it already holds, so it runs to the end; only a real change reports the failure.
TEST_F(ServicesTest, ReadOnlySettingsFileStillStartsEverything) {
  struct Case {
    const char* audio;
    bool ticked;
  } cases[] = {{"Audio=1", true},
               {"Audio=0x01", true},
               {"Audio=257", true},
               {"Audio=0", false},
               {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio);
    testing::TempDir folder;
    desktop.settings_path = folder.File("onvif.ini");
    desktop.messages.clear();
    desktop.devices = std::make_shared<FakeDevices>();
    const std::string content =
        std::string("[onvif]\nsID=7\nnFrameRate=0x19\n[CaptureAudio]\n") + c.audio + "\n";
    testing::WriteFile(desktop.settings_path, content);
    testing::ReadOnlyFolder read_only(folder.Path(), testing::ReadOnlyFolder::kKeepContent);
    if (!read_only.Ok()) GTEST_SKIP() << "cannot make a read-only folder here";
    Make();
    EXPECT_TRUE(desktop.messages.empty()) << desktop.messages[0].text.toStdString();
    EXPECT_TRUE(window->StartUpCompleted());
    EXPECT_TRUE(timer_was_armed) << "the update check and discovery follow";
    ASSERT_NE(window->Session(), nullptr);
    EXPECT_TRUE(window->Session()->Started());
    EXPECT_EQ(window->Session()->SoundEnabled(), c.ticked);
    EXPECT_EQ(Child<QCheckBox>("cb_audio")->isChecked(), c.ticked);
    ShowSettingsPage();
    EXPECT_EQ(Selected(), std::vector<std::string>{"rb_1"}) << "25 of 30, selected by code";
    EXPECT_EQ(testing::ReadFile(desktop.settings_path), content);

    // The teacher's own change cannot be kept: said, and the running link goes on.
    Child<QCheckBox>("cb_audio")->click();
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, QStringLiteral("Unable to write to ") +
                                            QString::fromStdString(desktop.settings_path));
    EXPECT_EQ(window->Session()->SoundEnabled(), !c.ticked) << "applied before the write failed";
    EXPECT_TRUE(window->Session()->Started());
    window.reset();
  }
}

// SettingsPage::Show against the link's capture and output rates.
TEST_F(ServicesTest, SettingsPageSelectsTheButtonOfTheCurrentRate) {
  struct Case {
    int32_t capture;
    const char* stored;  // hexadecimal, so a store would show as the decimal form
    std::vector<std::string> selected;
    std::vector<int32_t> intervals;  // the start-up's, then one per code-made click
    int clicks_again;                // when shown once more
  };
  const Case cases[] = {
      {30, "0xF", {"rb_2"}, {15, 15}, 0},
      {30, "0x1E", {"rb_0"}, {30, 30}, 0},
      // rb_1 first, then rb_0 takes the selection over; so each showing selects both anew.
      {25, "0x19", {"rb_0"}, {25, 25, 25}, 2},
      {30, "0xC", {}, {12}, 0},
      {20, "0x5", {"rb_5"}, {5, 5}, 0},
      {30, "0xA", {"rb_3"}, {10, 10}, 0},
      {30, "0x14", {"rb_4"}, {20, 20}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.capture << "/" << c.stored);
    WriteSettings(std::string("nFrameRate=") + c.stored + "\n");
    desktop.devices = std::make_shared<FakeDevices>();
    Devices().capture_rate = c.capture;
    Make();
    ShowSettingsPage();
    EXPECT_EQ(Child<QLabel>("Lab_framecout")->text(),
              QStringLiteral("当前视频采集帧率为：") + QString::number(c.capture) +
                  QStringLiteral("帧/秒，您可以设置为如下输出帧率，马上生效"));
    EXPECT_EQ(Selected(), c.selected);
    EXPECT_EQ(Devices().intervals, c.intervals);
    EXPECT_EQ(Stored("onvif", "nFrameRate"), c.stored) << "the clicks choose the rate it holds";
    for (const char* name : kRateButtons) EXPECT_TRUE(Rate(name)->isEnabled()) << name;
    EXPECT_TRUE(Child<QCheckBox>("cb_audio")->isEnabled());
    EXPECT_EQ(Child<QLabel>("Label_audio")->text(), QStringLiteral("48000Hz 2ch"));

    // Selecting from code what is selected already is no click.
    ShowSettingsPage();
    EXPECT_EQ(Selected(), c.selected);
    EXPECT_EQ(Devices().intervals.size(), c.intervals.size() + c.clicks_again);
    window.reset();
  }
}

// OnRateButtonClicked through the user's click: the Tag's rate, capped at the capture rate, applied
// and stored.
TEST_F(ServicesTest, ChosenRateIsAppliedAndStoredCappedAtTheCaptureRate) {
  struct Case {
    int32_t capture;
    const char* button;
    int32_t rate;
  };
  for (const Case& c : {Case{20, "rb_1", 20}, Case{30, "rb_1", 25}, Case{30, "rb_0", 30},
                        Case{24, "rb_0", 24}, Case{30, "rb_4", 20}, Case{30, "rb_2", 15},
                        Case{30, "rb_3", 10}, Case{30, "rb_5", 5}, Case{12, "rb_2", 12}}) {
    SCOPED_TRACE(::testing::Message() << c.capture << " " << c.button);
    WriteSettings("nFrameRate=7\n");  // a rate that selects no button
    desktop.devices = std::make_shared<FakeDevices>();
    Devices().capture_rate = c.capture;
    Make();
    ShowSettingsPage();
    ASSERT_TRUE(Selected().empty());
    Rate(c.button)->click();
    EXPECT_EQ(Selected(), std::vector<std::string>{c.button});
    EXPECT_EQ(Devices().intervals, (std::vector<int32_t>{7, c.rate}));
    EXPECT_EQ(Stored("onvif", "nFrameRate"), std::to_string(c.rate));
    window.reset();
  }
}

TEST_F(ServicesTest, SoundBoxSwitchesCaptureAndStoresTheFlag) {
  Make();
  auto* box = Child<QCheckBox>("cb_audio");
  ASSERT_FALSE(box->isChecked());
  box->click();
  EXPECT_TRUE(window->Session()->SoundEnabled());
  EXPECT_EQ(Stored("CaptureAudio", "Audio"), "1");
  // With a console streaming the sound capture runs exactly while the box is ticked.
  QTcpSocket console;
  console.connectToHost(QHostAddress::LocalHost, window->Session()->ListeningPort());
  ASSERT_TRUE(console.waitForConnected(5000));
  const std::vector<uint8_t> start = BuildCommand(kCmdStart, std::vector<uint8_t>(4, 0));
  console.write(reinterpret_cast<const char*>(start.data()), static_cast<qint64>(start.size()));
  ASSERT_TRUE(WaitUntil([&] { return window->Session()->ConsoleStreaming(); }));
  EXPECT_FALSE(Devices().audio_paused);
  box->click();
  EXPECT_FALSE(window->Session()->SoundEnabled());
  EXPECT_TRUE(Devices().audio_paused);
  EXPECT_EQ(Stored("CaptureAudio", "Audio"), "0");
  box->click();
  EXPECT_FALSE(Devices().audio_paused);
}

TEST_F(ServicesTest, WithoutASoundDeviceTheBoxIsDisabledAndShowsTheStoredFlag) {
  WriteSettings("[CaptureAudio]\nAudio=1\n");
  Devices().audio_init_result = -4;
  Make();
  ASSERT_EQ(desktop.notices.size(), 1u);
  EXPECT_EQ(desktop.notices[0].text, kAudioBox);
  ShowSettingsPage();
  auto* box = Child<QCheckBox>("cb_audio");
  EXPECT_FALSE(box->isEnabled());
  EXPECT_EQ(box->text(), QStringLiteral("本系统无法初始化声卡采集设备，不能提供音频服务"));
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(Child<QLabel>("Label_audio")->text().isEmpty());
  EXPECT_TRUE(AnyRateEnabled()) << "video is not affected";
}

TEST_F(ServicesTest, WithoutVideoNoRateCanBeChosen) {
  testing::LogLines log;
  Devices().no_screen = true;  // the link goes on without a screen capture
  Make();
  ASSERT_NE(window->Session(), nullptr);
  EXPECT_EQ(log.LinesWith("live session: error: no screen capture: no screen capture on this "
                          "machine"),
            1u);
  EXPECT_EQ(MemoLines(Child<QPlainTextEdit>("Memo2")).join(u'\n'),
            QStringLiteral("严重错误： 视频采集未能启动，无法向导播台提供视频 请重启本软件"));
  ShowSettingsPage();
  EXPECT_EQ(Child<QLabel>("Lab_framecout")->text(),
            QStringLiteral("当前视频压缩未启动，采集帧率未知，不可设置"));
  EXPECT_FALSE(AnyRateEnabled());
  Rate("rb_1")->click();
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(Stored("onvif", "nFrameRate"), "(none)");
  EXPECT_TRUE(Child<QCheckBox>("cb_audio")->isEnabled()) << "sound is not affected";
}

// A sound capture that cannot even be made is the set-up's sound failure, and its reason is
// logged.
TEST_F(ServicesTest, SoundCaptureThatCannotBeMadeIsTheSoundFailure) {
  testing::LogLines log;
  Devices().no_sound = true;
  Make();
  ASSERT_NE(window->Session(), nullptr);
  EXPECT_EQ(log.LinesWith("live session: error: no sound capture: no sound capture on this "
                          "machine"),
            1u);
  EXPECT_TRUE(MemoLines(Child<QPlainTextEdit>("Memo1"))
                  .join(u'\n')
                  .contains(QStringLiteral("初始化【音频服务】出错，将无法采集音频。")));
  ShowSettingsPage();
  EXPECT_FALSE(Child<QCheckBox>("cb_audio")->isEnabled());
  EXPECT_TRUE(AnyRateEnabled()) << "video is not affected";
}

}  // namespace
}  // namespace kestova
