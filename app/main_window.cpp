#include "app/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>
#include <iterator>
#include <mutex>
#include <utility>

#include "app/autostart_box.h"
#include "app/desktop.h"
#include "app/error_report.h"
#include "app/live_session.h"
#include "app/resolution_dialog.h"
#include "app/status_line.h"
#include "app/status_log_file.h"
#include "platform/ini.h"
#include "platform/log.h"

namespace kestova {
namespace {

const char* const kHelpLines[] = {
    "尊敬的用户：",
    "",
    "非常感谢您使用Kestova桌面直播软件。",
    "",
    "本软件将教师授课时运行PPT、播放教学视频的电脑屏幕做为视频输入源、声卡做为音频输入源，",
    "实时传输给Kestova录课导播台。",
    "",
    "使用方法：",
    "",
    "1、正常运行本软件即可，在同一个局域网内，导播台会通过发现功能找到本软件，无须人工干涉。",
    "2、若导播台无法自动发现本软件，则可通过导播台手工连接方式以IP连接。",
    "3、窗口标题和托盘图标显示是否正在直播、向哪个导播台直播；关闭窗口后托盘图标也随之消失。",
    "4、本软件使用 UDP 37020 端口（导播台的发现）和 TCP 37021 端口（视频和声音），",
    "防火墙须放行这两个端口。",
    "",
    "问题解决：",
    "",
    "1、在运行过程中主界面底部框中有文字错误提示，请关闭本软件，检查网络及防火墙，并重新运行本软件"
    "。",
    "2、若存在实在解决不了的问题，请卸载本软件后再重新安装（卸载方法见下）。",
    "",
    "Windows：",
    "",
    "1、第一次安装完运行时，windows防火墙有安全提示，请务必打开公用网络及专用网络对本软件的阻挡。",
    "2、卸载：执行开始菜单里的【Kestova桌面直播】中的卸载程序。",
    "",
    "Linux：",
    "",
    "1、若开启了防火墙，须放行两个端口，如：sudo ufw allow 37020/udp 和 sudo ufw allow 37021/tcp。",
    "2、设置文件：软件包安装的在 ~/.config/kestova-live/onvif.ini（管理员的默认设置在",
    "/etc/kestova-live/onvif.ini），自行编译的在程序所在的文件夹；状态日志 status.log 在",
    "~/.local/state/kestova-live/（软件包）或设置文件旁边。",
    "3、卸载：sudo apt remove kestova-live（连同 /etc 下的设置一起删除：sudo apt purge "
    "kestova-live）。",
    "",
    "注意事项：",
    "",
    "1、若需要导播台使用发现功能发现本设备，请保证打开路由器组播协议支持（一般路由器都会打开，除非",
    "人工特别设置过）。",
    "2、在授课结束时，请即时关闭本软件。",
    "",
    "",
    "谢谢您的使用！",
};

// Read-only: the log is evidence and the help is text; both can still be selected and
// copied, by mouse and by keyboard.
QPlainTextEdit* MakeMemo(QWidget* parent, const char* name) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(QString::fromLatin1(name));
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setReadOnly(true);
  memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return memo;
}

template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// The video parameters the link is set up with, by the resolution chosen at start.
struct VideoParameters {
  int32_t frame_rate, width, height, bit_rate;
};
constexpr VideoParameters k1080p{30, 1920, 1080, 3 * 1048576};
constexpr VideoParameters k720p{30, 1280, 720, 2 * 1048576};

// Output rate asked for by the Tag of a rate button; Tag 0 asks for the capture rate.
int32_t RateOfTag(int tag, int32_t capture_rate) {
  static constexpr int32_t kRates[] = {0, 25, 15, 10, 20, 5};
  if (tag <= 0 || tag >= static_cast<int>(std::size(kRates))) return capture_rate;
  return kRates[tag];
}

const QString kNoSoundDevice = QStringLiteral("本系统无法初始化声卡采集设备，不能提供音频服务");
const QString kNoVideo = QStringLiteral("当前视频压缩未启动，采集帧率未知，不可设置");
// The page's own text after a start that ended before the console link existed.
const QString kNoCapture = QStringLiteral(
    "软件启动未完成，视频和音频采集未运行，不可设置。请按启动时的错误提示处理后重新启动本软件");

// The tray's picture: a screen, with a red dot while a console receives it.
QIcon StateIcon(bool live) {
  QPixmap picture(64, 64);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 110, 200));
  p.drawRoundedRect(QRectF(4, 10, 56, 38), 5, 5);
  p.setBrush(QColor(230, 230, 230));
  p.drawRect(QRectF(24, 48, 16, 6));
  p.drawRect(QRectF(16, 54, 32, 4));
  p.setBrush(live ? QColor(230, 30, 30) : QColor(150, 150, 150));
  p.drawEllipse(QRectF(36, 26, 26, 26));
  p.end();
  return QIcon(picture);
}

}  // namespace

