// Program entry: single instance, dark style, the main window, the event loop.
#include <QApplication>
#include <QTranslator>

#include <iostream>
#include <optional>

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

// Before the window toolkit starts: a second copy asks the running one to show its window
// and ends at once, silently, with success. The exit code when this copy ends here.
std::optional<int> EndUnlessAlone(const kestova::InstanceCheck& instance, int& argc, char** argv,
                                  const QString& channel_name) {
  if (!instance.refused.empty()) {
    std::cerr << "kestova-live: " << instance.refused << "\n";
    return kestova::kExitLockRefused;
  }
  if (instance.another_copy_running) {
    QCoreApplication core(argc, argv);
    kestova::AskRunningCopyToShow(channel_name);
    return 0;
  }
  return std::nullopt;
}

// Qt's own texts in Chinese, the dark style, the program's name.
void SetUpLook(QApplication& app, kestova::Desktop& desktop, QTranslator& qt_texts) {
  kestova::InstallQtTexts(app, qt_texts);
  if (!kestova::ApplyDarkStyle(app)) {
    desktop.ShowMessage(nullptr, QStringLiteral("The dark style cannot be applied."),
                        QMessageBox::Warning);
  }
  QApplication::setApplicationName(kestova::kAppTitle);
  QApplication::setApplicationDisplayName(kestova::kAppTitle);
}

}  // namespace

int main(int argc, char** argv) {
  kestova::TuneProcessMemory();
  kestova::StartOptions options;
  if (const auto exit_code =
          kestova::HandleCommandLine(argc, argv, std::cout, std::cerr, &options)) {
    return *exit_code;
  }
  // Held for as long as the program runs.
  const kestova::InstanceCheck instance = kestova::AcquireSingleInstance(kLockName);
  const QString channel_name = QString::fromStdString(kestova::InstanceChannelName(kLockName));
  if (const auto exit_code = EndUnlessAlone(instance, argc, argv, channel_name)) return *exit_code;
  // A failure shows when the start writes the station ID into the same file.
  kestova::PrepareSettingsFile();

  QApplication app(argc, argv);
  kestova::SetMainThread();
  kestova::SystemDesktop desktop;
  QTranslator qt_texts;
  SetUpLook(app, desktop, qt_texts);

  // SIGTERM and SIGINT close the window as its close button does, so the teardown runs. One
  // that comes while the window's creation still shows a box or the resolution dialog ends
  // them and the creation, and then the program (the teardown still runs).
  kestova::TerminationRequests termination;
  QMetaObject::Connection during_creation =
      QObject::connect(&termination, &kestova::TerminationRequests::Requested, &app,
                       [&desktop] { desktop.RequestEnd(); });
  kestova::MainWindow window(desktop);
  QObject::disconnect(during_creation);
  if (desktop.EndRequested()) return 0;
  QObject::connect(&termination, &kestova::TerminationRequests::Requested, &window,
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
