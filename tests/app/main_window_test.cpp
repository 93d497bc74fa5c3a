#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>

#include <memory>
#include <thread>

#include "app/status_line.h"
#include "platform/log.h"
#include "tests/app/fake_desktop.h"
#include "tests/app/memo_lines.h"
#include "tests/app/read_only_folder.h"
#include "tests/app/window_fixture.h"
#include "tests/support/log_lines.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

const QString kFirstLine = QStringLiteral("在实际使用时，请最小化本软件，以免遮挡屏幕");

using testing::MemoLines;

class MainWindowTest : public testing::WindowTest {
 protected:
  QTimer* Timer1() { return Child<QTimer>("Timer1"); }
  QPlainTextEdit* Memo(const char* name) { return Child<QPlainTextEdit>(name); }
};

TEST_F(MainWindowTest, HasItsPagesAndControls) {
  Make();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Kestova桌面直播 - 等待导播台连接"));
  EXPECT_EQ(window->size(), QSize(597, 516));
  auto* pages = Child<QTabWidget>("PageControl1");
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(pages->count(), 3);
  const char* names[] = {"TabSheet1", "TabSheet2", "t3"};
  const QString captions[] = {QStringLiteral("运行状态"), QStringLiteral("帮助信息"),
                              QStringLiteral("设置")};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pages->widget(i)->objectName(), QString::fromLatin1(names[i]));
    EXPECT_EQ(pages->tabText(i), captions[i]);
  }
  EXPECT_EQ(pages->currentIndex(), 0);
  for (const char* name : {"Memo1", "Memo2", "Memo3"}) ASSERT_NE(Memo(name), nullptr) << name;
  ASSERT_NE(Child<QProgressBar>("ProgressBar1"), nullptr);
  EXPECT_EQ(Child<QProgressBar>("ProgressBar1")->height(), 11);
  EXPECT_EQ(Memo("Memo2")->height(), 50);
  EXPECT_EQ(MemoLines(Memo("Memo2")), QStringList{QString()});
  EXPECT_NE(Child<QWidget>("Splitter1"), nullptr);

  EXPECT_EQ(Child<QLabel>("lab_info")->text(), QStringLiteral("lab_info"));
  EXPECT_EQ(Child<QCheckBox>("cb_audio")->text(), QStringLiteral("同步录制声音"));
  EXPECT_FALSE(Child<QCheckBox>("cb_audio")->isChecked());
  EXPECT_EQ(Child<QLabel>("Label_audio")->text(), QStringLiteral("audio"));
  EXPECT_EQ(Child<QLabel>("Lab_framecout")->text(), QStringLiteral("label_video"));
  struct Rate {
    const char* name;
    int tag;
    QString text;
  };
  for (const Rate& r :
       {Rate{"rb_0", 0, QStringLiteral("与采集帧率一样，不丢帧")},
        Rate{"rb_1", 1, QStringLiteral("25帧/秒")}, Rate{"rb_4", 4, QStringLiteral("20帧/秒")},
        Rate{"rb_2", 2, QStringLiteral("15帧/秒")}, Rate{"rb_3", 3, QStringLiteral("10帧/秒")},
        Rate{"rb_5", 5, QStringLiteral("5帧/秒")}}) {
    auto* b = Child<QRadioButton>(r.name);
    ASSERT_NE(b, nullptr) << r.name;
    EXPECT_EQ(b->property("tag").toInt(), r.tag) << r.name;
    EXPECT_EQ(b->text(), r.text) << r.name;
    EXPECT_FALSE(b->isChecked()) << r.name;
  }

  const QStringList help = MemoLines(Memo("Memo3"));
  EXPECT_EQ(help.front(), QStringLiteral("尊敬的用户："));
  EXPECT_EQ(help.back(), QStringLiteral("谢谢您的使用！"));
  // What applies where: the ports, and how each system removes the program.
  const QString all = help.join(u'\n');
  for (const char* part : {"UDP 37020", "TCP 37021", "\nWindows：\n", "开始菜单", "\nLinux：\n",
                           "37020/udp", "37021/tcp", "sudo apt remove kestova-live"}) {
    EXPECT_TRUE(all.contains(QString::fromUtf8(part))) << part;
  }
  EXPECT_LT(all.indexOf(QStringLiteral("Windows：")), all.indexOf(QStringLiteral("开始菜单")));
  EXPECT_LT(all.indexOf(QStringLiteral("Linux：")), all.indexOf(QStringLiteral("apt remove")));

  EXPECT_EQ(Timer1()->interval(), 1000);
  EXPECT_TRUE(timer_was_armed) << "armed as the last step of the start-up";
}

