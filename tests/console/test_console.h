// A director console for the tests: a real TCP client on 127.0.0.1 that reads without
// blocking (the test's main thread also runs the link's server) and splits what arrives
// into messages with the program's own framing.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "console/command_protocol.h"
#include "media/media_packet.h"
#include "tests/support/test_support.h"

namespace kestova::testing {

using Bytes = std::vector<uint8_t>;

class TestConsole {
 public:
  // rcvbuf > 0 shrinks the client's receive window (set before connecting).
  explicit TestConsole(uint16_t port, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("connect to the link failed");
    }
  }
  // Takes over a socket already connected to the link (e.g. from another network).
  struct Connected {
    int fd;
  };
  explicit TestConsole(Connected c) : fd_(c.fd) {}
  ~TestConsole() { Close(); }
  TestConsole(const TestConsole&) = delete;
  TestConsole& operator=(const TestConsole&) = delete;

  void Send(const Bytes& b) {
    size_t off = 0;
    while (off < b.size()) {
      const ssize_t n = ::send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send to the link failed");
      off += static_cast<size_t>(n);
    }
  }

  // Reads at most `max` bytes that are already there, then takes whole messages off.
  void Pump(size_t max = SIZE_MAX) {
    uint8_t chunk[65536];
    while (!eof && max > 0) {
      const ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, max), MSG_DONTWAIT);
      if (n > 0) {
        pending.insert(pending.end(), chunk, chunk + n);
        max -= static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0 && errno == EINTR) continue;
      eof = true;
    }
    for (;;) {
      const Frame f = PeekMessage(pending.data(), pending.size());
      if (f.status == FrameStatus::kNeedMore) break;
      if (f.status != FrameStatus::kComplete) {
        ++framing_errors;
        pending.clear();
        break;
      }
      const auto end = pending.begin() + f.length;
      messages.emplace_back(pending.begin(), end);
      pending.erase(pending.begin(), end);
    }
  }

  bool WaitMessages(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                    size_t per_pump = SIZE_MAX) {
    return WaitUntil(
               [&] {
                 Pump(per_pump);
                 return messages.size() >= n || eof;
               },
               timeout) &&
           messages.size() >= n;
  }
  bool WaitEof(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return WaitUntil(
        [&] {
          Pump();
          return eof;
        },
        timeout);
  }

  // Vanishes with a reset, as a console that crashed.
  void Abort() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  Bytes pending;                // bytes of a message not yet whole
  std::vector<Bytes> messages;  // whole messages, in arrival order
  size_t framing_errors = 0;
  bool eof = false;

 private:
  int fd_ = -1;
};

inline uint32_t CodeOf(const Bytes& m) {
  return m.size() >= 12 ? le::Get32(m.data() + 8) : 0;
}
inline int KindOf(const Bytes& m) {
  return CodeOf(m) == kMediaCode && m.size() > kKindOffset ? m[kKindOffset] : -1;
}

}  // namespace kestova::testing
