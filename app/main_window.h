// The program's one main window and the owner of everything that runs on the main thread:
// the status log (and its file), the settings page, the tray icon, the start-up timer with
// the update check and LAN discovery, and the live session (which owns the capture threads
// and the console link).
//
// Life of the window, all on the main thread:
//   constructor (Create): resolution choice ([Capture] Resolution, or the dialog that
//     answers itself after 15 s), settings, service start-up (the live session made, set up,
//     started; the stored sound choice applied), the notices that wait for nobody, first
//     status line, start-up timer armed. An end asked for by the system meanwhile skips the
//     remaining steps. An error that escapes it (the settings file cannot be written) is
//     reported in a box and as a severe status line, and the remaining steps do not run;
//     the window stays usable, and when no session exists the settings page says that
//     capture is not running. A video or network set-up failure ends the process at once
//     (Desktop::EndAtOnce) after its box.
//   ShowSettingsPage, each time the settings page becomes the visible page: the session's
//     sound and rate figures, the rate buttons selected to match.
//   OnStartUpTimer, about a second after the window has appeared: address lines, discovery
//     (rewritten and joined again as the host's addresses change), the ready line, then
//     the update check with its download.
//   ShowLiveState, after each change of the session's live console: title, tray tooltip
//     and icon.
//   closeEvent: while a console is live, a close by the user asks once (EndBySystem never
//     asks); while the update check runs, the close waits for it (and asks it to end).
//   destructor (Destroy): discovery closed, the session stopped, one second's pause (none
//     after a start-up that an end request cut short).
#pragma once

#include <QMainWindow>
#include <QMessageBox>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/live_session.h"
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
class QSystemTrayIcon;
class QTabWidget;
class QTimer;

namespace kestova {

class Desktop;
class LiveSession;
class StatusLogFile;

// Lines the status log keeps; older ones go (the numbering counts on).
inline constexpr int kStatusLogLines = 5000;

class MainWindow final : public QMainWindow, public DiscoveryHost, public UpdateUi {
  Q_OBJECT
 public:
  explicit MainWindow(Desktop& desktop, QWidget* parent = nullptr);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Status log: one numbered line in status_log_ and the log file; a severe report also becomes the
  // only line of the red box severe_box_.
  void ShowStatus(const QString& text, bool severe) override;
  void ShowStatus(const QString& text) override { ShowStatus(text, false); }
  void ShowMessageBox(const QString& text) override;

  // The update check's notice and progress.
  void SetNotice(const QString& text) override;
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

  // The window brought back to the front, from the tray or by a second start.
  void ShowWindow();
  // A close asked for by the system (SIGTERM, SIGINT, the end of the desktop session):
  // never asks, also while a console is live.
  void EndBySystem();
  // Shows the window minimised: to the tray only when one exists, else iconified.
  void ShowMinimizedToTray();

 signals:
  // A close was accepted. Qt ends the program when its last visible window closes; a window
  // that was hidden in the tray closes without that, so the program listens here too.
  void Closed();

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
  // the program was ended at once or an end was asked for during the set-up (the window's
  // creation goes no further).
  bool StartServices();
  // Service shutdown: the live session stopped (consoles and server closed, threads joined).
  void StopServices();
  // Qt's screen signals, each screen's geometry included, to OnScreensChanged.
  void WatchScreens();
  void WatchScreen(QScreen* screen);
  void OnStartUpTimer();
  void BuildTray();
  // Title, tray tooltip and icon from the session's live state.
  void ShowLiveState();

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

  struct Notice {
    QString text;
    QMessageBox::Icon icon;
  };
  std::vector<Notice> notices_;  // shown at the end of Create

  bool is_1080p_ = false;                    // 1920x1080 chosen at start; set only in Create
  int32_t message_count_ = 0;                // status lines written since Create began
  std::unique_ptr<StatusLogFile> log_file_;  // opened with the first line
  bool log_file_failed_ = false;
  // The program log's status lines (log::Status, any thread) to this window, queued to the
  // main thread; from the constructor until the teardown has ended.
  struct LogGate;
  std::shared_ptr<LogGate> log_gate_;
  void ListenToLog();
  void StopListeningToLog();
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
  QSystemTrayIcon* tray_ = nullptr;

  bool end_by_system_ = false;    // the close that comes never asks
  bool close_confirmed_ = false;  // the close while live was agreed to once
};

// The sound capture's format text in words ("源音频：48 kHz 立体声（16 位整数）；录制成：48 kHz
// 立体声 AAC"); a text of another form unchanged.
QString SoundFormatWords(const QString& text);

// The live state in words: "等待导播台连接" or "正在向 10.0.0.5 直播（自 07:37 起）".
QString LiveStateText(const LiveState& state);

}  // namespace kestova