TEST(SoundFormatWordsTest, FormatsReadAsWords) {
  struct Case {
    const char* text;
    const char* words;
  };
  const Case cases[] = {
      {"源音频：AV_SAMPLE_FMT_S16, 48000, 2通道;   录制成：AV_SAMPLE_FMT_FLTP, 48000, 2通道",
       "源音频：48 kHz 立体声（16 位整数）；录制成：48 kHz 立体声 AAC"},
      {"源音频：AV_SAMPLE_FMT_FLTP, 44100, 1通道;   录制成：AV_SAMPLE_FMT_FLTP, 48000, 2通道",
       "源音频：44.1 kHz 单声道（32 位浮点）；录制成：48 kHz 立体声 AAC"},
      {"源音频：AV_SAMPLE_FMT_NONE, 96000, 6通道;   录制成：AV_SAMPLE_FMT_FLTP, 48000, 2通道",
       "源音频：96 kHz 6 声道；录制成：48 kHz 立体声 AAC"},
      {"48000Hz 2ch", "48000Hz 2ch"},  // another form: unchanged
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SoundFormatWords(QString::fromUtf8(c.text)), QString::fromUtf8(c.words)) << c.text;
  }
}

TEST_F(MainWindowTest, FirstStatusLineIsNumberOne) {
  Make();
  EXPECT_EQ(window->MessageCount(), 1);
  const QStringList lines = MemoLines(Memo("Memo1"));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("1     "))) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" ---") + kFirstLine)) << lines[0].toStdString();
  EXPECT_TRUE(desktop.messages.empty());
}

TEST_F(MainWindowTest, StatusLogKeepsTheLatestLinesAndCountsOn) {
  // Weeks unattended: every probe and connection adds a line; the log must not grow for good.
  Make();
  window->ShowStatus(QStringLiteral("severe early"), true);
  for (int i = 0; i < kStatusLogLines + 10; ++i) window->ShowStatus(QString::number(i), false);
  const QStringList lines = MemoLines(Memo("Memo1"));
  ASSERT_EQ(lines.size(), kStatusLogLines);
  const int total = kStatusLogLines + 12;  // line 1, the severe one, the loop
  EXPECT_EQ(window->MessageCount(), total);
  EXPECT_TRUE(lines.front().startsWith(QString::number(total - kStatusLogLines + 1) + u' '))
      << lines.front().toStdString();
  EXPECT_TRUE(lines.back().startsWith(QString::number(total) + u' ')) << lines.back().toStdString();
  EXPECT_TRUE(lines.back().endsWith(QStringLiteral(" ---") + QString::number(kStatusLogLines + 9)));
  EXPECT_EQ(MemoLines(Memo("Memo2")),
            QStringList{QStringLiteral("严重错误： severe early 请重启本软件")})
      << "the red box keeps its report";
}

