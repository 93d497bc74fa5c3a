#include "app/resolution_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kestova {

ResolutionDialog::ResolutionDialog(QWidget* owner)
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

  Label1 = new QLabel(QStringLiteral("本机屏幕分辨率支持录制1920x1080的视频，请选择所需"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  r1 = new QRadioButton(QStringLiteral("720p 100万像素 1280x720"), this);
  r1->setObjectName(QStringLiteral("r1"));
  r2 = new QRadioButton(QStringLiteral("1080p 200万像素 1920x1080"), this);
  r2->setObjectName(QStringLiteral("r2"));
  r2->setChecked(true);
  Button1 = new QPushButton(QStringLiteral("确定"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &ResolutionDialog::Button1Click);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(r1);
  layout->addWidget(r2);
  layout->addWidget(Button1, 0, Qt::AlignHCenter);
}

bool ResolutionDialog::Is1080pSelected() const {
  return r2->isChecked();
}

void ResolutionDialog::Button1Click() {
  close();
}

}  // namespace kestova
