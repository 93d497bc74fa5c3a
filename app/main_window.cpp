#include "app/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>
#include <iterator>

#include "app/autostart_box.h"
#include "app/desktop.h"
#include "app/error_report.h"
#include "app/status_line.h"
#include "console/link.h"
#include "platform/ini.h"
#include "platform/thread.h"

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
    "",
    "问题解决：",
    "",
    "1、在运行过程中主界面底部框中有文字错误提示，请关闭本软件，检查网络及防火墙，并重新运行本软件"
    "。",
    "2、若存在实在解决不了的问题，请执行开始菜单里的【Kestova桌面直播】中的卸载程序。之后再重新安装"
    "。",
    "",
    "",
    "注意事项：",
    "",
    "1、第一次安装完运行时，windows防火墙有安全提示，请务必打开公用网络及专用网络对本软件的阻挡。",
    "2、若需要导播台使用发现功能发现本设备，请保证打开路由器组播协议支持（一般路由器都会打开，除非",
    "人工特别设置过）。",
    "3、在授课结束时，请即时关闭本软件。",
    "",
    "",
    "谢谢您的使用！",
};

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(QString::fromLatin1(name));
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  return memo;
}

template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// The video parameters the link is set up with, by the resolution chosen at start.
struct VideoParameters {
  int32_t nFrameRate, nWidth, nHeight, nBitrate;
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

}  // namespace

Tfrmmain::Tfrmmain(Desktop& desktop, QWidget* parent) : QMainWindow(parent), desktop_(desktop) {
  BuildControls();
  QString error;
  if (!RunHandler(
          desktop_, this, [this] { FormCreate(); }, &error)) {
    // The box is gone once answered; the red box keeps the reason in view.
    showStatus(QStringLiteral("软件启动未完成：") + error +
                   (FLink ? QString() : QStringLiteral("，视频和音频采集未运行")),
               true);
  }
}

Tfrmmain::~Tfrmmain() {
  RunHandler(desktop_, this, [this] { FormDestroy(); });
}