TEST_F(MainWindowTest, StatusLogNumbersLinesAndKeepsTheLatestSevereReport) {
  Make();
  auto* memo1 = Memo("Memo1");
  auto* memo2 = Memo("Memo2");
  const QDateTime before = QDateTime::currentDateTime();

  window->ShowStatus(QStringLiteral("ordinary"), false);
  EXPECT_EQ(MemoLines(memo2), QStringList{QString()}) << "an ordinary report leaves the red box";

  window->ShowStatus(QStringLiteral("first failure"), true);
  EXPECT_EQ(MemoLines(memo2), QStringList{QStringLiteral("严重错误： first failure 请重启本软件")});

  window->ShowStatus(QString(), true);
  EXPECT_EQ(MemoLines(memo2), QStringList{QStringLiteral("严重错误：  请重启本软件")})
      << "a second severe report replaces the first";
  window->ShowStatus(QStringLiteral("later"), false);
  EXPECT_EQ(MemoLines(memo2), QStringList{QStringLiteral("严重错误：  请重启本软件")});

  const QStringList lines = MemoLines(memo1);
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(window->MessageCount(), 5);
  const char* fields[] = {"1     ", "2     ", "3     ", "4     ", "5     "};
  const QString texts[] = {kFirstLine, QStringLiteral("ordinary"), QStringLiteral("first failure"),
                           QString(), QStringLiteral("later")};
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(lines[i].startsWith(QString::fromLatin1(fields[i]))) << lines[i].toStdString();
    EXPECT_TRUE(lines[i].endsWith(QStringLiteral(" ---") + texts[i])) << lines[i].toStdString();
  }
  // The time between the number field and " ---" is the locale's date and time of the report.
  const QString stamp = lines[1].mid(6, lines[1].indexOf(QStringLiteral(" ---")) - 6);
  const QDateTime after = QDateTime::currentDateTime();
  const QStringList candidates = {DateTimeText(before), DateTimeText(before.addSecs(1)),
                                  DateTimeText(after)};
  EXPECT_TRUE(candidates.contains(stamp)) << stamp.toStdString();
}

// The program log's status lines reach the numbered log from any thread, queued to the
// main thread in order; an error is severe. Once the window is gone they reach stderr alone.
TEST_F(MainWindowTest, LogStatusLinesFromAnyThreadReachTheStatusLog) {
  Make();
  std::thread other([] {
    log::Status("test", LogLevel::kInfo, "来自其他线程");
    log::Status("test", LogLevel::kError, "其他线程的严重错误");
  });
  other.join();
  log::Status("test", LogLevel::kWarning, "主线程的警告");
  EXPECT_EQ(MemoLines(Memo("Memo1")).size(), 1) << "queued, not written at once";
  QCoreApplication::processEvents();
  const QStringList lines = MemoLines(Memo("Memo1"));
  ASSERT_EQ(lines.size(), 4);
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("2     ")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" ---来自其他线程")));
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" ---其他线程的严重错误")));
  EXPECT_TRUE(lines[3].endsWith(QStringLiteral(" ---主线程的警告")));
  EXPECT_EQ(MemoLines(Memo("Memo2")),
            QStringList{QStringLiteral("严重错误： 其他线程的严重错误 请重启本软件")});

  // A line on its way while the window goes dies with it.
  log::Status("test", LogLevel::kInfo, "窗口关闭前的最后一行");
  window.reset();
  testing::LogLines log;
  log::Status("test", LogLevel::kInfo, "窗口关闭之后");
  QCoreApplication::processEvents();
  EXPECT_EQ(log.LinesWith("test: info: 窗口关闭之后"), 1u);
}

TEST_F(MainWindowTest, TextBoxesAreReadOnlyAndTheLogFileHoldsTheNumberedLines) {
  Make();
  window->ShowStatus(QStringLiteral("second"), false);
  window->ShowStatus(QStringLiteral("third, severe"), true);
  window->show();
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString text;
  };
  const Key typing[] = {{Qt::Key_A, Qt::ControlModifier, QString()},
                        {Qt::Key_Delete, Qt::NoModifier, QString()},
                        {Qt::Key_X, Qt::NoModifier, QStringLiteral("x")},
                        {Qt::Key_Backspace, Qt::NoModifier, QString()},
                        {Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")},
                        {Qt::Key_V, Qt::ControlModifier, QString()},
                        {Qt::Key_X, Qt::ControlModifier, QString()}};
  for (const char* name : {"Memo1", "Memo2", "Memo3"}) {
    QPlainTextEdit* memo = Memo(name);
    const QString before = memo->toPlainText();
    memo->setFocus();
    for (const Key& k : typing) {
      QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.text);
      QCoreApplication::sendEvent(memo, &press);
      QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers, k.text);
      QCoreApplication::sendEvent(memo, &release);
    }
    EXPECT_EQ(memo->toPlainText(), before) << name;
  }
  const QStringList file = QString::fromStdString(testing::ReadFile(desktop.StatusLogPath()))
                               .split(u'\n', Qt::SkipEmptyParts);
  EXPECT_EQ(file, MemoLines(Memo("Memo1")));
  EXPECT_EQ(file.size(), 3);
}

