#include "app/desktop.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "app/live_session.h"
#include "app/resolution_dialog.h"
#include "app/settings.h"
#include "app/status_log_file.h"
#include "platform/display.h"
#include "platform/thread.h"

namespace kestova {

DisplaySize SystemDesktop::PrimaryDisplaySize() {
  return kestova::PrimaryDisplaySize();
}

std::vector<Monitor> SystemDesktop::Monitors() {
  return kestova::Monitors();
}

ResolutionAnswer SystemDesktop::ChooseResolution(QWidget* owner) {
  if (end_requested_) return {};  // the dialog's own default
  ResolutionDialog dialog(owner);
  dialog.exec();
  return {dialog.Is1080pSelected(), dialog.AnsweredByItself()};
}

void SystemDesktop::ShowMessage(QWidget* owner, const QString& text, QMessageBox::Icon icon) {
  if (end_requested_) return;
  QMessageBox box(icon, kAppTitle, text, QMessageBox::Ok, owner);
  box.exec();
}

bool SystemDesktop::Confirm(QWidget* owner, const QString& text) {
  if (end_requested_) return true;
  return QMessageBox::question(owner, kAppTitle, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void SystemDesktop::ShowNotice(QWidget* owner, const QString& text, QMessageBox::Icon icon) {
  if (end_requested_) return;
  auto* box = new QMessageBox(icon, kAppTitle, text, QMessageBox::Ok, owner);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
}

std::vector<std::string> SystemDesktop::LocalAddresses() {
  return LocalIPv4Addresses();
}

std::string SystemDesktop::SettingsPath() {
  return SettingsFilePath();
}

std::string SystemDesktop::StatusLogPath() {
  return ProgramStatusLogPath(SettingsPath());
}

std::string SystemDesktop::UpdateSettingsPath() {
  return UpdateSettingsFilePath();
}

void SystemDesktop::Sleep(int ms) {
  SleepMs(ms);
}

void SystemDesktop::RequestEnd() {
  end_requested_ = true;
  WithdrawScreenQuestions();
  if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
}

std::unique_ptr<SourceFactory> SystemDesktop::MakeSourceFactory() {
  return MakeDeviceSourceFactory(ReadCaptureSettings(SettingsPath()));
}

uint16_t SystemDesktop::ConsolePort() {
  return kConsolePort;
}

void SystemDesktop::EndAtOnce(std::unique_ptr<LiveSession> half_built, int exit_code) {
  // The captures' inputs can be interrupted, so the half-built session stops in order. The
  // process then ends from inside the window's creation, without unwinding the toolkit; the
  // settings file is written through on every change, so nothing is lost.
  half_built.reset();
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

}  // namespace kestova