void Tfrmmain::BuildControls() {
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

  PageControl1 = Named(new QTabWidget(this), "PageControl1");
  setCentralWidget(PageControl1);

  // Status page: the log above, the progress bar and the red box below the splitter.
  TabSheet1 = Named(new QWidget, "TabSheet1");
  auto* status_layout = new QVBoxLayout(TabSheet1);
  status_layout->setContentsMargins(0, 0, 0, 0);
  Splitter1 = Named(new QSplitter(Qt::Vertical, TabSheet1), "Splitter1");
  status_layout->addWidget(Splitter1);
  Memo1 = MakeMemo(Splitter1, "Memo1");
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* bottom = new QWidget(Splitter1);
  auto* bottom_layout = new QVBoxLayout(bottom);
  bottom_layout->setContentsMargins(0, 0, 0, 0);
  bottom_layout->setSpacing(0);
  ProgressBar1 = Named(new QProgressBar(bottom), "ProgressBar1");
  ProgressBar1->setFixedHeight(11);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  Memo2 = MakeMemo(bottom, "Memo2");
  Memo2->setFixedHeight(50);
  Memo2->setFrameStyle(QFrame::Box | QFrame::Plain);
  QPalette red = Memo2->palette();
  red.setColor(QPalette::Text, QColor(255, 64, 64));
  Memo2->setPalette(red);
  Memo2->setPlainText(QString());  // one empty line
  bottom_layout->addWidget(ProgressBar1);
  bottom_layout->addWidget(Memo2);
  Splitter1->addWidget(Memo1);
  Splitter1->addWidget(bottom);
  Splitter1->setStretchFactor(0, 1);
  Splitter1->setStretchFactor(1, 0);
  Splitter1->setCollapsible(1, false);

  TabSheet2 = Named(new QWidget, "TabSheet2");
  auto* help_layout = new QVBoxLayout(TabSheet2);
  help_layout->setContentsMargins(0, 0, 0, 0);
  Memo3 = MakeMemo(TabSheet2, "Memo3");
  QStringList help;
  for (const char* line : kHelpLines) help << QString::fromUtf8(line);
  Memo3->setPlainText(help.join(u'\n'));
  help_layout->addWidget(Memo3);

  // Settings page; its behaviour is wired to the console link once that exists.
  t3 = Named(new QWidget, "t3");
  auto* settings_layout = new QVBoxLayout(t3);
  settings_layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  const int caption_width = 560;
  lab_info = Named(new QLabel(QStringLiteral("lab_info"), t3), "lab_info");
  lab_info->setFixedWidth(caption_width);
  lab_info->setWordWrap(true);
  cb_audio = Named(new QCheckBox(QStringLiteral("同步录制声音"), t3), "cb_audio");
  Label_audio = Named(new QLabel(QStringLiteral("audio"), t3), "Label_audio");
  label_video = Named(new QLabel(QStringLiteral("label_video"), t3), "label_video");
  label_video->setFixedWidth(caption_width);
  label_video->setWordWrap(true);
  Lab_framecout = Named(new QLabel(QStringLiteral("label_video"), t3), "Lab_framecout");
  struct RateButton {
    QRadioButton*& button;
    const char* name;
    const char* text;
    int tag;
  };
  const RateButton rates[] = {
      {rb_0, "rb_0", "与采集帧率一样，不丢帧", 0},
      {rb_1, "rb_1", "25帧/秒", 1},
      {rb_4, "rb_4", "20帧/秒", 4},
      {rb_2, "rb_2", "15帧/秒", 2},
      {rb_3, "rb_3", "10帧/秒", 3},
      {rb_5, "rb_5", "5帧/秒", 5},
  };
  for (QWidget* w : std::initializer_list<QWidget*>{lab_info, cb_audio, Label_audio, label_video,
                                                    Lab_framecout}) {
    settings_layout->addWidget(w);
  }
  for (const RateButton& r : rates) {
    QRadioButton* b = Named(new QRadioButton(QString::fromUtf8(r.text), t3), r.name);
    r.button = b;
    b->setProperty("tag", r.tag);
    settings_layout->addWidget(b);
    connect(b, &QAbstractButton::clicked, this,
            [this, b] { RunHandler(desktop_, this, [this, b] { rb_0Click(b); }); });
  }
  AddAutostartBox(t3, settings_layout, desktop_, this);
  connect(cb_audio, &QAbstractButton::clicked, this,
          [this] { RunHandler(desktop_, this, [this] { cb_audioClick(); }); });

  PageControl1->addTab(TabSheet1, QStringLiteral("运行状态"));
  PageControl1->addTab(TabSheet2, QStringLiteral("帮助信息"));
  PageControl1->addTab(t3, QStringLiteral("设置"));
  PageControl1->setCurrentWidget(TabSheet1);
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
    if (PageControl1->widget(index) == t3) RunHandler(desktop_, this, [this] { t3Show(); });
  });

  Timer1 = Named(new QTimer(this), "Timer1");
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this,
          [this] { RunHandler(desktop_, this, [this] { Timer1Timer(); }); });
}

void Tfrmmain::FormCreate() {
  b1080P = false;
  const DisplaySize display = desktop_.PrimaryDisplaySize();
  if (display.width < 1920 || display.height < 1080) {
    desktop_.ShowMessage(this,
                         QStringLiteral("由于本机屏幕分辨率影响，系统将录制1280x720的视频。\n"
                                        "如不满意当前选择，请增加屏幕分辨率，\n"
                                        "最好将屏幕分辨率调到长宽比为16:9，如1280x720或"
                                        "1920x1080像素，否则录制图像会变形！"),
                         QMessageBox::NoIcon);
  } else {
    b1080P = desktop_.ChooseResolution(this);
  }
  iMessageCount = 0;
  if (!StartServices()) return;
  PageControl1->setCurrentWidget(TabSheet1);
  label_video->setText((b1080P ? QStringLiteral("当前系统所录制视频分辨率为 1920x1080 ")
                               : QStringLiteral("当前系统所录制视频分辨率为 1280x720 ")) +
                       QStringLiteral("，是在软件启动时做的选择"));
  PageControl1->setCurrentWidget(TabSheet1);
  showStatus(QStringLiteral("在实际使用时，请最小化本软件，以免遮挡屏幕"), false);
  Timer1->start();
  bStartUpCompleted = true;
}