QString SoundFormatWords(const QString& text) {
  static const QRegularExpression kText(QStringLiteral(
      "^源音频：AV_SAMPLE_FMT_(\\w+), (\\d+), (\\d+)通道;\\s*录制成：AV_SAMPLE_FMT_\\w+, (\\d+), "
      "(\\d+)通道$"));
  const QRegularExpressionMatch m = kText.match(text);
  if (!m.hasMatch()) return text;
  const auto rate = [](const QString& hz) {
    const int n = hz.toInt();
    return (n % 1000 == 0 ? QString::number(n / 1000) : QString::number(n / 1000.0, 'f', 1)) +
           QStringLiteral(" kHz");
  };
  const auto channels = [](const QString& count) {
    const int n = count.toInt();
    if (n == 1) return QStringLiteral("单声道");
    if (n == 2) return QStringLiteral("立体声");
    return QStringLiteral("%1 声道").arg(n);
  };
  QString sample = m.captured(1);
  if (sample.endsWith(u'P')) sample.chop(1);  // planar or not, the same numbers
  static const std::pair<const char*, const char*> kSamples[] = {
      {"U8", "8 位整数"},   {"S16", "16 位整数"}, {"S32", "32 位整数"},
      {"S64", "64 位整数"}, {"FLT", "32 位浮点"}, {"DBL", "64 位浮点"}};
  QString sample_words;
  for (const auto& [name, words] : kSamples) {
    if (sample == QLatin1String(name))
      sample_words = QStringLiteral("（%1）").arg(QString::fromUtf8(words));
  }
  return QStringLiteral("源音频：") + rate(m.captured(2)) + u' ' + channels(m.captured(3)) +
         sample_words + QStringLiteral("；录制成：") + rate(m.captured(4)) + u' ' +
         channels(m.captured(5)) + QStringLiteral(" AAC");
}

QString LiveStateText(const LiveState& state) {
  if (state.peer.empty()) return QStringLiteral("等待导播台连接");
  return QStringLiteral("正在向 %1 直播（自 %2 起）")
      .arg(QString::fromStdString(state.peer), state.since.toString(QStringLiteral("HH:mm")));
}

MainWindow::MainWindow(Desktop& desktop, QWidget* parent) : QMainWindow(parent), desktop_(desktop) {
  BuildControls();
  ListenToLog();
  QString error;
  if (!RunHandler(
          desktop_, this, [this] { Create(); }, &error)) {
    // The box is gone once answered; the red box keeps the reason in view.
    ShowStatus(QStringLiteral("软件启动未完成：") + error +
                   (session_ ? QString() : QStringLiteral("，视频和音频采集未运行")),
               true);
  }
}

MainWindow::~MainWindow() {
  RunHandler(desktop_, this, [this] { Destroy(); });
  StopListeningToLog();
}

struct MainWindow::LogGate {
  std::mutex mutex;
  MainWindow* window = nullptr;  // null once the teardown has run; guarded by mutex
};

void MainWindow::ListenToLog() {
  log_gate_ = std::make_shared<LogGate>();
  log_gate_->window = this;
  log::SetStatusWriter([gate = log_gate_](LogLevel level, const std::string& text) {
    // Under the lock the window cannot go; a line it has not shown when it goes dies with it.
    std::lock_guard lock(gate->mutex);
    MainWindow* window = gate->window;
    if (window == nullptr) return;
    QMetaObject::invokeMethod(
        window,
        [window, line = QString::fromStdString(text), severe = level == LogLevel::kError] {
          window->ShowStatus(line, severe);
        },
        Qt::QueuedConnection);
  });
}

void MainWindow::StopListeningToLog() {
  log::SetStatusWriter({});
  std::lock_guard lock(log_gate_->mutex);
  log_gate_->window = nullptr;
}

