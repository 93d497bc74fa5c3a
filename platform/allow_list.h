// Which peers may watch: the console's allow list of `[Console] Allow=`, addresses and
// CIDR ranges of IPv4 and IPv6 ("10.0.0.0/8", "10/8", "192.168.1.20", "fe80::/10",
// "::1"), separated by commas or white space. Pure functions over text, no sockets.
//
// An IPv4 address written as IPv6 (::ffff:10.0.0.5) counts as the IPv4 address. A peer's
// zone (fe80::1%lan0) is ignored.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestova {

// The private, link-local and loopback ranges.
inline constexpr const char* kDefaultAllowList =
    "10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 127.0.0.0/8, fc00::/7, "
    "fe80::/10, ::1";

struct IpAddress {
  std::array<uint8_t, 16> bytes{};  // IPv4: the first four
  bool v4 = false;

  bool operator==(const IpAddress&) const = default;
};

// An address as text; a missing or stray part, a zone or a prefix gives nothing.
std::optional<IpAddress> ParseIpAddress(std::string_view text);

class AllowList {
 public:
  // The entries of text; those that are no address or range are left out and, when
  // `malformed` is given, appended to it as written. Empty text, or text of which no entry
  // is usable, gives the default list.
  static AllowList Parse(std::string_view text, std::vector<std::string>* malformed = nullptr);
  static AllowList Default();

  bool Allows(const IpAddress& address) const;
  // A peer's address as text (a zone is ignored); false when it is no address.
  bool Allows(std::string_view address) const;

 private:
  struct Range {
    IpAddress base;  // the host bits cleared
    int prefix = 0;
  };
  std::vector<Range> ranges_;
};

// At most one line a minute for each address: Due is true when `address` was not reported
// within the last minute (and records it as reported now).
class ReportLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kInterval{1};

  bool Due(const std::string& address, Clock::time_point now = Clock::now());

 private:
  std::map<std::string, Clock::time_point> last_;
};

}  // namespace kestova