TEST_F(MainWindowTest, DisplaySizeDecidesBetweenNoticeAndDialog) {
  const QString notice = QStringLiteral(
      "由于本机屏幕分辨率影响，系统将录制1280x720的视频。\n如不满意当前选择，请增加屏幕"
      "分辨率，\n最好将屏幕分辨率调到长宽比为16:9，如1280x720或1920x1080像素，否则"
      "录制图像会变形！");
  struct Case {
    int width, height;
    bool dialog;
  };
  for (const Case& c : {Case{1919, 1080, false}, Case{1920, 1079, false}, Case{1280, 720, false},
                        Case{1920, 1080, true}, Case{2560, 1440, true}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    desktop.display = {c.width, c.height};
    desktop.resolution_asked = 0;
    desktop.notices.clear();
    Make();
    EXPECT_EQ(desktop.resolution_asked, c.dialog ? 1 : 0);
    EXPECT_TRUE(desktop.messages.empty()) << "no box that waits for an answer";
    if (c.dialog) {
      EXPECT_TRUE(desktop.notices.empty());
    } else {
      ASSERT_EQ(desktop.notices.size(), 1u);
      EXPECT_EQ(desktop.notices[0].text, notice);
      EXPECT_EQ(desktop.notices[0].icon, QMessageBox::NoIcon);
    }
    EXPECT_EQ(window->Is1080p(), c.dialog);
    EXPECT_EQ(Child<QLabel>("label_video")->text(),
              c.dialog
                  ? QStringLiteral("当前系统所录制视频分辨率为 1920x1080 ，是在软件启动时做的选择")
                  : QStringLiteral("当前系统所录制视频分辨率为 1280x720 ，是在软件启动时做的选择"));
    EXPECT_EQ(window->MessageCount(), 1) << "the notice writes no status line";
    window.reset();
  }
}

TEST_F(MainWindowTest, Choosing720pOnALargeDisplay) {
  desktop.display = {2560, 1440};
  desktop.choose_1080p = false;
  Make();
  EXPECT_EQ(desktop.resolution_asked, 1);
  EXPECT_FALSE(window->Is1080p());
  EXPECT_EQ(Child<QLabel>("label_video")->text(),
            QStringLiteral("当前系统所录制视频分辨率为 1280x720 ，是在软件启动时做的选择"));
}

TEST_F(MainWindowTest, ResolutionSettingAndAnUnansweredQuestion) {
  // An administrator's [Capture] Resolution skips the question; unanswered, the question's
  // default is taken and the log says so.
  struct Case {
    const char* setting;  // nullptr: no key
    int width;
    bool by_itself;
    bool asked;
    bool is_1080p;
    bool notice;
    QString line;  // the log's line before the usual first one; empty: none
  };
  const QString unknown =
      QStringLiteral("[Capture] Resolution=4k 无法识别（可用 ask、1080p、720p），启动时询问分辨率");
  const Case cases[] = {
      {nullptr, 1920, false, true, true, false, QString()},
      {"ask", 1920, false, true, true, false, QString()},
      {nullptr, 1920, true, true, true, false,
       QStringLiteral("分辨率选择15秒内无人回答，已自动选定1920x1080")},
      {"1080p", 1920, false, false, true, false, QString()},
      {"720P", 2560, false, false, false, false, QString()},
      {"4k", 1920, false, true, true, false, unknown},
      {"1080p", 1280, false, false, false, true, QString()},
      {"720p", 1280, false, false, false, false, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.setting ? c.setting : "(none)") << " " << c.width
                                      << (c.by_itself ? " unanswered" : ""));
    testing::WriteFile(desktop.settings_path,
                       c.setting ? std::string("[Capture]\nResolution=") + c.setting + "\n" : "");
    desktop.display = {c.width, c.width * 9 / 16};
    desktop.resolution_asked = 0;
    desktop.resolution_by_itself = c.by_itself;
    desktop.notices.clear();
    Make();
    EXPECT_EQ(desktop.resolution_asked, c.asked ? 1 : 0);
    EXPECT_EQ(window->Is1080p(), c.is_1080p);
    EXPECT_EQ(desktop.notices.size(), c.notice ? 1u : 0u);
    QStringList texts;
    for (const QString& line : MemoLines(Memo("Memo1")))
      texts << line.mid(line.indexOf(QStringLiteral(" ---")) + 4);
    const QStringList expected =
        c.line.isEmpty() ? QStringList{kFirstLine} : QStringList{c.line, kFirstLine};
    EXPECT_EQ(texts, expected);
    window.reset();
  }
}