void MainWindow::BuildControls() {
  setObjectName(QStringLiteral("frmmain"));
  setWindowTitle(kAppTitle);
  QFont f = font();
  f.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                 QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
  f.setPixelSize(12);
  setFont(f);
  setFixedSize(597, 516);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  pages_ = Named(new QTabWidget(this), "PageControl1");
  setCentralWidget(pages_);
  BuildStatusPage();
  BuildHelpPage();
  BuildSettingsPage();
  pages_->addTab(status_page_, QStringLiteral("运行状态"));
  pages_->addTab(help_page_, QStringLiteral("帮助信息"));
  pages_->addTab(settings_page_, QStringLiteral("设置"));
  pages_->setCurrentWidget(status_page_);
  connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
    if (pages_->widget(index) == settings_page_) {
      RunHandler(desktop_, this, [this] { ShowSettingsPage(); });
    }
  });

  BuildTray();
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // The desktop session ends: every window closes, and nobody is asked.
    connect(app, &QGuiApplication::commitDataRequest, this, [this] { end_by_system_ = true; });
  }

  start_up_timer_ = Named(new QTimer(this), "Timer1");
  start_up_timer_->setInterval(1000);
  connect(start_up_timer_, &QTimer::timeout, this,
          [this] { RunHandler(desktop_, this, [this] { OnStartUpTimer(); }); });
}

void MainWindow::BuildTray() {
  tray_ = new QSystemTrayIcon(StateIcon(false), this);
  tray_->setObjectName(QStringLiteral("tray"));
  tray_->setToolTip(kAppTitle);
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("tray_menu"));
  connect(menu->addAction(QStringLiteral("显示主窗口")), &QAction::triggered, this,
          &MainWindow::ShowWindow);
  connect(menu->addAction(QStringLiteral("退出")), &QAction::triggered, this, &QWidget::close);
  tray_->setContextMenu(menu);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) ShowWindow();
  });
  // Without a tray now, Qt adds the icon once one appears (a panel that starts later).
  tray_->show();
}

void MainWindow::ShowLiveState() {
  if (!session_) return;
  const LiveState& live = session_->Live();
  const QString text = kAppTitle + QStringLiteral(" - ") + LiveStateText(live);
  setWindowTitle(text);
  tray_->setToolTip(text);
  tray_->setIcon(StateIcon(!live.peer.empty()));
  setWindowIcon(tray_->icon());
}

void MainWindow::ShowWindow() {
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
}

void MainWindow::ShowMinimizedToTray() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    hide();
  } else {
    showMinimized();
  }
}

void MainWindow::EndBySystem() {
  end_by_system_ = true;
  close();
}

// The log above, the progress bar and the red box below the splitter.
void MainWindow::BuildStatusPage() {
  status_page_ = Named(new QWidget, "TabSheet1");
  auto* status_layout = new QVBoxLayout(status_page_);
  status_layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = Named(new QSplitter(Qt::Vertical, status_page_), "Splitter1");
  status_layout->addWidget(splitter_);
  status_log_ = MakeMemo(splitter_, "Memo1");
  status_log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  status_log_->setMaximumBlockCount(kStatusLogLines);
  auto* bottom = new QWidget(splitter_);
  auto* bottom_layout = new QVBoxLayout(bottom);
  bottom_layout->setContentsMargins(0, 0, 0, 0);
  bottom_layout->setSpacing(0);
  progress_bar_ = Named(new QProgressBar(bottom), "ProgressBar1");
  progress_bar_->setFixedHeight(11);
  progress_bar_->setTextVisible(false);
  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(0);
  severe_box_ = MakeMemo(bottom, "Memo2");
  severe_box_->setFixedHeight(50);
  severe_box_->setFrameStyle(QFrame::Box | QFrame::Plain);
  QPalette red = severe_box_->palette();
  red.setColor(QPalette::Text, QColor(255, 64, 64));
  severe_box_->setPalette(red);
  severe_box_->setPlainText(QString());  // one empty line
  bottom_layout->addWidget(progress_bar_);
  bottom_layout->addWidget(severe_box_);
  splitter_->addWidget(status_log_);
  splitter_->addWidget(bottom);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  splitter_->setCollapsible(1, false);
}

