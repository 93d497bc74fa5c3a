#include "app/desktop.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "app/resolution_dialog.h"
#include "app/settings.h"
#include "console/link.h"
#include "platform/display.h"
#include "platform/thread.h"

namespace kestova {

DisplaySize SystemDesktop::PrimaryDisplaySize() {
  return kestova::PrimaryDisplaySize();
}

bool SystemDesktop::ChooseResolution(QWidget* owner) {
  if (end_requested_) return true;  // the dialog's own default
  TF_Pix dialog(owner);
  dialog.exec();
  return dialog.Is1080pSelected();
}

void SystemDesktop::ShowMessage(QWidget* owner, const QString& text, QMessageBox::Icon icon) {
  if (end_requested_) return;
  QMessageBox box(icon, kAppTitle, text, QMessageBox::Ok, owner);
  box.exec();
}

std::vector<std::string> SystemDesktop::LocalAddresses() {
  return LocalIPv4Addresses();
}

std::string SystemDesktop::SettingsPath() {
  return SettingsFilePath();
}

void SystemDesktop::Sleep(int ms) {
  SleepMs(ms);
}

void SystemDesktop::RequestEnd() {
  end_requested_ = true;
  if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
}

std::unique_ptr<CaptureFactory> SystemDesktop::MakeCaptureFactory() {
  return MakeDeviceCaptureFactory();
}

uint16_t SystemDesktop::ConsolePort() {
  return kConsolePort;
}

void SystemDesktop::EndAtOnce(std::unique_ptr<TIPADDataReceive> half_built, int exit_code) {
  // Freeing the link would stop and wait for capture threads that may be stuck in a device
  // that failed; the settings file is written through on every change, so nothing is lost.
  [[maybe_unused]] TIPADDataReceive* left_to_the_process_end = half_built.release();
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

}  // namespace kestova
