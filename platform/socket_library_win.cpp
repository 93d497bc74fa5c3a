// Windows sockets, version 1.1. The system counts start-ups, so holders may overlap.
#include <winsock2.h>

#include "platform/socket_library.h"

namespace kestova {

SocketLibrary::SocketLibrary() {
  WSADATA wsa{};
  result_ = WSAStartup(MAKEWORD(1, 1), &wsa);
}

SocketLibrary::~SocketLibrary() {
  if (result_ == 0) WSACleanup();
}

}  // namespace kestova
