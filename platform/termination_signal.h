// Polite end requests from the system (SIGTERM and SIGINT on Linux; Ctrl+C, Ctrl+Break and
// console close on Windows) turned into a Qt signal on the main thread, so the program can
// close its main window as the close button does and run the whole teardown.
//
// One implementation file per OS: termination_signal_linux.cpp, termination_signal_win.cpp.
#pragma once

#include <QObject>

#include <memory>

namespace kestova {

class TerminationRequests final : public QObject {
  Q_OBJECT
 public:
  // Main thread, after the QCoreApplication exists. At most one object at a time; while it
  // exists the requests no longer end the process by themselves.
  explicit TerminationRequests(QObject* parent = nullptr);
  ~TerminationRequests() override;  // gives the requests back their default effect
  TerminationRequests(const TerminationRequests&) = delete;
  TerminationRequests& operator=(const TerminationRequests&) = delete;

  bool Installed() const;  // false when the system refused the handler

  // The teardown a request started has finished. Windows ends the process as soon as the
  // handler of a console close returns, so that handler waits for this (about 5 s at most).
  // The destructor says it too: an object made before the main window and destroyed after
  // it needs no call.
  void TeardownDone();

 signals:
  // Emitted on the main thread, once per request received.
  void Requested();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestova
