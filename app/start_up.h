// The main window's start-up, and the owner of what it makes: the resolution choice
// ([Capture] Resolution, or the dialog that answers itself after 15 s), the settings read
// once, the live session made, set up and started, the stored sound choice applied. An end
// asked for by the system meanwhile (a question was open) skips the remaining steps.
//
// A video or network set-up failure ends the process at once (Desktop::EndAtOnce) after its
// box. A sound failure, or a display too small for 1080p, is a notice that waits for nobody:
// collected here and shown once the services run (ShowNotices), so that a console that
// connects while one is on screen is served. Main thread only.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/live_session.h"
#include "app/settings.h"

class QWidget;

namespace kestova {

class Desktop;

class StartUp {
 public:
  // What the start-up tells the window.
  struct Hooks {
    std::function<void(const QString& text, bool severe)> status;  // a status log line
    std::function<void()> live_state_changed;                      // also once before the start
    std::function<void(bool on)> apply_stored_sound;               // the sound box, as a click
  };

  StartUp(Desktop& desktop, QWidget* window, Hooks hooks);
  StartUp(const StartUp&) = delete;
  StartUp& operator=(const StartUp&) = delete;

  // Runs the steps in order. False when the program was ended at once or an end was asked
  // for meanwhile (the window's creation goes no further). An error that escapes (the
  // settings file cannot be written) leaves what was made so far.
  bool Run();
  // The notices collected by Run, each shown once.
  void ShowNotices();

  bool Is1080p() const { return is_1080p_; }
  // The values read at start; empty when the start-up stopped before or while reading them.
  const std::optional<Settings>& LoadedSettings() const { return settings_; }
  // Null when the start-up ended before it was made or by its failure.
  LiveSession* Session() const { return session_.get(); }
  // The session closes the consoles and the server, then joins its threads.
  void StopSession() { session_.reset(); }

 private:
  struct Notice {
    QString text;
    QMessageBox::Icon icon;
  };

  void ChooseResolution();
  void ExplainSmallDisplay(ResolutionSetting setting);
  // Settings, then the live session made, set up and started.
  bool StartServices();
  void MakeSession();
  // The set-up's result code; false when it ended the program or an end was asked for.
  bool HandleSetUpResult(int result);
  void StartSession();

  Desktop& desktop_;
  QWidget* const window_;
  const Hooks hooks_;

  bool is_1080p_ = false;  // 1920x1080 chosen at start; set only by Run
  std::optional<Settings> settings_;
  std::unique_ptr<LiveSession> session_;
  std::vector<Notice> notices_;
};

}  // namespace kestova
