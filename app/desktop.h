// What the main window asks of the machine and of the user outside its own controls: the
// display size, the resolution choice, message boxes, the host's addresses, the settings
// file's place and the teardown's pause. The program runs on SystemDesktop; a test gives its
// own answers so it can drive the window's creation without blocking on a modal box.
#pragma once

#include <QMessageBox>
#include <QString>

#include <string>
#include <vector>

#include "platform/system.h"

class QWidget;

namespace kestova {

inline const QString kAppTitle = QStringLiteral("Kestova桌面直播");

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Primary display in physical pixels.
  virtual DisplaySize PrimaryDisplaySize() = 0;
  // Shows the resolution dialog modally over owner; true when 1080p is selected once it has
  // closed, however it was closed.
  virtual bool ChooseResolution(QWidget* owner) = 0;
  // A modal box owned by owner with the application title as caption and an OK button.
  virtual void ShowMessage(QWidget* owner, const QString& text, QMessageBox::Icon icon) = 0;
  virtual std::vector<std::string> LocalAddresses() = 0;
  virtual std::string SettingsPath() = 0;
  virtual void Sleep(int ms) = 0;
};

// The real machine: the primary screen, TF_Pix, QMessageBox, the interfaces that are up,
// onvif.ini beside the executable.
class SystemDesktop final : public Desktop {
 public:
  DisplaySize PrimaryDisplaySize() override;
  bool ChooseResolution(QWidget* owner) override;
  void ShowMessage(QWidget* owner, const QString& text, QMessageBox::Icon icon) override;
  std::vector<std::string> LocalAddresses() override;
  std::string SettingsPath() override;
  void Sleep(int ms) override;
};

}  // namespace kestova