void MainWindow::BuildHelpPage() {
  help_page_ = Named(new QWidget, "TabSheet2");
  auto* help_layout = new QVBoxLayout(help_page_);
  help_layout->setContentsMargins(0, 0, 0, 0);
  help_text_ = MakeMemo(help_page_, "Memo3");
  QStringList help;
  for (const char* line : kHelpLines) help << QString::fromUtf8(line);
  help_text_->setPlainText(help.join(u'\n'));
  help_layout->addWidget(help_text_);
}

// Sound and output rate; what it shows comes from the live session once that exists.
void MainWindow::BuildSettingsPage() {
  settings_page_ = Named(new QWidget, "t3");
  auto* settings_layout = new QVBoxLayout(settings_page_);
  settings_layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  const int caption_width = 560;
  start_info_label_ = Named(new QLabel(QStringLiteral("lab_info"), settings_page_), "lab_info");
  start_info_label_->setFixedWidth(caption_width);
  start_info_label_->setWordWrap(true);
  sound_box_ = Named(new QCheckBox(QStringLiteral("同步录制声音"), settings_page_), "cb_audio");
  sound_label_ = Named(new QLabel(QStringLiteral("audio"), settings_page_), "Label_audio");
  resolution_label_ =
      Named(new QLabel(QStringLiteral("label_video"), settings_page_), "label_video");
  resolution_label_->setFixedWidth(caption_width);
  resolution_label_->setWordWrap(true);
  rate_label_ = Named(new QLabel(QStringLiteral("label_video"), settings_page_), "Lab_framecout");
  struct RateButton {
    QRadioButton*& button;
    const char* name;
    const char* text;
    int tag;
  };
  const RateButton rates[] = {
      {rate_as_captured_, "rb_0", "与采集帧率一样，不丢帧", 0},
      {rate_25_, "rb_1", "25帧/秒", 1},
      {rate_20_, "rb_4", "20帧/秒", 4},
      {rate_15_, "rb_2", "15帧/秒", 2},
      {rate_10_, "rb_3", "10帧/秒", 3},
      {rate_5_, "rb_5", "5帧/秒", 5},
  };
  for (QWidget* w : std::initializer_list<QWidget*>{start_info_label_, sound_box_, sound_label_,
                                                    resolution_label_, rate_label_}) {
    settings_layout->addWidget(w);
  }
  for (const RateButton& r : rates) {
    QRadioButton* b = Named(new QRadioButton(QString::fromUtf8(r.text), settings_page_), r.name);
    r.button = b;
    b->setProperty("tag", r.tag);
    settings_layout->addWidget(b);
    connect(b, &QAbstractButton::clicked, this,
            [this, b] { RunHandler(desktop_, this, [this, b] { OnRateButtonClicked(b); }); });
  }
  AddAutostartBox(settings_page_, settings_layout, desktop_, this);
  connect(sound_box_, &QAbstractButton::clicked, this,
          [this] { RunHandler(desktop_, this, [this] { OnSoundBoxClicked(); }); });
}

void MainWindow::Create() {
  message_count_ = 0;
  is_1080p_ = false;
  // Notices wait for nobody and come once the services run: a console that connects while
  // one is on screen is served.
  notices_.clear();
  std::string unknown;
  const ResolutionSetting setting = ReadResolutionSetting(desktop_.SettingsPath(), &unknown);
  if (!unknown.empty()) {
    ShowStatus(QStringLiteral("[Capture] Resolution=") + QString::fromStdString(unknown) +
                   QStringLiteral(" 无法识别（可用 ask、1080p、720p），启动时询问分辨率"),
               false);
  }
  const DisplaySize display = desktop_.PrimaryDisplaySize();
  if (display.width < 1920 || display.height < 1080) {
    // The display cannot give 1080p whatever is set; a chosen 720p needs no explanation.
    if (setting != ResolutionSetting::k720p) {
      notices_.push_back({QStringLiteral("由于本机屏幕分辨率影响，系统将录制1280x720的视频。\n"
                                         "如不满意当前选择，请增加屏幕分辨率，\n"
                                         "最好将屏幕分辨率调到长宽比为16:9，如1280x720或"
                                         "1920x1080像素，否则录制图像会变形！"),
                          QMessageBox::NoIcon});
    }
  } else if (setting != ResolutionSetting::kAsk) {
    is_1080p_ = setting == ResolutionSetting::k1080p;
  } else {
    const ResolutionAnswer answer = desktop_.ChooseResolution(this);
    is_1080p_ = answer.is_1080p;
    if (answer.by_itself) {
      ShowStatus(QStringLiteral("分辨率选择%1秒内无人回答，已自动选定%2")
                     .arg(ResolutionDialog::kAnswerTime.count())
                     .arg(is_1080p_ ? QStringLiteral("1920x1080") : QStringLiteral("1280x720")),
                 false);
    }
  }
  // An end asked for while a question was open skips everything after it.
  if (desktop_.EndRequested() || !StartServices()) return;
  for (const Notice& n : notices_) desktop_.ShowNotice(this, n.text, n.icon);
  notices_.clear();
  pages_->setCurrentWidget(status_page_);
  resolution_label_->setText((is_1080p_ ? QStringLiteral("当前系统所录制视频分辨率为 1920x1080 ")
                                        : QStringLiteral("当前系统所录制视频分辨率为 1280x720 ")) +
                             QStringLiteral("，是在软件启动时做的选择"));
  ShowStatus(QStringLiteral("在实际使用时，请最小化本软件，以免遮挡屏幕"), false);
  start_up_timer_->start();
  start_up_completed_ = true;
}

