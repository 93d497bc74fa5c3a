// The two-host test LAN of two_hosts.sh, seen from the test process: the process
// runs on the teacher host; a thread may step onto the console host (or into a
// brand-new empty network) for as long as it creates sockets there. A socket stays
// in the network it was made in, so one thread can drive both hosts afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestova::testing {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// True when the test runs on the two-host LAN.
bool OnTwoHostLan();
// Addresses given to the hosts, in the order they were added.
std::vector<std::string> TeacherAddresses();
std::vector<std::string> ConsoleAddresses();
// Two more addresses of the console host: one of the private ranges, one public.
std::string ConsolePrivateAddress();
std::string ConsolePublicAddress();
// Runs `ip <args>` in this thread's network; false when it fails.
bool Ip(const std::string& args);

// Moves the calling thread into another network namespace until destroyed.
class NetworkScope {
 public:
  static NetworkScope ConsoleHost();
  // A new network namespace of its own: no addresses, no routes, loopback down.
  static NetworkScope EmptyNetwork();
  ~NetworkScope();
  NetworkScope(NetworkScope&& other) noexcept = default;
  NetworkScope(const NetworkScope&) = delete;
  NetworkScope& operator=(const NetworkScope&) = delete;

 private:
  explicit NetworkScope(Fd home) : home_(std::move(home)) {}
  Fd home_;  // the namespace to go back to
};

// Socket options a test may set on a UDP socket before it binds.
enum class Reuse { kNone, kAddress, kPort };

// Binds a UDP socket in the current network namespace; an empty Fd and errno on failure.
struct BindResult {
  Fd fd;
  int error = 0;
};
BindResult BindUdp(const std::string& address, uint16_t port, Reuse reuse = Reuse::kNone);

struct Datagram {
  std::string bytes;
  std::string from;
  uint16_t from_port = 0;
};

// A director console on the console host: a UDP socket bound to one of the console
// host's addresses and a port of the system's choice.
class Console {
 public:
  explicit Console(const std::string& address);
  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }
  // Sends bytes to the discovery group and port.
  void Probe(const std::string& bytes) const;
  // Everything received so far (reads what is waiting, never blocks).
  const std::vector<Datagram>& Received();

 private:
  Fd fd_;
  std::string address_;
  uint16_t port_ = 0;
  std::vector<Datagram> received_;
};

// True when no datagram waits on the discovery port of this thread's network: whoever
// holds the port has read everything sent to it.
bool DiscoveryPortDrained();
// UDP datagrams that sockets of this thread's network have read so far (InDatagrams).
uint64_t UdpDatagramsRead();

// Sends a probe to the discovery group with UDP source port 0 through a raw socket
// made on the console host: a datagram nobody can answer.
void ProbeFromPortZero(const std::string& bytes);

}  // namespace kestova::testing
