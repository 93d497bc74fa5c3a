// The resolution dialog: asks once per start whether to record 1280x720 or 1920x1080. Closing it by
// its title bar's close button keeps the selection, like its OK button.
#pragma once

#include <QDialog>

class QRadioButton;

namespace kestova {

class ResolutionDialog final : public QDialog {
  Q_OBJECT
 public:
  explicit ResolutionDialog(QWidget* owner = nullptr);
  bool Is1080pSelected() const;

 private:
  QRadioButton* choice_1080p_;  // owned by the dialog
};

}  // namespace kestova
