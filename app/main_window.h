// Tfrmmain: the program's one main window and the owner of everything that runs on the main
// thread: the status log, the settings page, the start-up timer with the update check and
// LAN discovery, and (through the console link) the capture threads.
//
// Life of the window, all on the main thread:
//   constructor = FormCreate: resolution choice, settings, service start-up, first status
//     line, start-up timer armed. An error that escapes it (the settings file cannot be
//     written) is reported and the remaining steps do not run; the window stays usable and
//     no service exists.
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
  void IdHTTP1WorkBegin(qint64 total) override;
  void IdHTTP1Work(qint64 count) override;
  void IdHTTP1WorkEnd() override;

  bool Is1080p() const { return b1080P; }
  int32_t MessageCount() const { return iMessageCount; }
  // The values read at start; empty when the start-up stopped before or while reading them.
  const std::optional<Settings>& LoadedSettings() const { return settings_; }
  bool StartUpCompleted() const { return bStartUpCompleted; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void FormCreate();
  void FormDestroy();
  // Service start-up: settings, then the console link (made, set up, started) once it lands.
  void StartServices();
  // Service shutdown: the console link told to end and waited for, serving its hand-overs.
  void StopServices();
  void Timer1Timer();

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
