// Program entry: single instance, dark style, the main window, the event loop.
#include <QApplication>

#include "app/desktop.h"
#include "app/main_window.h"
#include "app/style.h"
#include "platform/system.h"
#include "platform/termination_signal.h"
#include "platform/thread.h"

int main(int argc, char** argv) {
  // Before the toolkit starts: a second copy ends at once, silently, with success.
  const kestova::InstanceCheck instance = kestova::AcquireSingleInstance("qzOneCopy");
  if (instance.another_copy_running) return 0;

  QApplication app(argc, argv);
  kestova::SetMainThread();
  kestova::SystemDesktop desktop;
  if (!kestova::ApplyDarkStyle(app)) {
    desktop.ShowMessage(nullptr, QStringLiteral("The dark style cannot be applied."),
                        QMessageBox::Warning);
  }
  QApplication::setApplicationName(kestova::kAppTitle);
  QApplication::setApplicationDisplayName(kestova::kAppTitle);

  kestova::Tfrmmain frmmain(desktop);
  // SIGTERM and SIGINT close the window as its close button does, so the teardown runs.
  kestova::TerminationRequests termination;
  QObject::connect(&termination, &kestova::TerminationRequests::requested, &frmmain,
                   &QWidget::close);
  frmmain.show();
  QApplication::exec();
  return 0;
}
