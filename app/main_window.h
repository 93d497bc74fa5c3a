// The program's one main window and the owner of everything that runs on the main thread:
// the status log, the settings page, the start-up timer with the update check and LAN
// discovery, and the live session (which owns the capture threads and the console link).
//
// Life of the window, all on the main thread:
//   constructor (Create): resolution choice, settings, service start-up (the live session
//     made, set up, started; the stored sound choice applied), first status line, start-up
//     timer armed. An error that escapes it (the settings file cannot be written) is
//     reported in a box and as a severe status line, and the remaining steps do not run;
//     the window stays usable, and when no session exists the settings page says that
//     capture is not running. A video or network set-up failure ends the process at once
//     (Desktop::EndAtOnce) after its box.
//   ShowSettingsPage, each time the settings page becomes the visible page: the session's
//     sound and rate figures, the rate buttons selected to match.
//   OnStartUpTimer, about a second after the window has appeared: address lines, discovery
//     (rewritten and joined again as the host's addresses change), the ready line, then
//     the update check with its download.
//   closeEvent: while the update check runs, the close waits for it (and asks it to end).
//   destructor (Destroy): discovery closed, the session stopped, one second's pause.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <memory>
#include <optional>

#include "app/settings.h"
#include "discovery/responder.h"
#include "update/update_check.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QRadioButton;
class QScreen;
class QSplitter;
class QTabWidget;
class QTimer;

namespace kestova {

class Desktop;
class LiveSession;

// Lines the status log keeps; older ones go (the numbering counts on).
inline constexpr int kStatusLogLines = 5000;

class MainWindow final : public QMainWindow, public DiscoveryHost, public UpdateUi {
  Q_OBJECT
 public:
  explicit MainWindow(Desktop& desktop, QWidget* parent = nullptr);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Status log: one numbered line in status_log_; a severe report also becomes the only line of
  // the red box severe_box_.
  void showStatus(const QString& text, bool severe) override;
  void showStatus(const QString& text) override { showStatus(text, false); }
  void messageBox(const QString& text) override;

  // The update check's notice and progress.
  void setNotice(const QString& text) override;
  void BeginProgress(qint64 total) override;
  void SetProgress(qint64 count) override;
  void EndProgress() override;

  bool Is1080p() const { return is_1080p_; }
  int32_t MessageCount() const { return message_count_; }
  // The values read at start; empty when the start-up stopped before or while reading them.
  const std::optional<Settings>& LoadedSettings() const { return settings_; }
  bool StartUpCompleted() const { return start_up_completed_; }
  // The live session; null when the start-up ended before it was made or by its failure.
  const LiveSession* Session() const { return session_.get(); }
  // The screens changed (Qt's signals call it): the session is given the new monitor list.
  void OnScreensChanged();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void BuildStatusPage();
  void BuildHelpPage();
  void BuildSettingsPage();
  void Create();
  void Destroy();
  // Service start-up: settings, then the live session made, set up and started. False when
  // the program was ended at once (the window's creation goes no further).
  bool StartServices();
  // Service shutdown: the live session stopped (consoles and server closed, threads joined).
  void StopServices();
  // Qt's screen signals, each screen's geometry included, to OnScreensChanged.
  void WatchScreens();
  void WatchScreen(QScreen* screen);
  void OnStartUpTimer();

  // Settings page.
  void ShowSettingsPage();
  void OnRateButtonClicked(QAbstractButton* sender);
  void OnSoundBoxClicked();
  // A tick or selection made from code that changes the button's state counts as a click:
  // its click handler runs here, at once, and what it raises reaches the caller. Qt's
  // setChecked emits no clicked; a user's click goes through the general error report.
  void SetCheckedAsClick(QAbstractButton* button, bool checked);
  void Click(QAbstractButton* button);

  Desktop& desktop_;

  bool is_1080p_ = false;      // 1920x1080 chosen at start; set only in Create
  int32_t message_count_ = 0;  // status lines written since Create began
  bool start_up_completed_ = false;
  std::optional<Settings> settings_;

  // Owned services, made in this order and ended in the reverse one.
  std::unique_ptr<LiveSession> session_;   // none after a failed start
  std::unique_ptr<UpdateChecker> update_;  // made by OnStartUpTimer, kept to the end
  std::unique_ptr<DiscoveryResponder> discovery_;

  bool check_running_ = false;      // OnStartUpTimer is inside the update check
  bool close_after_check_ = false;  // a close came while the check ran
  qint64 progress_scale_ = 1;       // the bar counts in units of this many bytes

  QTabWidget* pages_ = nullptr;
  QWidget* status_page_ = nullptr;
  QWidget* help_page_ = nullptr;
  QWidget* settings_page_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QPlainTextEdit* status_log_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QPlainTextEdit* severe_box_ = nullptr;
  QPlainTextEdit* help_text_ = nullptr;
  QLabel* start_info_label_ = nullptr;
  QCheckBox* sound_box_ = nullptr;
  QLabel* sound_label_ = nullptr;
  QLabel* resolution_label_ = nullptr;
  QLabel* rate_label_ = nullptr;
  QRadioButton* rate_as_captured_ = nullptr;
  QRadioButton* rate_25_ = nullptr;
  QRadioButton* rate_15_ = nullptr;
  QRadioButton* rate_10_ = nullptr;
  QRadioButton* rate_20_ = nullptr;
  QRadioButton* rate_5_ = nullptr;
  QTimer* start_up_timer_ = nullptr;
};

}  // namespace kestova
