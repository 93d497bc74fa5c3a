// Windows implementation of platform/termination_signal.h. Compiled only on Windows.
// The console control handler (console_control_win.cpp) runs on a thread of its own; it
// hands the request to the main thread through a queued call.
#include <QMetaObject>

#include "platform/console_control_win.h"
#include "platform/termination_signal.h"

namespace kestova {

struct TerminationRequests::Impl {
  bool installed = false;
};

TerminationRequests::TerminationRequests(QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>()) {
  impl_->installed = win::InstallConsoleControl([this] {
    QMetaObject::invokeMethod(this, &TerminationRequests::Requested, Qt::QueuedConnection);
  });
}

TerminationRequests::~TerminationRequests() {
  TeardownDone();
  win::RemoveConsoleControl();
}

bool TerminationRequests::Installed() const {
  return impl_->installed;
}

void TerminationRequests::TeardownDone() {
  win::ConsoleTeardownDone();
}

}  // namespace kestova