bool Tfrmmain::StartServices() {
  settings_ = LoadSettings(desktop_.SettingsPath(), [this] { return desktop_.LocalAddresses(); });
  FLink = std::make_unique<TIPADDataReceive>(
      desktop_.MakeCaptureFactory(),
      [this](const std::string& text) { showStatus(QString::fromStdString(text), false); },
      desktop_.ConsolePort());
  FLink->SetStationID(settings_->stationId.toStdString());
  const VideoParameters& v = b1080P ? k1080p : k720p;
  const int result = FLink->ini_ext(v.nFrameRate, v.nWidth, v.nHeight, v.nBitrate);
  if (result == -2 || result == -1) {
    // Cleared before the box, so nothing that runs meanwhile or in the teardown reaches the
    // half-built link.
    std::unique_ptr<TIPADDataReceive> half_built = std::move(FLink);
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
    desktop_.ShowMessage(this, QStringLiteral("初始化【音频服务】出错，将无法采集音频。"),
                         QMessageBox::Information);
  }
  int32_t capture_rate = 0;
  int32_t output_rate = 0;
  if (FLink->GetFrameCount(capture_rate, output_rate) == -1) {
    // The link goes on without a screen capture it could not make; say so where it shows.
    showStatus(QStringLiteral("视频采集未能启动，无法向导播台提供视频"), true);
  }
  FLink->initialize();
  FLink->SetInterval(settings_->nFrameRate);
  FLink->Start();
  SetCheckedAsClick(cb_audio, settings_->bAudio);
  FLink->SetAudioEnable(settings_->bAudio);
  return true;
}

void Tfrmmain::StopServices() {
  if (FLink) {
    FLink->Terminate();
    WaitForServingSynchronize(*FLink);
    FLink.reset();
  }
}

void Tfrmmain::FormDestroy() {
  Timer1->stop();
  if (FDiscovery) FDiscovery->Close();
  StopServices();
  QCoreApplication::processEvents();
  desktop_.Sleep(1000);
}

void Tfrmmain::t3Show() {
  QRadioButton* const rate_buttons[] = {rb_0, rb_1, rb_2, rb_3, rb_4, rb_5};
  const auto enable_rates = [&rate_buttons](bool enable) {
    for (QRadioButton* b : rate_buttons) b->setEnabled(enable);
  };
  if (!FLink) {
    cb_audio->setEnabled(false);
    Label_audio->clear();
    Lab_framecout->setText(kNoCapture);
    enable_rates(false);
    return;
  }
  const bool has_device = FLink->GetAudioDeviceEnable();
  cb_audio->setEnabled(has_device);
  if (!has_device) cb_audio->setText(kNoSoundDevice);
  Label_audio->setText(QString::fromStdString(FLink->GetAudioParamStr()));

  int32_t capture_rate = 0;
  int32_t output_rate = 0;
  if (FLink->GetFrameCount(capture_rate, output_rate) == -1) {
    Lab_framecout->setText(kNoVideo);
    enable_rates(false);
    return;
  }
  Lab_framecout->setText(QStringLiteral("当前视频采集帧率为：") + QString::number(capture_rate) +
                         QStringLiteral("帧/秒，您可以设置为如下输出帧率，马上生效"));
  // The button whose fixed rate (by its Tag) is the current output rate; rb_0 has none.
  QRadioButton* fixed = nullptr;
  for (QRadioButton* b : {rb_1, rb_2, rb_3, rb_4, rb_5}) {
    if (RateOfTag(b->property("tag").toInt(), capture_rate) == output_rate) fixed = b;
  }
  if (fixed != nullptr) SetCheckedAsClick(fixed, true);
  if (output_rate == capture_rate) SetCheckedAsClick(rb_0, true);
  enable_rates(true);
}

void Tfrmmain::rb_0Click(QAbstractButton* sender) {
  int32_t capture_rate = 0;
  int32_t output_rate = 0;
  // The buttons are enabled only while the link reports its rates; a rate can't be derived
  // from a capture that does not run.
  if (!FLink || FLink->GetFrameCount(capture_rate, output_rate) == -1) return;
  int32_t rate = RateOfTag(sender->property("tag").toInt(), capture_rate);
  if (rate > capture_rate) rate = capture_rate;
  FLink->SetInterval(rate);
  ini::WriteInteger(desktop_.SettingsPath(), "onvif", "nFrameRate", rate);
}

