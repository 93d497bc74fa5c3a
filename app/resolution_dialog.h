// ResolutionDialog: asks once per start whether to record 1280x720 or 1920x1080. Closing it by its
// title bar's close button keeps the selection, like its OK button.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QRadioButton;

namespace kestova {

class ResolutionDialog final : public QDialog {
  Q_OBJECT
 public:
  explicit ResolutionDialog(QWidget* owner = nullptr);
  bool Is1080pSelected() const;  // r2

 private:
  void Button1Click();

  QLabel* Label1;
  QRadioButton* r1;
  QRadioButton* r2;
  QPushButton* Button1;
};

}  // namespace kestova