bool MainWindow::StartServices() {
  settings_ = LoadSettings(desktop_.SettingsPath(), [this] { return desktop_.LocalAddresses(); });
  session_ = std::make_unique<LiveSession>(
      desktop_.MakeSourceFactory(),
      [this](const std::string& text) { ShowStatus(QString::fromStdString(text), false); },
      desktop_.ConsolePort());
  session_->SetStationID(settings_->stationId.toStdString());
  if (const QString notice = AllowListNotice(*settings_); !notice.isEmpty()) ShowStatus(notice);
  session_->SetAllowList(settings_->consoleAllow);
  session_->SetMonitors(desktop_.Monitors(), settings_->captureMonitor);
  const VideoParameters& v = is_1080p_ ? k1080p : k720p;
  const int result = session_->SetUp(v.frame_rate, v.width, v.height, v.bit_rate);
  // The set-up may have waited for the desktop's screen-sharing question; nothing starts
  // after an end asked for meanwhile (the teardown stops what exists).
  if (desktop_.EndRequested()) return false;
  if (result == -2 || result == -1) {
    // Cleared before the box, so nothing that runs meanwhile or in the teardown reaches the
    // half-built session.
    std::unique_ptr<LiveSession> half_built = std::move(session_);
    desktop_.ShowMessage(
        this,
        result == -2
            ? QStringLiteral("初始化系统【视频服务】出错，软件将退出。")
            : QStringLiteral("初始化系统【网络服务】出错，软件将退出，重启操作系统能解决此问题。"),
        QMessageBox::Critical);
    desktop_.EndAtOnce(std::move(half_built), kExitSetUpFailed);
    return false;
  }
  if (result == -3) {
    // With the sound switched off the failure costs nothing now: the log and the settings
    // page say it, no box.
    const QString text = QStringLiteral("初始化【音频服务】出错，将无法采集音频。");
    ShowStatus(text, false);
    if (settings_->bAudio) notices_.push_back({text, QMessageBox::Information});
  }
  int32_t capture_rate = 0;
  int32_t output_rate = 0;
  if (session_->GetRates(capture_rate, output_rate) == -1) {
    // The session goes on without a screen capture it could not make; say so where it shows.
    ShowStatus(QStringLiteral("视频采集未能启动，无法向导播台提供视频"), true);
  }
  session_->SetOutputRate(settings_->nFrameRate);
  session_->SetLiveStateHandler([this](const LiveState&) { ShowLiveState(); });
  ShowLiveState();
  session_->Start();
  // Unticked, the session's sound is off as made; ticked, the click switches it on.
  SetCheckedAsClick(sound_box_, settings_->bAudio);
  WatchScreens();
  return true;
}

void MainWindow::WatchScreens() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return;
  connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
    WatchScreen(screen);
    OnScreensChanged();
  });
  connect(app, &QGuiApplication::screenRemoved, this, [this] { OnScreensChanged(); });
  connect(app, &QGuiApplication::primaryScreenChanged, this, [this] { OnScreensChanged(); });
  for (QScreen* screen : QGuiApplication::screens()) WatchScreen(screen);
}

void MainWindow::WatchScreen(QScreen* screen) {
  connect(screen, &QScreen::geometryChanged, this, [this] { OnScreensChanged(); });
}

