#include "app/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <iterator>
#include <mutex>
#include <utility>

#include "app/desktop.h"
#include "app/error_report.h"
#include "app/live_session.h"
#include "app/status_line.h"
#include "app/status_log_file.h"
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

QString LiveStateText(const LiveState& state) {
  if (state.peer.empty()) return QStringLiteral("等待导播台连接");
  return QStringLiteral("正在向 %1 直播（自 %2 起）")
      .arg(QString::fromStdString(state.peer), state.since.toString(QStringLiteral("HH:mm")));
}

MainWindow::MainWindow(Desktop& desktop, QWidget* parent)
    : QMainWindow(parent),
      desktop_(desktop),
      start_up_(desktop, this,
                {[this](const QString& text, bool severe) { ShowStatus(text, severe); },
                 [this] { ShowLiveState(); },
                 [this](bool on) { settings_page_->ApplyStoredSound(on); }}) {
  BuildControls();
  ListenToLog();
  QString error;
  if (!RunHandler(
          desktop_, this, [this] { Create(); }, &error)) {
    // The box is gone once answered; the red box keeps the reason in view.
    ShowStatus(
        QStringLiteral("软件启动未完成：") + error +
            (start_up_.Session() != nullptr ? QString() : QStringLiteral("，视频和音频采集未运行")),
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

  BuildPages();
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

void MainWindow::BuildPages() {
  pages_ = Named(new QTabWidget(this), "PageControl1");
  setCentralWidget(pages_);
  BuildStatusPage();
  BuildHelpPage();
  settings_page_ =
      std::make_unique<SettingsPage>(desktop_, this, [this] { return start_up_.Session(); });
  pages_->addTab(status_page_, QStringLiteral("运行状态"));
  pages_->addTab(help_page_, QStringLiteral("帮助信息"));
  pages_->addTab(settings_page_->Widget(), QStringLiteral("设置"));
  pages_->setCurrentWidget(status_page_);
  connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
    if (pages_->widget(index) == settings_page_->Widget()) {
      RunHandler(desktop_, this, [this] { settings_page_->Show(); });
    }
  });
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
  const LiveSession* session = Session();
  if (session == nullptr) return;
  const LiveState& live = session->Live();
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

void MainWindow::Create() {
  message_count_ = 0;
  if (!start_up_.Run()) return;
  WatchScreens();
  start_up_.ShowNotices();
  pages_->setCurrentWidget(status_page_);
  settings_page_->ShowResolution(start_up_.Is1080p());
  ShowStatus(QStringLiteral("在实际使用时，请最小化本软件，以免遮挡屏幕"), false);
  start_up_timer_->start();
  start_up_completed_ = true;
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
  if (LiveSession* session = start_up_.Session()) session->MonitorsChanged(desktop_.Monitors());
}

void MainWindow::Destroy() {
  start_up_timer_->stop();
  if (discovery_) discovery_->Close();
  start_up_.StopSession();
  // The pause lets the consoles see the end; a start-up cut short had none.
  if (start_up_completed_ || !desktop_.EndRequested()) desktop_.Sleep(1000);
}

void MainWindow::OnStartUpTimer() {
  start_up_timer_->stop();
  // Discovery and the address lines first: an update check may take up to an hour to
  // download, and the PC must be found meanwhile.
  StartDiscovery();
  ShowStatus(QStringLiteral("已准备好为Kestova录课导播台服务"), false);
  CheckForUpdate();
}

void MainWindow::ShowAddresses(const QString& addresses) {
  ShowStatus(QStringLiteral("直播地址：") + addresses, false);
  settings_page_->ShowStartInfo(started_text_, addresses);
}

void MainWindow::StartDiscovery() {
  const Settings& settings = *start_up_.LoadedSettings();
  started_text_ = DateTimeText(QDateTime::currentDateTime());
  const QString addresses = GetLocalAddressList([this] { return desktop_.LocalAddresses(); });
  ShowAddresses(addresses);
  discovery_ =
      std::make_unique<DiscoveryResponder>(*this, settings.sAsk, ReplyText(settings, addresses));
  discovery_->SetAllowList(settings.consoleAllow);
  discovery_->SetUp();
  // Interfaces that come and go (a network that comes up after the start, a cable moved)
  // rewrite the address lines and the reply; the responder joins the group again.
  discovery_->FollowNetwork([this] { return desktop_.LocalAddresses(); },
                            [this, &settings](const std::vector<std::string>& now) {
                              const QString list = GetLocalAddressList([&now] { return now; });
                              ShowAddresses(list);
                              discovery_->SetReply(ReplyText(settings, list));
                            });
}

// A close that arrived during the check is carried out once the check has returned, also
// when the check ends by an error.
class MainWindow::CheckScope {
 public:
  explicit CheckScope(MainWindow& window) : w_(window) { w_.check_running_ = true; }
  ~CheckScope() {
    w_.check_running_ = false;
    if (w_.close_after_check_) {
      QMetaObject::invokeMethod(&w_, &QWidget::close, Qt::QueuedConnection);
    }
  }
  CheckScope(const CheckScope&) = delete;
  CheckScope& operator=(const CheckScope&) = delete;

 private:
  MainWindow& w_;
};

void MainWindow::CheckForUpdate() {
  if (!update_) {
    update_ =
        std::make_unique<UpdateChecker>(*this, LoadUpdateSettings(desktop_.UpdateSettingsPath()));
  }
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
  const LiveSession* session = Session();
  if (!end_by_system_ && !close_confirmed_ && session != nullptr && !session->Live().peer.empty()) {
    if (!desktop_.Confirm(this, LiveStateText(session->Live()) +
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
