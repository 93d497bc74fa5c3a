// Linux sockets need no library start-up.
#include "platform/socket_library.h"

namespace kestova {

SocketLibrary::SocketLibrary() : result_(0) {}
SocketLibrary::~SocketLibrary() = default;

}  // namespace kestova
