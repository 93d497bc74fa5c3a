#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket.h"

namespace kestova {

SocketHandle DuplicateSocket(intptr_t native_descriptor) {
  const int fd = ::fcntl(static_cast<int>(native_descriptor), F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? kNoSocket : fd;
}

void CloseSocket(SocketHandle s) {
  if (s != kNoSocket) ::close(static_cast<int>(s));
}

int64_t SendNonBlocking(SocketHandle s, const uint8_t* data, size_t size) {
  for (;;) {
    const ssize_t n = ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) return n;
    if (n == 0) return kSendWouldBlock;  // only for size 0
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return kSendWouldBlock;
    return kSendClosed;
  }
}

bool WaitWritable(SocketHandle s, int timeout_ms) {
  pollfd p{static_cast<int>(s), POLLOUT, 0};
  return ::poll(&p, 1, timeout_ms) > 0;
}

bool SetSendBufferSize(SocketHandle s, int bytes) {
  return ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

}  // namespace kestova
