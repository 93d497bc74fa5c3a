// Program entry: single instance, dark style, the main window, the event loop.
#include <QApplication>

#include <iostream>

#include "app/command_line.h"
#include "app/desktop.h"
#include "app/main_window.h"
#include "app/settings_location.h"
#include "app/style.h"
#include "platform/system.h"
#include "platform/termination_signal.h"
#include "platform/thread.h"

int main(int argc, char** argv) {
  if (const auto exit_code = kestova::HandleCommandLine(argc, argv, std::cout, std::cerr)) {
    return *exit_code;
  }
  // Before the toolkit starts: a second copy ends at once, silently, with success.
  const kestova::InstanceCheck instance = kestova::AcquireSingleInstance("qzOneCopy");
  if (!instance.refused.empty()) {
    std::cerr << "kestova-live: " << instance.refused << "\n";
    return kestova::kExitLockRefused;
  }
  if (instance.another_copy_running) return 0;
  // A failure shows when the start writes the station ID into the same file.
  kestova::PrepareSettingsFile();

  QApplication app(argc, argv);
  kestova::SetMainThread();
  kestova::SystemDesktop desktop;
  if (!kestova::ApplyDarkStyle(app)) {
    desktop.ShowMessage(nullptr, QStringLiteral("The dark style cannot be applied."),
                        QMessageBox::Warning);
  }
  QApplication::setApplicationName(kestova::kAppTitle);
  QApplication::setApplicationDisplayName(kestova::kAppTitle);

  // SIGTERM and SIGINT close the window as its close button does, so the teardown runs. One
  // that comes while the window's creation still shows a box or the resolution dialog ends
  // them and the creation, and then the program (the teardown still runs).
  kestova::TerminationRequests termination;
  QMetaObject::Connection during_creation =
      QObject::connect(&termination, &kestova::TerminationRequests::requested, &app,
                       [&desktop] { desktop.RequestEnd(); });
  kestova::MainWindow window(desktop);
  QObject::disconnect(during_creation);
  if (desktop.EndRequested()) return 0;
  QObject::connect(&termination, &kestova::TerminationRequests::requested, &window,
                   &QWidget::close);
  window.show();
  QApplication::exec();
  return 0;
}