TEST_F(MainWindowTest, EndAskedForDuringTheStartUpSkipsItsRemainingSteps) {
  // SIGTERM while the resolution question or the desktop's screen-sharing question is open.
  struct Case {
    const char* name;
    bool during_question;  // else during the screen's set-up
  };
  for (const Case& c : {Case{"resolution question", true}, Case{"screen set-up", false}}) {
    SCOPED_TRACE(c.name);
    desktop = testing::FakeDesktop(desktop.settings_path);
    const auto end = [this] { desktop.end_requested = true; };
    if (c.during_question) {
      desktop.while_asking = end;
    } else {
      desktop.devices->during_video_set_up = end;
    }
    testing::WriteFile(desktop.settings_path, "[CaptureAudio]\nAudio=1\n");
    desktop.devices->audio_init_result = -5;  // its notice would come last
    Make();
    EXPECT_EQ(desktop.devices->video_set_ups.size(), c.during_question ? 0u : 1u);
    EXPECT_EQ(window->Session() != nullptr, !c.during_question);
    if (window->Session() != nullptr) {
      EXPECT_FALSE(window->Session()->Started());
    }
    EXPECT_TRUE(desktop.devices->intervals.empty());
    EXPECT_TRUE(desktop.notices.empty());
    EXPECT_TRUE(desktop.messages.empty());
    EXPECT_EQ(window->MessageCount(), 0);
    EXPECT_FALSE(timer_was_armed);
    EXPECT_FALSE(window->StartUpCompleted());
    window.reset();
    EXPECT_EQ(desktop.slept_ms, 0) << "no teardown pause after a start-up cut short";
  }
}

TEST_F(MainWindowTest, StartUpReadsTheSettingsFile) {
  testing::WriteFile(desktop.settings_path,
                     "[onvif]\nsID=42\nnFrameRate=15\nsAsk=Q\nsReplay1=A\nsReplay2=B\n"
                     "[CaptureAudio]\nAudio=1\n");
  desktop.addresses = {"192.168.1.20"};
  Make();
  ASSERT_TRUE(window->LoadedSettings().has_value());
  const Settings& s = *window->LoadedSettings();
  EXPECT_EQ(s.stationId, QStringLiteral("42"));
  EXPECT_EQ(s.nFrameRate, 15);
  EXPECT_EQ(s.sAsk, QByteArray("Q"));
  EXPECT_EQ(s.sReplyText, QByteArray("A[192.168.1.20]/42B"));
  EXPECT_TRUE(s.bAudio);
  EXPECT_TRUE(window->StartUpCompleted());
}

