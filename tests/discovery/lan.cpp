#include "tests/discovery/lan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "discovery/responder.h"

namespace kestova::testing {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text != nullptr ? text : "");
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

sockaddr_in Ipv4(const std::string& address, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + address);
  }
  return sin;
}

sockaddr* AsSockaddr(sockaddr_in* sin) {
  return reinterpret_cast<sockaddr*>(sin);
}

Fd ThisThreadsNetwork() {
  Fd home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  if (!home) Fail("open /proc/thread-self/ns/net");
  return home;
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool OnTwoHostLan() {
  return std::getenv("KESTOVA_CONSOLE_NETNS_FD") != nullptr;
}

std::vector<std::string> TeacherAddresses() {
  return Words(std::getenv("KESTOVA_TEACHER_ADDRS"));
}

std::vector<std::string> ConsoleAddresses() {
  return Words(std::getenv("KESTOVA_CONSOLE_ADDRS"));
}

std::string ConsolePrivateAddress() {
  const char* a = std::getenv("KESTOVA_CONSOLE_PRIVATE_ADDR");
  return a != nullptr ? a : "";
}

std::string ConsolePublicAddress() {
  const char* a = std::getenv("KESTOVA_CONSOLE_PUBLIC_ADDR");
  return a != nullptr ? a : "";
}

bool Ip(const std::string& args) {
  const std::string command = "ip " + args;
  return std::system(command.c_str()) == 0;
}

NetworkScope NetworkScope::ConsoleHost() {
  const char* fd = std::getenv("KESTOVA_CONSOLE_NETNS_FD");
  if (fd == nullptr) throw std::runtime_error("not on the two-host LAN");
  Fd home = ThisThreadsNetwork();
  if (::setns(std::atoi(fd), CLONE_NEWNET) != 0) Fail("setns to the console host");
  return NetworkScope(std::move(home));
}

NetworkScope NetworkScope::EmptyNetwork() {
  Fd home = ThisThreadsNetwork();
  if (::unshare(CLONE_NEWNET) != 0) Fail("unshare a new network");
  return NetworkScope(std::move(home));
}

NetworkScope::~NetworkScope() {
  // A thread left in the wrong network would put every later socket there.
  if (home_ && ::setns(home_.get(), CLONE_NEWNET) != 0) std::abort();
}

BindResult BindUdp(const std::string& address, uint16_t port, Reuse reuse) {
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) Fail("socket");
  const int on = 1;
  if (reuse == Reuse::kAddress) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (reuse == Reuse::kPort) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in sin = Ipv4(address, port);
  if (::bind(fd.get(), AsSockaddr(&sin), sizeof sin) != 0) return {Fd(), errno};
  return {std::move(fd), 0};
}

Console::Console(const std::string& address) : address_(address) {
  NetworkScope console = NetworkScope::ConsoleHost();
  BindResult bound = BindUdp(address, 0);
  if (!bound.fd) {
    errno = bound.error;
    Fail("bind a console to " + address);
  }
  fd_ = std::move(bound.fd);
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (::getsockname(fd_.get(), AsSockaddr(&sin), &len) != 0) Fail("getsockname");
  port_ = ntohs(sin.sin_port);
}

void Console::Probe(const std::string& bytes) const {
  sockaddr_in group = Ipv4(kDiscoveryGroup, kDiscoveryPort);
  const ssize_t n =
      ::sendto(fd_.get(), bytes.data(), bytes.size(), 0, AsSockaddr(&group), sizeof group);
  if (n != static_cast<ssize_t>(bytes.size())) Fail("send a probe");
}

const std::vector<Datagram>& Console::Received() {
  std::vector<char> buffer(65536);
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT, AsSockaddr(&from), &len);
    if (n < 0) break;
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, &from.sin_addr, text.data(), text.size());
    received_.push_back(
        {std::string(buffer.data(), static_cast<size_t>(n)), text.data(), ntohs(from.sin_port)});
  }
  return received_;
}

bool DiscoveryPortDrained() {
  // Lines of "sl local_address rem_address st tx_queue:rx_queue ...", addresses and
  // queues in hexadecimal.
  std::ifstream table("/proc/thread-self/net/udp");
  char port[8];
  std::snprintf(port, sizeof port, ":%04X", kDiscoveryPort);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
    if (!local.ends_with(port)) continue;
    const size_t colon = queues.find(':');
    if (colon == std::string::npos || std::stoul(queues.substr(colon + 1), nullptr, 16) != 0) {
      return false;
    }
  }
  return true;
}

uint64_t UdpDatagramsRead() {
  // Two "Udp:" lines: the field names, then their values.
  std::ifstream snmp("/proc/thread-self/net/snmp");
  std::vector<std::string> names;
  for (std::string line; std::getline(snmp, line);) {
    if (!line.starts_with("Udp: ")) continue;
    std::vector<std::string> words = Words(line.c_str());
    if (names.empty()) {
      names = std::move(words);
      continue;
    }
    for (size_t i = 1; i < names.size() && i < words.size(); ++i) {
      if (names[i] == "InDatagrams") return std::stoull(words[i]);
    }
  }
  throw std::runtime_error("no InDatagrams in /proc/thread-self/net/snmp");
}

void ProbeFromPortZero(const std::string& bytes) {
  NetworkScope console = NetworkScope::ConsoleHost();
  Fd fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!fd) Fail("raw socket");
  // UDP header (source port, destination port, length, checksum 0 = none), then the bytes.
  const uint16_t length = static_cast<uint16_t>(8 + bytes.size());
  const std::array<uint16_t, 4> header = {0, htons(kDiscoveryPort), htons(length), 0};
  std::string packet(reinterpret_cast<const char*>(header.data()), 8);
  packet += bytes;
  sockaddr_in group = Ipv4(kDiscoveryGroup, 0);
  const ssize_t n =
      ::sendto(fd.get(), packet.data(), packet.size(), 0, AsSockaddr(&group), sizeof group);
  if (n != static_cast<ssize_t>(packet.size())) Fail("send a raw probe");
}

}  // namespace kestova::testing
