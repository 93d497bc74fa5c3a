#include "app/desktop.h"

#include "app/resolution_dialog.h"
#include "app/settings.h"
#include "platform/display.h"
#include "platform/thread.h"

namespace kestova {

DisplaySize SystemDesktop::PrimaryDisplaySize() {
  return kestova::PrimaryDisplaySize();
}

bool SystemDesktop::ChooseResolution(QWidget* owner) {
  TF_Pix dialog(owner);
  dialog.exec();
  return dialog.Is1080pSelected();
}

void SystemDesktop::ShowMessage(QWidget* owner, const QString& text, QMessageBox::Icon icon) {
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

}  // namespace kestova
