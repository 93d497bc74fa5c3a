// Windows sockets on loopback: the socket library's start-up, and sending on a second handle
// of a connection as the console link's sender does.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/socket_library.h"

namespace kestova {
namespace {

struct Connection {
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
  ~Connection() {
    if (client != INVALID_SOCKET) closesocket(client);
    if (server != INVALID_SOCKET) closesocket(server);
  }
};

// A TCP connection on 127.0.0.1 through a listener on a port the system chooses.
void Connect(Connection& c) {
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listener, INVALID_SOCKET) << WSAGetLastError();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0) << WSAGetLastError();
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  c.client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(connect(c.client, reinterpret_cast<sockaddr*>(&addr), len), 0) << WSAGetLastError();
  c.server = accept(listener, nullptr, nullptr);
  closesocket(listener);
  ASSERT_NE(c.server, INVALID_SOCKET) << WSAGetLastError();
}

std::string ReceiveAll(SOCKET s) {
  std::string got;
  char buf[4096];
  for (int n; (n = recv(s, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  return got;
}

TEST(SocketTest, TheLibraryStartsAndEveryCopyReleasesItsOwnStart) {
  SocketLibrary outer;
  ASSERT_EQ(outer.Result(), 0);
  {
    SocketLibrary inner;
    EXPECT_EQ(inner.Result(), 0);
  }
  // The inner release must not have ended the outer start.
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  EXPECT_NE(s, INVALID_SOCKET) << WSAGetLastError();
  closesocket(s);
}

// A started socket library and a loopback connection whose server end has a second handle,
// as the console link's sender holds it.
class DuplicatedSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(library_.Result(), 0);
    ASSERT_NO_FATAL_FAILURE(Connect(c));
    dup = DuplicateSocket(static_cast<intptr_t>(c.server));
    ASSERT_NE(dup, kNoSocket);
  }

  SocketLibrary library_;
  Connection c;
  SocketHandle dup = kNoSocket;
};

TEST_F(DuplicatedSocketTest, SendsAndKeepsTheConnectionOpenUntilItIsClosed) {
  EXPECT_TRUE(SetSendBufferSize(dup, 64 * 1024));
  closesocket(c.server);  // the event loop lets go of its own handle
  c.server = INVALID_SOCKET;

  const std::string text = "frame 1; frame 2";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t sent = 0;
  for (int tries = 0; sent < text.size() && tries < 1000; ++tries) {
    const int64_t n = SendNonBlocking(dup, bytes + sent, text.size() - sent);
    ASSERT_NE(n, kSendClosed);
    if (n > 0) sent += static_cast<size_t>(n);
    if (n == kSendWouldBlock) Sleep(1);
  }
  EXPECT_EQ(sent, text.size());
  CloseSocket(dup);
  EXPECT_EQ(ReceiveAll(c.client), text);
}

TEST_F(DuplicatedSocketTest, SendingNeverBlocksAndSeesTheEnd) {
  // Nobody reads: the buffers fill and the send says so instead of waiting.
  const std::vector<uint8_t> block(64 * 1024, 0x5A);
  bool would_block = false;
  for (int i = 0; i < 10000 && !would_block; ++i) {
    const int64_t n = SendNonBlocking(dup, block.data(), block.size());
    ASSERT_NE(n, kSendClosed);
    would_block = n == kSendWouldBlock;
  }
  EXPECT_TRUE(would_block);
  // The peer goes away: sending reports the end (a reset may take a send or two to show).
  closesocket(c.client);
  c.client = INVALID_SOCKET;
  closesocket(c.server);
  c.server = INVALID_SOCKET;
  int64_t last = 0;
  for (int i = 0; i < 10000 && last != kSendClosed; ++i) {
    last = SendNonBlocking(dup, block.data(), block.size());
    if (last != kSendClosed) Sleep(1);
  }
  EXPECT_EQ(last, kSendClosed);
  CloseSocket(dup);
}

}  // namespace
}  // namespace kestova