void MainWindow::OnScreensChanged() {
  if (session_) session_->MonitorsChanged(desktop_.Monitors());
}

void MainWindow::StopServices() {
  // The session closes the consoles and the server here, then joins its threads.
  session_.reset();
}

void MainWindow::Destroy() {
  start_up_timer_->stop();
  if (discovery_) discovery_->Close();
  StopServices();
  // The pause lets the consoles see the end; a start-up cut short had none.
  if (start_up_completed_ || !desktop_.EndRequested()) desktop_.Sleep(1000);
}

void MainWindow::ShowSettingsPage() {
  QRadioButton* const rate_buttons[] = {rate_as_captured_, rate_25_, rate_15_,
                                        rate_10_,          rate_20_, rate_5_};
  const auto enable_rates = [&rate_buttons](bool enable) {
    for (QRadioButton* b : rate_buttons) b->setEnabled(enable);
  };
  if (!session_) {
    sound_box_->setEnabled(false);
    sound_label_->clear();
    rate_label_->setText(kNoCapture);
    enable_rates(false);
    return;
  }
  const bool has_device = session_->HasSoundDevice();
  sound_box_->setEnabled(has_device);
  if (!has_device) sound_box_->setText(kNoSoundDevice);
  sound_label_->setText(SoundFormatWords(QString::fromStdString(session_->AudioParameterText())));

  int32_t capture_rate = 0;
  int32_t output_rate = 0;
  if (session_->GetRates(capture_rate, output_rate) == -1) {
    rate_label_->setText(kNoVideo);
    enable_rates(false);
    return;
  }
  rate_label_->setText(QStringLiteral("当前视频采集帧率为：") + QString::number(capture_rate) +
                       QStringLiteral("帧/秒，您可以设置为如下输出帧率，马上生效"));
  // The button whose fixed rate (by its Tag) is the current output rate; rate_as_captured_ has
  // none.
  QRadioButton* fixed = nullptr;
  for (QRadioButton* b : {rate_25_, rate_15_, rate_10_, rate_20_, rate_5_}) {
    if (RateOfTag(b->property("tag").toInt(), capture_rate) == output_rate) fixed = b;
  }
  if (fixed != nullptr) SetCheckedAsClick(fixed, true);
  if (output_rate == capture_rate) SetCheckedAsClick(rate_as_captured_, true);
  enable_rates(true);
}

void MainWindow::OnRateButtonClicked(QAbstractButton* sender) {
  int32_t capture_rate = 0;
  int32_t output_rate = 0;
  // The buttons are enabled only while the link reports its rates; a rate can't be derived
  // from a capture that does not run.
  if (!session_ || session_->GetRates(capture_rate, output_rate) == -1) return;
  int32_t rate = RateOfTag(sender->property("tag").toInt(), capture_rate);
  if (rate > capture_rate) rate = capture_rate;
  session_->SetOutputRate(rate);
  ini::WriteInteger(desktop_.SettingsPath(), "onvif", "nFrameRate", rate);
}

void MainWindow::OnSoundBoxClicked() {
  if (!session_) return;
  const bool ticked = sound_box_->isChecked();
  session_->SetSoundEnabled(ticked);
  // The start ticks the box from the file: nothing to store then ("Audio=257" reads as on),
  // and a file the user may not change must not end the start.
  const std::string path = desktop_.SettingsPath();
  if (StoredSoundFlag(path) != ticked)
    ini::WriteInteger(path, "CaptureAudio", "Audio", ticked ? 1 : 0);
}

void MainWindow::SetCheckedAsClick(QAbstractButton* button, bool checked) {
  if (button->isChecked() == checked) return;
  button->setChecked(checked);
  if (button->isChecked() != checked) return;  // an exclusive radio button can't be unticked
  Click(button);
}

void MainWindow::Click(QAbstractButton* button) {
  if (button == sound_box_) {
    OnSoundBoxClicked();
  } else {
    OnRateButtonClicked(button);
  }
}

