// Linux implementation of platform/termination_signal.h: the self-pipe pattern. The signal
// handler only writes one byte to a socket pair (async-signal-safe); a QSocketNotifier on the
// main thread reads it and emits Requested().
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <QSocketNotifier>

#include "platform/termination_signal.h"

namespace kestova {
namespace {

// Written by the signal handler, set and cleared by the main thread while no handler is
// installed that could read it.
volatile sig_atomic_t g_write_fd = -1;

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  if (g_write_fd >= 0) {
    // A full pipe means a request is already pending; losing this byte loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(g_write_fd, &byte, 1);
  }
  errno = saved;
}

constexpr int kSignals[] = {SIGTERM, SIGINT};

}  // namespace

struct TerminationRequests::Impl {
  int fds[2] = {-1, -1};  // [0] written by the handler, [1] read on the main thread
  std::unique_ptr<QSocketNotifier> notifier;
  struct sigaction previous[2] = {};
  bool installed = false;
};

TerminationRequests::TerminationRequests(QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>()) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, impl_->fds) != 0) {
    return;
  }
  g_write_fd = impl_->fds[0];
  impl_->notifier = std::make_unique<QSocketNotifier>(impl_->fds[1], QSocketNotifier::Read);
  connect(impl_->notifier.get(), &QSocketNotifier::activated, this, [this] {
    char buf[64];
    int requests = 0;
    for (ssize_t n; (n = ::read(impl_->fds[1], buf, sizeof buf)) > 0;) {
      requests += static_cast<int>(n);
    }
    for (int i = 0; i < requests; ++i) emit Requested();
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  impl_->installed = true;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (::sigaction(kSignals[i], &sa, &impl_->previous[i]) != 0) impl_->installed = false;
  }
}

TerminationRequests::~TerminationRequests() {
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &impl_->previous[i], nullptr);
  }
  g_write_fd = -1;
  impl_->notifier.reset();
  for (int fd : impl_->fds) {
    if (fd >= 0) ::close(fd);
  }
}

bool TerminationRequests::Installed() const {
  return impl_->installed;
}

// A signal handler here never holds the process open, so there is nobody to release.
void TerminationRequests::TeardownDone() {}

}  // namespace kestova
