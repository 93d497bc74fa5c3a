#include "platform/allow_list.h"

#include <algorithm>
#include <cctype>

namespace kestova {
namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// A decimal number of at most `digits` digits and at most `max`.
std::optional<int> Decimal(std::string_view s, size_t digits, int max) {
  if (s.empty() || s.size() > digits) return std::nullopt;
  int v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

std::vector<std::string_view> Split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = s.find(by);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Dotted IPv4 of 1..4 parts when `partial` (missing parts are zero: "10" is 10.0.0.0), of
// exactly 4 otherwise.
std::optional<std::array<uint8_t, 4>> ParseIpv4(std::string_view s, bool partial) {
  const std::vector<std::string_view> parts = Split(s, '.');
  if (parts.size() > 4 || (!partial && parts.size() != 4)) return std::nullopt;
  std::array<uint8_t, 4> out{};
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::optional<int> v = Decimal(parts[i], 3, 255);
    if (!v) return std::nullopt;
    out[i] = static_cast<uint8_t>(*v);
  }
  return out;
}

// Groups of 1..4 hex digits, the last pair of them possibly written as dotted IPv4.
bool ParseGroups(std::string_view s, std::vector<uint16_t>& out, bool last_part) {
  if (s.empty()) return true;
  const std::vector<std::string_view> groups = Split(s, ':');
  for (size_t i = 0; i < groups.size(); ++i) {
    const std::string_view g = groups[i];
    if (last_part && i + 1 == groups.size() && g.find('.') != std::string_view::npos) {
      const auto v4 = ParseIpv4(g, false);
      if (!v4) return false;
      out.push_back(static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      out.push_back(static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      continue;
    }
    if (g.empty() || g.size() > 4) return false;
    uint16_t v = 0;
    for (const char c : g) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      const int d = std::isdigit(static_cast<unsigned char>(c))
                        ? c - '0'
                        : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
      v = static_cast<uint16_t>(v << 4 | d);
    }
    out.push_back(v);
  }
  return true;
}

std::optional<IpAddress> ParseIpv6(std::string_view s) {
  const size_t gap = s.find("::");
  std::vector<uint16_t> head;
  std::vector<uint16_t> tail;
  if (gap == std::string_view::npos) {
    if (!ParseGroups(s, head, true) || head.size() != 8) return std::nullopt;
  } else {
    if (s.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    if (!ParseGroups(s.substr(0, gap), head, false)) return std::nullopt;
    if (!ParseGroups(s.substr(gap + 2), tail, true)) return std::nullopt;
    if (head.size() + tail.size() > 7) return std::nullopt;
    head.resize(8 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
  }
  IpAddress a;
  for (size_t i = 0; i < 8; ++i) {
    a.bytes[2 * i] = static_cast<uint8_t>(head[i] >> 8);
    a.bytes[2 * i + 1] = static_cast<uint8_t>(head[i] & 0xFF);
  }
  return a;
}

// An IPv4 address written as IPv6 becomes the IPv4 address.
IpAddress Unmapped(IpAddress a) {
  if (!a.v4 && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), a.bytes.begin())) {
    IpAddress v4;
    v4.v4 = true;
    std::copy(a.bytes.begin() + 12, a.bytes.end(), v4.bytes.begin());
    return v4;
  }
  return a;
}

IpAddress Masked(IpAddress a, int prefix) {
  for (int i = 0; i < 16; ++i) {
    const int keep = std::clamp(prefix - 8 * i, 0, 8);
    a.bytes[static_cast<size_t>(i)] &= static_cast<uint8_t>(0xFF00 >> keep);
  }
  return a;
}

bool IsSeparator(char c) {
  return c == ',' || std::isspace(static_cast<unsigned char>(c));
}

}  // namespace

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    const std::optional<IpAddress> a = ParseIpv6(text);
    if (!a) return std::nullopt;
    return Unmapped(*a);
  }
  const auto v4 = ParseIpv4(text, false);
  if (!v4) return std::nullopt;
  IpAddress a;
  a.v4 = true;
  std::copy(v4->begin(), v4->end(), a.bytes.begin());
  return a;
}

AllowList AllowList::Parse(std::string_view text, std::vector<std::string>* malformed) {
  AllowList list;
  size_t i = 0;
  while (i < text.size()) {
    if (IsSeparator(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view entry = text.substr(i, end - i);
    i = end;

    const size_t slash = entry.find('/');
    const std::string_view address = entry.substr(0, slash);
    std::optional<IpAddress> base;
    std::optional<int> prefix;
    if (slash == std::string_view::npos) {
      base = ParseIpAddress(address);
      if (base) prefix = base->v4 ? 32 : 128;
    } else if (address.find(':') != std::string_view::npos) {
      base = ParseIpv6(address);
      prefix = Decimal(entry.substr(slash + 1), 3, 128);
      if (base && prefix) {
        const IpAddress unmapped = Unmapped(*base);
        if (unmapped.v4) {
          // ::ffff:10.0.0.0/104 is 10.0.0.0/8; a shorter prefix reaches beyond IPv4.
          base = unmapped;
          prefix = *prefix >= 96 ? std::optional(*prefix - 96) : std::nullopt;
        }
      }
    } else if (const auto v4 = ParseIpv4(address, true)) {
      base = IpAddress{};
      base->v4 = true;
      std::copy(v4->begin(), v4->end(), base->bytes.begin());
      prefix = Decimal(entry.substr(slash + 1), 2, 32);
    }
    if (!base || !prefix) {
      if (malformed) malformed->emplace_back(entry);
      continue;
    }
    list.ranges_.push_back({Masked(*base, *prefix), *prefix});
  }
  return list.ranges_.empty() ? Default() : list;
}

AllowList AllowList::Default() {
  return Parse(kDefaultAllowList);
}

bool AllowList::Allows(const IpAddress& address) const {
  const IpAddress a = Unmapped(address);
  return std::any_of(ranges_.begin(), ranges_.end(), [&a](const Range& r) {
    return r.base.v4 == a.v4 && Masked(a, r.prefix) == r.base;
  });
}

bool AllowList::Allows(std::string_view address) const {
  const std::optional<IpAddress> a = ParseIpAddress(address.substr(0, address.find('%')));
  return a && Allows(*a);
}

bool ReportLimiter::Due(const std::string& address, Clock::time_point now) {
  // Addresses not seen for a minute are forgotten, so a flood of senders cannot grow it
  // beyond a minute's worth.
  std::erase_if(last_, [now](const auto& entry) { return now - entry.second >= kInterval; });
  const auto [it, inserted] = last_.try_emplace(address, now);
  return inserted;
}

}  // namespace kestova