void Tfrmmain::cb_audioClick() {
  if (!FLink) return;
  const bool ticked = cb_audio->isChecked();
  FLink->SetAudioEnable(ticked);
  ini::WriteInteger(desktop_.SettingsPath(), "CaptureAudio", "Audio", ticked ? 1 : 0);
}

void Tfrmmain::SetCheckedAsClick(QAbstractButton* button, bool checked) {
  if (button->isChecked() == checked) return;
  button->setChecked(checked);
  if (button->isChecked() != checked) return;  // an exclusive radio button can't be unticked
  Click(button);
}

void Tfrmmain::Click(QAbstractButton* button) {
  if (button == cb_audio) {
    cb_audioClick();
  } else {
    rb_0Click(button);
  }
}

void Tfrmmain::Timer1Timer() {
  Timer1->stop();
  if (!FUpdate) {
    FUpdate = std::make_unique<UpdateChecker>(*this, LoadUpdateSettings(desktop_.SettingsPath()));
  }
  // A close that arrived during the check is carried out once the check has returned, also
  // when the check ends by an error.
  struct CheckScope {
    Tfrmmain& w;
    explicit CheckScope(Tfrmmain& window) : w(window) { w.bCheckRunning = true; }
    ~CheckScope() {
      w.bCheckRunning = false;
      if (w.bCloseAfterCheck) QMetaObject::invokeMethod(&w, &QWidget::close, Qt::QueuedConnection);
    }
    CheckScope(const CheckScope&) = delete;
    CheckScope& operator=(const CheckScope&) = delete;
  };
  int result = 0;
  {
    CheckScope scope(*this);
    result = FUpdate->CheckNewVersion();
  }
  if (bCloseAfterCheck) return;
  if (result == -1) {  // the installer runs and replaces the program
    close();
    return;
  }

  const QString addresses = GetLocalAddressList([this] { return desktop_.LocalAddresses(); });
  showStatus(QStringLiteral("直播地址：") + addresses, false);
  lab_info->setText(QStringLiteral("启动时间：") + DateTimeText(QDateTime::currentDateTime()) +
                    QStringLiteral(" ") + QStringLiteral(" 本机地址：") + addresses);

  FDiscovery = std::make_unique<DiscoveryResponder>(*this, settings_->sAsk, settings_->sReplyText);
  FDiscovery->SetUp();
  showStatus(QStringLiteral("已准备好为Kestova录课导播台服务"), false);
}

void Tfrmmain::closeEvent(QCloseEvent* event) {
  if (bCheckRunning) {
    bCloseAfterCheck = true;
    if (FUpdate) FUpdate->Abort();
    event->ignore();
    return;
  }
  event->accept();
}

void Tfrmmain::showStatus(const QString& text, bool severe) {
  ++iMessageCount;
  Memo1->appendPlainText(StatusLine(iMessageCount, QDateTime::currentDateTime(), text));
  if (severe) Memo2->setPlainText(SevereNotice(text));
}

void Tfrmmain::messageBox(const QString& text) {
  desktop_.ShowMessage(this, text, QMessageBox::NoIcon);
}

void Tfrmmain::setNotice(const QString& text) {
  Memo2->setPlainText(text);
}

void Tfrmmain::BeginProgress(qint64 total) {
  // The bar counts in int; an installer above 2 GiB is shown in coarser units.
  nProgressScale = total > INT_MAX ? total / INT_MAX + 1 : 1;
  ProgressBar1->setRange(0, static_cast<int>(std::max<qint64>(total, 0) / nProgressScale));
  ProgressBar1->setValue(0);
}

void Tfrmmain::SetProgress(qint64 count) {
  // The check's own event loop keeps the window painting between these calls.
  ProgressBar1->setValue(
      static_cast<int>(std::clamp<qint64>(count / nProgressScale, 0, ProgressBar1->maximum())));
}

void Tfrmmain::EndProgress() {
  ProgressBar1->setValue(0);
}

}  // namespace kestova
