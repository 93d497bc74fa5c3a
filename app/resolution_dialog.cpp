#include "app/resolution_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kestova {

ResolutionDialog::ResolutionDialog(QWidget* owner, std::chrono::milliseconds answer_time)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("F_Pix"));
  setWindowTitle(QStringLiteral("选择视频分辨率"));
  setModal(true);
  QFont f = font();
  f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("WenQuanYi Micro Hei"),
                 QStringLiteral("Noto Sans CJK SC")});
  f.setPixelSize(11);
  setFont(f);
  setFixedSize(335, 186);

  auto* prompt =
      new QLabel(QStringLiteral("本机屏幕分辨率支持录制1920x1080的视频，请选择所需"), this);
  prompt->setObjectName(QStringLiteral("Label1"));
  auto* choice_720p = new QRadioButton(QStringLiteral("720p 100万像素 1280x720"), this);
  choice_720p->setObjectName(QStringLiteral("r1"));
  choice_1080p_ = new QRadioButton(QStringLiteral("1080p 200万像素 1920x1080"), this);
  choice_1080p_->setObjectName(QStringLiteral("r2"));
  choice_1080p_->setChecked(true);
  ok_button_ = new QPushButton(QStringLiteral("确定"), this);
  ok_button_->setObjectName(QStringLiteral("Button1"));
  ok_button_->setDefault(true);
  connect(ok_button_, &QPushButton::clicked, this, &QWidget::close);

  deadline_ = std::chrono::steady_clock::now() + answer_time;
  auto* clock = new QTimer(this);
  clock->setInterval(std::min<std::chrono::milliseconds>(answer_time, std::chrono::seconds(1)));
  connect(clock, &QTimer::timeout, this, &ResolutionDialog::Tick);
  clock->start();
  Tick();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(prompt);
  layout->addWidget(choice_720p);
  layout->addWidget(choice_1080p_);
  layout->addWidget(ok_button_, 0, Qt::AlignHCenter);
}

void ResolutionDialog::Tick() {
  using namespace std::chrono;
  const auto left = duration_cast<milliseconds>(deadline_ - steady_clock::now());
  if (left.count() <= 0) {
    if (answered_by_itself_) return;
    answered_by_itself_ = true;
    close();
    return;
  }
  const auto seconds_left = (left.count() + 999) / 1000;
  ok_button_->setText(QStringLiteral("确定 (%1)").arg(seconds_left));
}

bool ResolutionDialog::Is1080pSelected() const {
  return choice_1080p_->isChecked();
}

}  // namespace kestova
