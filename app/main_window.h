// Tfrmmain: the program's one main window and the owner of everything that runs on the main
// thread: the status log, the settings page, the start-up timer with the update check and
// LAN discovery, and (through the console link) the capture threads.
//
// Life of the window, all on the main thread:
//   constructor = FormCreate: resolution choice, settings, service start-up (the console
//     link made, set up, started; the stored sound choice applied), first status line,
//     start-up timer armed. An error that escapes it (the settings file cannot be written)
//     is reported in a box and as a severe status line, and the remaining steps do not run;
//     the window stays usable, and when no link exists the settings page says that capture
//     is not running. A video or network set-up failure of the link ends the process at once
//     (Desktop::EndAtOnce) after its box.
//   t3Show, each time the settings page becomes the visible page: the link's sound and rate
//     figures, the rate buttons selected to match.
//   Timer1Timer, about a second after the window has appeared: update check, address lines,
//     discovery.
//   closeEvent: while the update check runs, the close waits for it (and asks it to end).
//   destructor = FormDestroy: discovery closed, services stopped and waited for, pending
//     events served once, one second's pause.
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
class QSplitter;
class QTabWidget;
class QTimer;

namespace kestova {

class Desktop;
class TIPADDataReceive;

class Tfrmmain final : public QMainWindow, public DiscoveryHost, public UpdateUi {
  Q_OBJECT
 public:
  explicit Tfrmmain(Desktop& desktop, QWidget* parent = nullptr);
  ~Tfrmmain() override;
  Tfrmmain(const Tfrmmain&) = delete;
  Tfrmmain& operator=(const Tfrmmain&) = delete;

  // Status log: one numbered line in Memo1; a severe report also becomes the only line of
  // the red box Memo2.
  void showStatus(const QString& text, bool severe) override;
  void showStatus(const QString& text) override { showStatus(text, false); }
  void messageBox(const QString& text) override;

  // The update check's notice and progress.
  void setNotice(const QString& text) override;
  void BeginProgress(qint64 total) override;
  void SetProgress(qint64 count) override;
  void EndProgress() override;

  bool Is1080p() const { return b1080P; }
  int32_t MessageCount() const { return iMessageCount; }
  // The values read at start; empty when the start-up stopped before or while reading them.
  const std::optional<Settings>& LoadedSettings() const { return settings_; }
  bool StartUpCompleted() const { return bStartUpCompleted; }
  // The console link; null when the start-up ended before it was made or by its failure.
  const TIPADDataReceive* Link() const { return FLink.get(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void FormCreate();
  void FormDestroy();
  // Service start-up: settings, then the console link made, set up and started. False when
  // the program was ended at once (the window's creation goes no further).
  bool StartServices();
  // Service shutdown: the console link told to end and waited for, serving its hand-overs.
  void StopServices();
  void Timer1Timer();

  // Settings page.
  void t3Show();
  void rb_0Click(QAbstractButton* sender);
  void cb_audioClick();
  // A tick or selection made from code that changes the button's state counts as a click:
  // its click handler runs here, at once, and what it raises reaches the caller. Qt's
  // setChecked emits no clicked; a user's click goes through the general error report.
  void SetCheckedAsClick(QAbstractButton* button, bool checked);
  void Click(QAbstractButton* button);

  Desktop& desktop_;

  bool b1080P = false;        // 1920x1080 chosen at start; set only in FormCreate
  int32_t iMessageCount = 0;  // status lines written since FormCreate began
  bool bStartUpCompleted = false;
  std::optional<Settings> settings_;

  // Owned services, made in this order and ended in the reverse one.
  std::unique_ptr<TIPADDataReceive> FLink;  // the console link; none after a failed start
  std::unique_ptr<UpdateChecker> FUpdate;   // made by Timer1Timer, kept to the end
  std::unique_ptr<DiscoveryResponder> FDiscovery;

  bool bCheckRunning = false;     // Timer1Timer is inside the update check
  bool bCloseAfterCheck = false;  // a close came while the check ran
  qint64 nProgressScale = 1;      // the bar counts in units of this many bytes

  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* TabSheet2 = nullptr;
  QWidget* t3 = nullptr;
  QSplitter* Splitter1 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QPlainTextEdit* Memo2 = nullptr;
  QPlainTextEdit* Memo3 = nullptr;
  QLabel* lab_info = nullptr;
  QCheckBox* cb_audio = nullptr;
  QLabel* Label_audio = nullptr;
  QLabel* label_video = nullptr;
  QLabel* Lab_framecout = nullptr;
  QRadioButton* rb_0 = nullptr;
  QRadioButton* rb_1 = nullptr;
  QRadioButton* rb_2 = nullptr;
  QRadioButton* rb_3 = nullptr;
  QRadioButton* rb_4 = nullptr;
  QRadioButton* rb_5 = nullptr;
  QTimer* Timer1 = nullptr;
};

}  // namespace kestova
