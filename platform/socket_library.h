// Start-up and release of the system's socket library, where the system has one
// (Windows sockets 1.1). The program's one place that starts it: whoever calls the
// system's socket functions directly holds one of these for as long as it does.
// Elsewhere sockets need no start-up and it always succeeds.
#pragma once

namespace kestova {

class SocketLibrary {
 public:
  SocketLibrary();   // starts the library
  ~SocketLibrary();  // releases it, when it started
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;

  // 0 when the library started, otherwise the library's own error code.
  int Result() const { return result_; }

 private:
  int result_;
};

}  // namespace kestova
