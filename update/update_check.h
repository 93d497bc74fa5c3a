// Update check: asks the update server for the newest release and, when it is newer,
// downloads its installer, verifies its signature and starts it. Main thread only;
// the window keeps painting and answering while the request and the download run.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

namespace kestova {

// Settings of section [Update] in onvif.ini.
struct UpdateSettings {
  QString host;          // Host: the update server; empty means no request is made
  QByteArray publicKey;  // PublicKey: the publisher's Ed25519 key, 32 raw bytes (hex in the file)
  QString caCertPath;    // CACert: optional PEM file of an extra trust anchor
  uint16_t port = 8201;
  bool publicKeyMalformed = false;  // PublicKey was set but is not 64 hex digits
};
// Reads [Update] of the settings file. A relative CACert is taken from the settings
// file's folder.
UpdateSettings LoadUpdateSettings(const std::string& iniPath);

// What the check needs of the main window.
class UpdateUi {
 public:
  virtual ~UpdateUi() = default;
  virtual void showStatus(const QString& text) = 0;  // ordinary status line
  virtual void setNotice(const QString& text) = 0;   // replaces the red box's whole text
  virtual void IdHTTP1WorkBegin(qint64 total) = 0;   // progress bar 0..total, position 0
  virtual void IdHTTP1Work(qint64 count) = 0;        // position = count
  virtual void IdHTTP1WorkEnd() = 0;                 // position 0
};

// -1 when b is the higher version, 1 when a is, 0 when equal. Parts compare as numbers,
// a part that is not a number counts as -1. Throws std::runtime_error
// "Uncomparable versions: number of dots differ!" when the part counts differ.
int CompareVersion(const QString& a, const QString& b);

QString GetFileVersionStr();  // the program's own version
QString GetTempDir();         // temporary folder with a trailing separator

// True when signature is a valid detached Ed25519 signature of message under the
// 32-byte publicKey.
bool VerifyEd25519(const QByteArray& publicKey, const QByteArray& message,
                   const QByteArray& signature);

class UpdateChecker final : public QObject {
  Q_OBJECT
 public:
  UpdateChecker(UpdateUi& ui, UpdateSettings settings);
  ~UpdateChecker() override;

  // 0 no newer release (or the installer was not started), -2 the check request failed,
  // -1 the installer has been started and the application must end.
  int CheckNewVersion();
  // Ends a running check as soon as possible (the window is closing); it then returns 0
  // and reports nothing more. A check asked for after Abort returns 0 at once.
  // Destroying the checker during a check (from an event the check's wait serves) is
  // safe too: the check then returns 0 without touching the checker or the window.
  void Abort();

 private:
  struct Impl;
  UpdateUi& ui_;
  UpdateSettings settings_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestova
