// The main window's settings page "设置" (t3): what the running capture does, the sound
// switch, the output rate and the start at login. A choice acts at once on the live session
// and is stored in the settings file for the next start. Main thread only.
//
// Each time the page becomes the visible page (Show) it asks the session again: the sound
// figures, the capture rate, the rate buttons selected to match. A tick or selection made
// from code that changes a button's state counts as a click: its handler runs at once, and
// what it raises reaches the caller. Qt's setChecked emits no clicked; a user's click goes
// through the general error report.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QRadioButton;
class QWidget;

namespace kestova {

class Desktop;
class LiveSession;

// The rate buttons from top to bottom: object name, text, Tag, the output rate the Tag asks
// for (0: the capture rate).
struct RateButton {
  const char* name;
  const char* text;
  int tag;
  int32_t rate;
};
inline constexpr RateButton kRateButtons[] = {
    {"rb_0", "与采集帧率一样，不丢帧", 0, 0},
    {"rb_1", "25帧/秒", 1, 25},
    {"rb_4", "20帧/秒", 4, 20},
    {"rb_2", "15帧/秒", 2, 15},
    {"rb_3", "10帧/秒", 3, 10},
    {"rb_5", "5帧/秒", 5, 5},
};

// The output rate that the Tag of a rate button asks for; Tag 0 (or one of no button) asks
// for the capture rate.
int32_t RateOfTag(int tag, int32_t capture_rate);

// The sound capture's format text in words ("源音频：48 kHz 立体声（16 位整数）；录制成：48 kHz
// 立体声 AAC"); a text of another form unchanged.
QString SoundFormatWords(const QString& text);

class SettingsPage {
 public:
  // The live session now; null before it is made and after a start that ended without it.
  using SessionOf = std::function<LiveSession*()>;

  // Builds the page; its click handlers report errors over window.
  SettingsPage(Desktop& desktop, QWidget* window, SessionOf session);
  SettingsPage(const SettingsPage&) = delete;
  SettingsPage& operator=(const SettingsPage&) = delete;

  QWidget* Widget() const { return page_; }

  // The page became the visible one.
  void Show();
  // The stored sound choice, ticked as a click (unticked, the session's sound stays off as
  // made).
  void ApplyStoredSound(bool on);
  // The start time and the host's addresses ("[a],[b]").
  void ShowStartInfo(const QString& started, const QString& addresses);
  void ShowResolution(bool is_1080p);

 private:
  void Build();
  void BuildRateButtons();
  void ShowSound(LiveSession& session);
  // False when the session reports no rates.
  bool ShowRates(LiveSession& session);
  void EnableRates(bool enable);
  void OnRateButtonClicked(QAbstractButton* sender);
  void OnSoundBoxClicked();
  void SetCheckedAsClick(QAbstractButton* button, bool checked);
  void Click(QAbstractButton* button);
  // Runs a user's click through the general error report.
  void OnUserClick(const std::function<void()>& handler);

  Desktop& desktop_;
  QWidget* const window_;
  const SessionOf session_;

  QWidget* page_ = nullptr;
  QLabel* start_info_label_ = nullptr;
  QCheckBox* sound_box_ = nullptr;
  QLabel* sound_label_ = nullptr;
  QLabel* resolution_label_ = nullptr;
  QLabel* rate_label_ = nullptr;
  std::vector<QRadioButton*> rate_buttons_;  // in the order of kRateButtons
};

}  // namespace kestova
