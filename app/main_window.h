// The program's one main window and the owner of everything that runs on the main thread:
// the status log (and its file), the settings page (app/settings_page.h), the tray icon, the
// start-up (app/start_up.h, which owns the settings read at start and the live session, which
// owns the capture threads and the console link), the start-up timer with the update check
// and LAN discovery.
//
// Life of the window, all on the main thread:
//   constructor (Create): the start-up's steps (StartUp::Run), the screens watched, the
//     notices that wait for nobody, first status line, start-up timer armed. An end asked
//     for by the system meanwhile skips the remaining steps. An error that escapes it (the
//     settings file cannot be written) is reported in a box and as a severe status line,
//     and the remaining steps do not run; the window stays usable, and when no session
//     exists the settings page says that capture is not running.
//   SettingsPage::Show, each time the settings page becomes the visible page.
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
#include "app/settings_page.h"
#include "app/start_up.h"
#include "discovery/responder.h"
#include "update/update_check.h"

class QPlainTextEdit;
class QProgressBar;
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

  bool Is1080p() const { return start_up_.Is1080p(); }
  int32_t MessageCount() const { return message_count_; }
  // The values read at start; empty when the start-up stopped before or while reading them.
  const std::optional<Settings>& LoadedSettings() const { return start_up_.LoadedSettings(); }
  bool StartUpCompleted() const { return start_up_completed_; }
  // The live session; null when the start-up ended before it was made or by its failure.
  const LiveSession* Session() const { return start_up_.Session(); }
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
  class CheckScope;

  void BuildControls();
  void BuildPages();
  void BuildStatusPage();
  void BuildHelpPage();
  void Create();
  void Destroy();
  // Qt's screen signals, each screen's geometry included, to OnScreensChanged.
  void WatchScreens();
  void WatchScreen(QScreen* screen);
  void OnStartUpTimer();
  void StartDiscovery();
  // The address lines: the status log and the settings page.
  void ShowAddresses(const QString& addresses);
  void CheckForUpdate();
  void BuildTray();
  // Title, tray tooltip and icon from the session's live state.
  void ShowLiveState();

  Desktop& desktop_;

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
  QString started_text_;  // the start time the address lines name

  // Owned services, made in this order and ended in the reverse one.
  StartUp start_up_;                       // holds the live session: none after a failed start
  std::unique_ptr<UpdateChecker> update_;  // made by OnStartUpTimer, kept to the end
  std::unique_ptr<DiscoveryResponder> discovery_;

  bool check_running_ = false;      // OnStartUpTimer is inside the update check
  bool close_after_check_ = false;  // a close came while the check ran
  qint64 progress_scale_ = 1;       // the bar counts in units of this many bytes

  QTabWidget* pages_ = nullptr;
  QWidget* status_page_ = nullptr;
  QWidget* help_page_ = nullptr;
  std::unique_ptr<SettingsPage> settings_page_;
  QSplitter* splitter_ = nullptr;
  QPlainTextEdit* status_log_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QPlainTextEdit* severe_box_ = nullptr;
  QPlainTextEdit* help_text_ = nullptr;
  QTimer* start_up_timer_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;

  bool end_by_system_ = false;    // the close that comes never asks
  bool close_confirmed_ = false;  // the close while live was agreed to once
};

// The live state in words: "等待导播台连接" or "正在向 10.0.0.5 直播（自 07:37 起）".
QString LiveStateText(const LiveState& state);

}  // namespace kestova
