// Windows implementation of platform/termination_signal.h. Compiled only on Windows.
// The console control handler runs on a thread of its own; it hands the request to the
// main thread through a queued call.
#include <windows.h>

#include <atomic>

#include <QMetaObject>

#include "platform/termination_signal.h"

namespace kestova {
namespace {

std::atomic<TerminationRequests*> g_target{nullptr};  // set and cleared by the main thread

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (TerminationRequests* target = g_target.load()) {
        QMetaObject::invokeMethod(target, &TerminationRequests::requested, Qt::QueuedConnection);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

struct TerminationRequests::Impl {
  bool installed = false;
};

TerminationRequests::TerminationRequests(QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>()) {
  g_target.store(this);
  impl_->installed = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

TerminationRequests::~TerminationRequests() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  g_target.store(nullptr);
}

bool TerminationRequests::Installed() const {
  return impl_->installed;
}

}  // namespace kestova
