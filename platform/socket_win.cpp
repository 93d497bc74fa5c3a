#include <winsock2.h>

#include "platform/socket.h"

namespace kestova {

SocketHandle DuplicateSocket(intptr_t native_descriptor) {
  WSAPROTOCOL_INFOW info{};
  if (WSADuplicateSocketW(static_cast<SOCKET>(native_descriptor), GetCurrentProcessId(), &info) !=
      0) {
    return kNoSocket;
  }
  const SOCKET s = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  u_long non_blocking = 1;
  ioctlsocket(s, FIONBIO, &non_blocking);
  return static_cast<SocketHandle>(s);
}

void CloseSocket(SocketHandle s) {
  if (s != kNoSocket) closesocket(static_cast<SOCKET>(s));
}

int64_t SendNonBlocking(SocketHandle s, const uint8_t* data, size_t size) {
  const int n =
      send(static_cast<SOCKET>(s), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
  if (n > 0) return n;
  if (n == 0) return kSendWouldBlock;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kSendWouldBlock : kSendClosed;
}

bool WaitWritable(SocketHandle s, int timeout_ms) {
  WSAPOLLFD p{static_cast<SOCKET>(s), POLLWRNORM, 0};
  return WSAPoll(&p, 1, timeout_ms) > 0;
}

bool SetSendBufferSize(SocketHandle s, int bytes) {
  return setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_SNDBUF,
                    reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0;
}

}  // namespace kestova
