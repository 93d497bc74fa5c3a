#include "app/settings_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <initializer_list>
#include <utility>

#include "app/autostart_box.h"
#include "app/desktop.h"
#include "app/error_report.h"
#include "app/live_session.h"
#include "app/settings.h"

namespace kestova {
namespace {

const QString kNoSoundDevice = QStringLiteral("本系统无法初始化声卡采集设备，不能提供音频服务");
const QString kNoVideo = QStringLiteral("当前视频压缩未启动，采集帧率未知，不可设置");
// The page's own text after a start that ended before the console link existed.
const QString kNoCapture = QStringLiteral(
    "软件启动未完成，视频和音频采集未运行，不可设置。请按启动时的错误提示处理后重新启动本软件");

template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QString SampleWords(QString sample) {
  if (sample.endsWith(u'P')) sample.chop(1);  // planar or not, the same numbers
  static const std::pair<const char*, const char*> kSamples[] = {
      {"U8", "8 位整数"},   {"S16", "16 位整数"}, {"S32", "32 位整数"},
      {"S64", "64 位整数"}, {"FLT", "32 位浮点"}, {"DBL", "64 位浮点"}};
  for (const auto& [name, words] : kSamples) {
    if (sample == QLatin1String(name))
      return QStringLiteral("（%1）").arg(QString::fromUtf8(words));
  }
  return {};
}

QString RateWords(const QString& hz) {
  const int n = hz.toInt();
  return (n % 1000 == 0 ? QString::number(n / 1000) : QString::number(n / 1000.0, 'f', 1)) +
         QStringLiteral(" kHz");
}

QString ChannelWords(const QString& count) {
  const int n = count.toInt();
  if (n == 1) return QStringLiteral("单声道");
  if (n == 2) return QStringLiteral("立体声");
  return QStringLiteral("%1 声道").arg(n);
}

}  // namespace

int32_t RateOfTag(int tag, int32_t capture_rate) {
  for (const RateButton& r : kRateButtons) {
    if (r.tag == tag) return r.rate == 0 ? capture_rate : r.rate;
  }
  return capture_rate;
}

QString SoundFormatWords(const QString& text) {
  static const QRegularExpression kText(QStringLiteral(
      "^源音频：AV_SAMPLE_FMT_(\\w+), (\\d+), (\\d+)通道;\\s*录制成：AV_SAMPLE_FMT_\\w+, (\\d+), "
      "(\\d+)通道$"));
  const QRegularExpressionMatch m = kText.match(text);
  if (!m.hasMatch()) return text;
  return QStringLiteral("源音频：") + RateWords(m.captured(2)) + u' ' +
         ChannelWords(m.captured(3)) + SampleWords(m.captured(1)) + QStringLiteral("；录制成：") +
         RateWords(m.captured(4)) + u' ' + ChannelWords(m.captured(5)) + QStringLiteral(" AAC");
}

SettingsPage::SettingsPage(Desktop& desktop, QWidget* window, SessionOf session)
    : desktop_(desktop), window_(window), session_(std::move(session)) {
  Build();
}

// Sound and output rate; what it shows comes from the live session once that exists.
void SettingsPage::Build() {
  page_ = Named(new QWidget, "t3");
  auto* layout = new QVBoxLayout(page_);
  layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  const int caption_width = 560;
  start_info_label_ = Named(new QLabel(QStringLiteral("lab_info"), page_), "lab_info");
  start_info_label_->setFixedWidth(caption_width);
  start_info_label_->setWordWrap(true);
  sound_box_ = Named(new QCheckBox(QStringLiteral("同步录制声音"), page_), "cb_audio");
  sound_label_ = Named(new QLabel(QStringLiteral("audio"), page_), "Label_audio");
  resolution_label_ = Named(new QLabel(QStringLiteral("label_video"), page_), "label_video");
  resolution_label_->setFixedWidth(caption_width);
  resolution_label_->setWordWrap(true);
  rate_label_ = Named(new QLabel(QStringLiteral("label_video"), page_), "Lab_framecout");
  for (QWidget* w : std::initializer_list<QWidget*>{start_info_label_, sound_box_, sound_label_,
                                                    resolution_label_, rate_label_}) {
    layout->addWidget(w);
  }
  BuildRateButtons();
  for (QRadioButton* b : rate_buttons_) layout->addWidget(b);
  AddAutostartBox(page_, layout, desktop_, window_);
  QObject::connect(sound_box_, &QAbstractButton::clicked, page_,
                   [this] { OnUserClick([this] { OnSoundBoxClicked(); }); });
}

void SettingsPage::BuildRateButtons() {
  for (const RateButton& r : kRateButtons) {
    QRadioButton* b = Named(new QRadioButton(QString::fromUtf8(r.text), page_), r.name);
    b->setProperty("tag", r.tag);
    QObject::connect(b, &QAbstractButton::clicked, page_,
                     [this, b] { OnUserClick([this, b] { OnRateButtonClicked(b); }); });
    rate_buttons_.push_back(b);
  }
}

void SettingsPage::OnUserClick(const std::function<void()>& handler) {
  RunHandler(desktop_, window_, handler);
}

void SettingsPage::ShowStartInfo(const QString& started, const QString& addresses) {
  start_info_label_->setText(QStringLiteral("启动时间：") + started + QStringLiteral(" ") +
                             QStringLiteral(" 本机地址：") + addresses);
}

void SettingsPage::ShowResolution(bool is_1080p) {
  resolution_label_->setText((is_1080p ? QStringLiteral("当前系统所录制视频分辨率为 1920x1080 ")
                                       : QStringLiteral("当前系统所录制视频分辨率为 1280x720 ")) +
                             QStringLiteral("，是在软件启动时做的选择"));
}

void SettingsPage::Show() {
  LiveSession* session = session_();
  if (session == nullptr) {
    sound_box_->setEnabled(false);
    sound_label_->clear();
    rate_label_->setText(kNoCapture);
    EnableRates(false);
    return;
  }
  ShowSound(*session);
  EnableRates(ShowRates(*session));
}

void SettingsPage::ShowSound(LiveSession& session) {
  const bool has_device = session.HasSoundDevice();
  sound_box_->setEnabled(has_device);
  if (!has_device) sound_box_->setText(kNoSoundDevice);
  sound_label_->setText(SoundFormatWords(QString::fromStdString(session.AudioParameterText())));
}

bool SettingsPage::ShowRates(LiveSession& session) {
  int32_t capture_rate = 0;
  int32_t output_rate = 0;
  if (session.GetRates(capture_rate, output_rate) == -1) {
    rate_label_->setText(kNoVideo);
    return false;
  }
  rate_label_->setText(QStringLiteral("当前视频采集帧率为：") + QString::number(capture_rate) +
                       QStringLiteral("帧/秒，您可以设置为如下输出帧率，马上生效"));
  // The button of a fixed rate that is the current output rate, then the one of the capture
  // rate (which takes the selection from it).
  for (size_t i = 0; i < rate_buttons_.size(); ++i) {
    const int32_t fixed = kRateButtons[i].rate;
    if (fixed != 0 && fixed == output_rate) SetCheckedAsClick(rate_buttons_[i], true);
  }
  if (output_rate == capture_rate) SetCheckedAsClick(rate_buttons_.front(), true);
  return true;
}

void SettingsPage::EnableRates(bool enable) {
  for (QRadioButton* b : rate_buttons_) b->setEnabled(enable);
}

void SettingsPage::OnRateButtonClicked(QAbstractButton* sender) {
  LiveSession* session = session_();
  int32_t capture_rate = 0;
  int32_t output_rate = 0;
  // The buttons are enabled only while the link reports its rates; a rate can't be derived
  // from a capture that does not run.
  if (session == nullptr || session->GetRates(capture_rate, output_rate) == -1) return;
  int32_t rate = RateOfTag(sender->property("tag").toInt(), capture_rate);
  if (rate > capture_rate) rate = capture_rate;
  session->SetOutputRate(rate);
  StoreFrameRate(desktop_.SettingsPath(), rate);
}

void SettingsPage::OnSoundBoxClicked() {
  LiveSession* session = session_();
  if (session == nullptr) return;
  const bool ticked = sound_box_->isChecked();
  session->SetSoundEnabled(ticked);
  // The start ticks the box from the file: nothing to store then ("Audio=257" reads as on),
  // and a file the user may not change must not end the start.
  const std::string path = desktop_.SettingsPath();
  if (StoredSoundFlag(path) != ticked) StoreSoundFlag(path, ticked);
}

void SettingsPage::ApplyStoredSound(bool on) {
  SetCheckedAsClick(sound_box_, on);
}

void SettingsPage::SetCheckedAsClick(QAbstractButton* button, bool checked) {
  if (button->isChecked() == checked) return;
  button->setChecked(checked);
  if (button->isChecked() != checked) return;  // an exclusive radio button can't be unticked
  Click(button);
}

void SettingsPage::Click(QAbstractButton* button) {
  if (button == sound_box_) {
    OnSoundBoxClicked();
  } else {
    OnRateButtonClicked(button);
  }
}

}  // namespace kestova
