// Windows sockets, version 1.1, held for the life of the discovery socket.
#include <winsock2.h>

#include "discovery/socket_library.h"

namespace kestova {

SocketLibrary::SocketLibrary() {
  WSADATA wsa{};
  result_ = WSAStartup(MAKEWORD(1, 1), &wsa);
}

SocketLibrary::~SocketLibrary() {
  if (result_ == 0) WSACleanup();
}

}  // namespace kestova
