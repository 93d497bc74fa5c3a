// Sending on a connected TCP socket from a thread that does not own the socket object.
// The console link's sender writes on its own duplicate of a connection's descriptor, so
// closing it is in the sender's hands, not the event loop's (one file per OS).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestova {

using SocketHandle = intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// A second handle on the same connected socket; kNoSocket on failure. The connection stays
// open until every handle on it is closed.
SocketHandle DuplicateSocket(intptr_t native_descriptor);
void CloseSocket(SocketHandle s);

// Never blocks and never raises SIGPIPE. Returns the bytes the socket took (> 0),
// kSendWouldBlock when it can take none now, kSendClosed when the connection is gone.
inline constexpr int64_t kSendWouldBlock = 0;
inline constexpr int64_t kSendClosed = -1;
int64_t SendNonBlocking(SocketHandle s, const uint8_t* data, size_t size);

// Waits until the socket can take more bytes (or is broken), at most `timeout_ms`. True when
// it can; false on the timeout. Whether the handle is still the connection's is the
// caller's care: a wait on a closed handle only ends early or late, and sends nothing.
bool WaitWritable(SocketHandle s, int timeout_ms);

// The kernel's send buffer of the socket; false when the system refused it.
bool SetSendBufferSize(SocketHandle s, int bytes);

}  // namespace kestova
