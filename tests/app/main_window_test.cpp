#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>

#include <memory>

#include "app/status_line.h"
#include "tests/app/fake_desktop.h"
#include "tests/app/memo_lines.h"
#include "tests/app/read_only_folder.h"
#include "tests/app/window_fixture.h"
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
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Kestova桌面直播"));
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
  ASSERT_EQ(help.size(), 27);
  EXPECT_EQ(help.front(), QStringLiteral("尊敬的用户："));
  EXPECT_EQ(help.back(), QStringLiteral("谢谢您的使用！"));
  for (int empty : {2, 4, 7, 9, 12, 14, 17, 18, 20, 25, 26}) {
    EXPECT_TRUE(help[empty - 1].isEmpty()) << "line " << empty;
  }
  EXPECT_EQ(help[22], QStringLiteral("人工特别设置过）。"));

  EXPECT_EQ(Timer1()->interval(), 1000);
  EXPECT_TRUE(timer_was_armed) << "armed as the last step of the start-up";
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
  window->showStatus(QStringLiteral("severe early"), true);
  for (int i = 0; i < kStatusLogLines + 10; ++i) window->showStatus(QString::number(i), false);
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

  window->showStatus(QStringLiteral("ordinary"), false);
  EXPECT_EQ(MemoLines(memo2), QStringList{QString()}) << "an ordinary report leaves the red box";

  window->showStatus(QStringLiteral("first failure"), true);
  EXPECT_EQ(MemoLines(memo2), QStringList{QStringLiteral("严重错误： first failure 请重启本软件")});

  window->showStatus(QString(), true);
  EXPECT_EQ(MemoLines(memo2), QStringList{QStringLiteral("严重错误：  请重启本软件")})
      << "a second severe report replaces the first";
  window->showStatus(QStringLiteral("later"), false);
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
    desktop.messages.clear();
    Make();
    EXPECT_EQ(desktop.resolution_asked, c.dialog ? 1 : 0);
    if (c.dialog) {
      EXPECT_TRUE(desktop.messages.empty());
    } else {
      ASSERT_EQ(desktop.messages.size(), 1u);
      EXPECT_EQ(desktop.messages[0].text, notice);
      EXPECT_EQ(desktop.messages[0].icon, QMessageBox::NoIcon);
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
  testing::ReadOnlyFolder read_only(dir.path());
  if (!read_only.ok()) GTEST_SKIP() << "cannot make a read-only folder here";
  Make();
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0].text,
            QStringLiteral("Unable to write to ") + QString::fromStdString(desktop.settings_path));
  EXPECT_EQ(desktop.messages[0].icon, QMessageBox::Critical);
  EXPECT_FALSE(window->StartUpCompleted());
  EXPECT_FALSE(window->LoadedSettings().has_value());
  EXPECT_FALSE(timer_was_armed) << "no update check or discovery after a failed start";
  EXPECT_EQ(window->MessageCount(), 1) << "only the failure, as a severe line";
  EXPECT_EQ(Child<QLabel>("label_video")->text(), QStringLiteral("label_video"));

  // Still a working window: it shows, reports and closes, and its teardown runs.
  window->show();
  window->showStatus(QStringLiteral("still here"), false);
  EXPECT_EQ(window->MessageCount(), 2);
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

  window->showStatus(QStringLiteral("bad"), true);
  window->setNotice(QStringLiteral("检测到有新版本上线，正在更新，请稍候..."));
  EXPECT_EQ(MemoLines(Memo("Memo2")),
            QStringList{QStringLiteral("检测到有新版本上线，正在更新，请稍候...")});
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