void MainWindow::OnStartUpTimer() {
  start_up_timer_->stop();
  // Discovery and the address lines first: an update check may take up to an hour to
  // download, and the PC must be found meanwhile.
  const QString started = DateTimeText(QDateTime::currentDateTime());
  const auto write_addresses = [this, started](const QString& addresses) {
    ShowStatus(QStringLiteral("直播地址：") + addresses, false);
    start_info_label_->setText(QStringLiteral("启动时间：") + started + QStringLiteral(" ") +
                               QStringLiteral(" 本机地址：") + addresses);
  };
  const QString addresses = GetLocalAddressList([this] { return desktop_.LocalAddresses(); });
  write_addresses(addresses);
  discovery_ = std::make_unique<DiscoveryResponder>(*this, settings_->sAsk,
                                                    ReplyText(*settings_, addresses));
  discovery_->SetAllowList(settings_->consoleAllow);
  discovery_->SetUp();
  // Interfaces that come and go (a network that comes up after the start, a cable moved)
  // rewrite the address lines and the reply; the responder joins the group again.
  discovery_->FollowNetwork([this] { return desktop_.LocalAddresses(); },
                            [this, write_addresses](const std::vector<std::string>& now) {
                              const QString list = GetLocalAddressList([&now] { return now; });
                              write_addresses(list);
                              discovery_->SetReply(ReplyText(*settings_, list));
                            });
  ShowStatus(QStringLiteral("已准备好为Kestova录课导播台服务"), false);

  if (!update_) {
    update_ =
        std::make_unique<UpdateChecker>(*this, LoadUpdateSettings(desktop_.UpdateSettingsPath()));
  }
  // A close that arrived during the check is carried out once the check has returned, also
  // when the check ends by an error.
  struct CheckScope {
    MainWindow& w;
    explicit CheckScope(MainWindow& window) : w(window) { w.check_running_ = true; }
    ~CheckScope() {
      w.check_running_ = false;
      if (w.close_after_check_)
        QMetaObject::invokeMethod(&w, &QWidget::close, Qt::QueuedConnection);
    }
    CheckScope(const CheckScope&) = delete;
    CheckScope& operator=(const CheckScope&) = delete;
  };
  int result = 0;
  {
    CheckScope scope(*this);
    result = update_->CheckNewVersion();
  }
  if (close_after_check_) return;
  if (result == -1) close();  // the installer runs and replaces the program
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing while live ends the lesson's recording: asked once, never on the system's end.
  if (!end_by_system_ && !close_confirmed_ && session_ && !session_->Live().peer.empty()) {
    if (!desktop_.Confirm(this, LiveStateText(session_->Live()) +
                                    QStringLiteral("。\n关闭本软件将中断直播，确定要关闭吗？"))) {
      event->ignore();
      return;
    }
    close_confirmed_ = true;
  }
  if (check_running_) {
    close_after_check_ = true;
    if (update_) update_->Abort();
    event->ignore();
    return;
  }
  event->accept();
  emit Closed();
}

void MainWindow::ShowStatus(const QString& text, bool severe) {
  ++message_count_;
  const QString line = StatusLine(message_count_, QDateTime::currentDateTime(), text);
  status_log_->appendPlainText(line);
  if (severe) severe_box_->setPlainText(SevereNotice(text));
  if (!log_file_) log_file_ = std::make_unique<StatusLogFile>(desktop_.StatusLogPath());
  if (!log_file_->Append(line) && !log_file_failed_) {
    log_file_failed_ = true;  // said once, in the window only
    ShowStatus(QStringLiteral("状态日志文件无法写入：") + QString::fromStdString(log_file_->Path()),
               false);
  }
}

void MainWindow::ShowMessageBox(const QString& text) {
  desktop_.ShowMessage(this, text, QMessageBox::NoIcon);
}

void MainWindow::SetNotice(const QString& text) {
  severe_box_->setPlainText(text);
}

void MainWindow::BeginProgress(qint64 total) {
  // The bar counts in int; an installer above 2 GiB is shown in coarser units.
  progress_scale_ = total > INT_MAX ? total / INT_MAX + 1 : 1;
  progress_bar_->setRange(0, static_cast<int>(std::max<qint64>(total, 0) / progress_scale_));
  progress_bar_->setValue(0);
}

void MainWindow::SetProgress(qint64 count) {
  // The check's own event loop keeps the window painting between these calls.
  progress_bar_->setValue(
      static_cast<int>(std::clamp<qint64>(count / progress_scale_, 0, progress_bar_->maximum())));
}

void MainWindow::EndProgress() {
  // A bar begun without a size (0..0) animates as busy until it gets a range again.
  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(0);
}

}  // namespace kestova
