// Program entry: single instance, dark style, the main window, the event loop.
#include <QApplication>
#include <QTranslator>

#include <iostream>

#include "app/command_line.h"
#include "app/desktop.h"
#include "app/instance_channel.h"
#include "app/main_window.h"
#include "app/qt_texts.h"
#include "app/settings_location.h"
#include "app/style.h"
#include "platform/system.h"
#include "platform/termination_signal.h"
#include "platform/thread.h"

namespace {
constexpr const char* kLockName = "qzOneCopy";
}  // namespace

int main(int argc, char** argv) {
  kestova::TuneProcessMemory();
  kestova::StartOptions options;
  if (const auto exit_code =
          kestova::HandleCommandLine(argc, argv, std::cout, std::cerr, &options)) {
    return *exit_code;
  }
  // Before the window toolkit starts: a second copy asks the running one to show its window
  // and ends at once, silently, with success.
  const kestova::InstanceCheck instance = kestova::AcquireSingleInstance(kLockName);
  if (!instance.refused.empty()) {
    std::cerr << "kestova-live: " << instance.refused << "\n";
    return kestova::kExitLockRefused;
  }
  const QString channel_name = QString::fromStdString(kestova::InstanceChannelName(kLockName));
  if (instance.another_copy_running) {
    QCoreApplication core(argc, argv);
    kestova::AskRunningCopyToShow(channel_name);
    return 0;
  }
  // A failure shows when the start writes the station ID into the same file.
  kestova::PrepareSettingsFile();

  QApplication app(argc, argv);
  kestova::SetMainThread();
  kestova::SystemDesktop desktop;
  QTranslator qt_texts;
  kestova::InstallQtTexts(app, qt_texts);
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
                   &kestova::MainWindow::EndBySystem);
  QObject::connect(&window, &kestova::MainWindow::Closed, &app, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  kestova::InstanceChannel channel(channel_name, [&window] {
    window.ShowStatus(QStringLiteral("本软件已在运行：再次启动时显示本窗口"), false);
    window.ShowWindow();
  });
  if (options.minimized) {
    window.ShowMinimizedToTray();
  } else {
    window.show();
  }
  QApplication::exec();
  return 0;
}
