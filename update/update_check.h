// Update check: asks the update server for the newest release and, when it is newer,
// downloads its installer, verifies its signature and starts it. Main thread only;
// the window keeps painting and answering while the request and the download run.
//
// Every transfer has two time limits: the server may stay silent for at most 5 s, and the
// whole transfer must end by its deadline (the check's answer within a few seconds; the
// installer within a time that grows with its size), so a server that trickles its answer
// cannot hold the rest of the start-up back. A failed check request is reported as the
// generic failure line followed by a line with its reason.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kestova {

// How long each transfer may take as a whole. Not read from the settings file.
struct UpdateDeadlines {
  std::chrono::milliseconds answer{10000};  // the check's answer, and the signature
  // The installer: base plus its size at the slowest rate still accepted, at most cap.
  std::chrono::milliseconds installerBase{60000};
  int64_t installerSlowestBytesPerSecond = 32 * 1024;
  std::chrono::milliseconds installerCap{std::chrono::hours(1)};
};

// Settings of section [Update] in onvif.ini.
struct UpdateSettings {
  QString host;          // Host: the update server; empty means no request is made
  QByteArray publicKey;  // PublicKey: the publisher's Ed25519 key, 32 raw bytes (hex in the file)
  QString caCertPath;    // CACert: optional PEM file of an extra trust anchor
  uint16_t port = 8201;
  bool publicKeyMalformed = false;  // PublicKey was set but is not 64 hex digits
  // Installed from the package, whose updates come from the system's package manager: an
  // empty Host then skips the check, which is no failure.
  bool packageManaged = false;
  UpdateDeadlines deadlines;
};
// Reads [Update] of the settings file. A relative CACert is taken from the settings
// file's folder; packageManaged is set for the package build.
UpdateSettings LoadUpdateSettings(const std::string& iniPath);

// What the check needs of the main window.
class UpdateUi {
 public:
  virtual ~UpdateUi() = default;
  virtual void ShowStatus(const QString& text) = 0;  // ordinary status line
  virtual void SetNotice(const QString& text) = 0;   // replaces the red box's whole text
  virtual void BeginProgress(qint64 total) = 0;      // progress bar 0..total, position 0
  virtual void SetProgress(qint64 count) = 0;        // position = count
  virtual void EndProgress() = 0;                    // position 0
};

QString OwnVersionText();  // the program's own version

// True when signature is a valid detached Ed25519 signature of message under the
// 32-byte publicKey.
bool VerifyEd25519(const QByteArray& publicKey, const QByteArray& message,
                   const QByteArray& signature);

class UpdateChecker final : public QObject {
  Q_OBJECT
 public:
  UpdateChecker(UpdateUi& ui, UpdateSettings settings);
  ~UpdateChecker() override;

  // 0 no newer release (or the installer was not started, or the check was skipped), -2 the
  // check request failed, -1 the installer has been started and the application must end.
  // First removes the installer folders that earlier updates left in the temporary folder.
  // Whatever way it ends, each progress begun has been ended.
  int CheckNewVersion();
  // Ends a running check as soon as possible (the window is closing); it then returns 0
  // and reports nothing more. A check asked for after Abort returns 0 at once.
  // Destroying the checker during a check (from an event the check's wait serves) is
  // safe too: the check then returns 0 without touching the checker or the window.
  void Abort();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestova
