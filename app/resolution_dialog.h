// The resolution dialog: asks once per start whether to record 1280x720 or 1920x1080. Closing it by
// its title bar's close button keeps the selection, like its OK button. Nobody may be at the
// keyboard: unanswered, it takes its OK button by itself after answer_time (the button counts
// the seconds down).
#pragma once

#include <QDialog>

#include <chrono>

class QPushButton;
class QRadioButton;

namespace kestova {

class ResolutionDialog final : public QDialog {
  Q_OBJECT
 public:
  static constexpr std::chrono::seconds kAnswerTime{15};

  explicit ResolutionDialog(QWidget* owner = nullptr,
                            std::chrono::milliseconds answer_time = kAnswerTime);
  bool Is1080pSelected() const;
  // Closed by its own time-out, not by the user.
  bool AnsweredByItself() const { return answered_by_itself_; }

 private:
  void Tick();

  QRadioButton* choice_1080p_;  // owned by the dialog
  QPushButton* ok_button_;      // owned by the dialog
  std::chrono::steady_clock::time_point deadline_;
  bool answered_by_itself_ = false;
};

}  // namespace kestova
