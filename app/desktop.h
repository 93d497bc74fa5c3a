// What the main window asks of the machine and of the user outside its own controls: the
// display size, the resolution choice, message boxes (modal, and notices that wait for
// nobody), the question before a close while live, whether the system asked for the end
// during the start-up, the host's addresses, the settings file's and the log file's place,
// the capture devices and console port of the console link, the end of the process after a
// fatal set-up failure and the teardown's pause. The program runs on
// SystemDesktop; a test gives its own answers so it can drive the window's creation without
// blocking on a modal box, with capture devices whose rates and set-up results it chooses.
#pragma once

#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/capture.h"
#include "platform/display.h"
#include "platform/system.h"

class QWidget;

namespace kestova {

class LiveSession;

inline const QString kAppTitle = QStringLiteral("Kestova桌面直播");

struct ResolutionAnswer {
  bool is_1080p = true;
  bool by_itself = false;  // nobody answered: the dialog took its default
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Primary display in physical pixels.
  virtual DisplaySize PrimaryDisplaySize() = 0;
  // The monitors, primary first (platform/display.h); asked at start and again whenever
  // the screens change.
  virtual std::vector<Monitor> Monitors() = 0;
  // Shows the resolution dialog modally over owner; what is selected once it has closed,
  // however it was closed (also by its own time-out).
  virtual ResolutionAnswer ChooseResolution(QWidget* owner) = 0;
  // A modal box owned by owner with the application title as caption and an OK button.
  virtual void ShowMessage(QWidget* owner, const QString& text, QMessageBox::Icon icon) = 0;
  // A modal question with Yes and No; true for Yes.
  virtual bool Confirm(QWidget* owner, const QString& text) = 0;
  // The same box as ShowMessage, but it waits for nobody: shown and left on screen until it is
  // answered.
  virtual void ShowNotice(QWidget* owner, const QString& text, QMessageBox::Icon icon) = 0;
  // The system asked the program to end while the window was still being created; the
  // remaining start-up steps are skipped.
  virtual bool EndRequested() const = 0;
  virtual std::vector<std::string> LocalAddresses() = 0;
  virtual std::string SettingsPath() = 0;
  // The file that keeps the status log's lines (app/status_log_file.h).
  virtual std::string StatusLogPath() = 0;
  // The file whose [Update] section the update check reads: the settings file, or the
  // administrator's deployed one when installed (app/settings_location.h).
  virtual std::string UpdateSettingsPath() { return SettingsPath(); }
  virtual void Sleep(int ms) = 0;
  // The capture pipelines the live session is set up with.
  virtual std::unique_ptr<SourceFactory> MakeSourceFactory() = 0;
  // TCP port of the console server.
  virtual uint16_t ConsolePort() = 0;
  // Ends the process at once with exit_code, from inside the window's creation, after a set-up
  // failure that leaves the program useless. half_built is the live session whose set-up
  // failed; the program's desktop stops it in order (every capture input can be
  // interrupted) and does not return; a test's may, and then owns half_built.
  virtual void EndAtOnce(std::unique_ptr<LiveSession> half_built, int exit_code) = 0;
};

// Exit code of an end at once after a failed set-up of the video or network service.
inline constexpr int kExitSetUpFailed = 1;
// Exit code of a start refused because the single-instance lock's folder is not the user's
// own (the reason goes to the error stream).
inline constexpr int kExitLockRefused = 3;

// The real machine: the primary screen, ResolutionDialog, QMessageBox, the interfaces that are up,
// this build's onvif.ini (app/settings_location.h), the screen and sound card output, TCP port
// 37021.
class SystemDesktop final : public Desktop {
 public:
  DisplaySize PrimaryDisplaySize() override;
  std::vector<Monitor> Monitors() override;
  ResolutionAnswer ChooseResolution(QWidget* owner) override;
  void ShowMessage(QWidget* owner, const QString& text, QMessageBox::Icon icon) override;
  void ShowNotice(QWidget* owner, const QString& text, QMessageBox::Icon icon) override;
  bool Confirm(QWidget* owner, const QString& text) override;
  std::vector<std::string> LocalAddresses() override;
  std::string SettingsPath() override;
  std::string StatusLogPath() override;
  std::string UpdateSettingsPath() override;
  void Sleep(int ms) override;
  std::unique_ptr<SourceFactory> MakeSourceFactory() override;
  uint16_t ConsolePort() override;
  [[noreturn]] void EndAtOnce(std::unique_ptr<LiveSession> half_built, int exit_code) override;

  // An end asked for by the system while the window is still being created: the modal box or
  // dialog on screen is closed as its close button would, and no further one is shown.
  void RequestEnd();
  bool EndRequested() const override { return end_requested_; }

 private:
  bool end_requested_ = false;
};

}  // namespace kestova