TEST_F(MainWindowTest, UnwritableFolderStopsTheStartUpAndLeavesTheWindowUsable) {
  testing::ReadOnlyFolder read_only(dir.Path());
  if (!read_only.Ok()) GTEST_SKIP() << "cannot make a read-only folder here";
  Make();
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0].text,
            QStringLiteral("Unable to write to ") + QString::fromStdString(desktop.settings_path));
  EXPECT_EQ(desktop.messages[0].icon, QMessageBox::Critical);
  EXPECT_FALSE(window->StartUpCompleted());
  EXPECT_FALSE(window->LoadedSettings().has_value());
  EXPECT_FALSE(timer_was_armed) << "no update check or discovery after a failed start";
  // The failure as a severe line, and once that the log file beside cannot be written.
  const QStringList lines = MemoLines(Memo("Memo1"));
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].contains(QStringLiteral("软件启动未完成：无法写入 ") +
                                QString::fromStdString(desktop.settings_path)))
      << lines[0].toStdString();
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("状态日志文件无法写入：") +
                                QString::fromStdString(desktop.StatusLogPath())))
      << lines[1].toStdString();
  EXPECT_EQ(Child<QLabel>("label_video")->text(), QStringLiteral("label_video"));

  // Still a working window: it shows, reports and closes, and its teardown runs.
  window->show();
  window->ShowStatus(QStringLiteral("still here"), false);
  EXPECT_EQ(window->MessageCount(), 3);
  EXPECT_TRUE(window->close());
  window.reset();
  EXPECT_EQ(desktop.slept_ms, 1000);
  EXPECT_EQ(desktop.messages.size(), 1u) << "the teardown reports nothing";
}

TEST_F(MainWindowTest, UpdateProgressDrivesTheBarAndNoticeReplacesTheRedBox) {
  Make();
  auto* bar = Child<QProgressBar>("ProgressBar1");
  window->BeginProgress(1000);
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 1000);
  EXPECT_EQ(bar->value(), 0);
  window->SetProgress(500);
  EXPECT_EQ(bar->value(), 500);
  window->EndProgress();
  EXPECT_EQ(bar->value(), 0);
  // A transfer of unknown size shows the busy bar (0..0); its end stops it.
  window->BeginProgress(0);
  EXPECT_EQ(bar->maximum(), 0);
  window->EndProgress();
  EXPECT_GT(bar->maximum(), 0) << "the bar stays busy";
  EXPECT_EQ(bar->value(), 0);

  window->BeginProgress(qint64{6} << 30);  // 6 GiB does not fit the bar's int
  window->SetProgress(qint64{3} << 30);
  EXPECT_NEAR(static_cast<double>(bar->value()) / bar->maximum(), 0.5, 0.01);

  window->ShowStatus(QStringLiteral("bad"), true);
  window->SetNotice(QStringLiteral("检测到有新版本上线，正在更新，请稍候..."));
  EXPECT_EQ(MemoLines(Memo("Memo2")),
            QStringList{QStringLiteral("检测到有新版本上线，正在更新，请稍候...")});
}

TEST_F(MainWindowTest, MinimisedWithoutATrayAndShownAgain) {
  // No tray here (offscreen): the start at login leaves the window iconified, not hidden
  // for good; the tray's menu or a second start brings it back.
  Make();
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  window->ShowMinimizedToTray();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isMinimized());
  window->ShowWindow();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
  auto* menu = window->findChild<QMenu*>(QStringLiteral("tray_menu"));
  ASSERT_NE(menu, nullptr);
  QStringList actions;
  for (QAction* a : menu->actions()) actions << a->text();
  EXPECT_EQ(actions, (QStringList{QStringLiteral("显示主窗口"), QStringLiteral("退出")}));
  window->hide();
  menu->actions().front()->trigger();
  EXPECT_TRUE(window->isVisible());

  // Quit from the tray while the window is hidden there: Qt's own end of the program (the
  // last visible window closed) does not come, so the window says it closed.
  for (const bool by_system : {false, true}) {
    window.reset();
    Make();
    int closed = 0;
    QObject::connect(window.get(), &MainWindow::Closed, [&closed] { ++closed; });
    window->hide();
    if (by_system) {
      window->EndBySystem();
    } else {
      window->findChild<QMenu*>(QStringLiteral("tray_menu"))->actions().back()->trigger();
    }
    EXPECT_EQ(closed, 1) << by_system;
  }
}

TEST_F(MainWindowTest, TeardownPausesOneSecond) {
  Make();
  window->show();
  EXPECT_TRUE(window->close());
  window.reset();
  EXPECT_EQ(desktop.slept_ms, 1000);
}

}  // namespace
}  // namespace kestova
