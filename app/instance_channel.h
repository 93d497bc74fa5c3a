// The single-instance lock's channel: the running copy listens on a local socket named after
// its lock (platform/system.h), and a second start, which ends at once, first asks it there
// to show its window, so a teacher who starts the program again finds the running one.
#pragma once

#include <QLocalServer>
#include <QString>

#include <functional>

namespace kestova {

// The running copy's side. on_show runs on the main thread for each request.
class InstanceChannel final : public QObject {
 public:
  InstanceChannel(const QString& name, std::function<void()> on_show);
  bool Listening() const { return server_.isListening(); }

 private:
  QLocalServer server_;
  std::function<void()> on_show_;
};

// The second copy's side: true when the running copy took the request within timeout_ms.
bool AskRunningCopyToShow(const QString& name, int timeout_ms = 1000);

}  // namespace kestova
