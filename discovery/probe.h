// The discovery datagrams: where the console sends its probe, and which probe gets an
// answer. Pure functions over bytes, shared by the responder, kestova-console and the
// fuzz target.
//
// Both datagrams are plain bytes without a terminator: a probe is answered only when
// it equals the configured probe text byte for byte (letter case, line breaks and zero
// bytes count), and the reply is exactly the configured reply text. An empty datagram and
// one longer than the receive size are never a probe, so an unset probe text answers
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestova {

inline constexpr uint16_t kDiscoveryPort = 37020;
inline constexpr const char* kDiscoveryGroup = "239.255.255.250";

// The largest datagram taken whole; a longer one is never a probe.
inline constexpr size_t kProbeReceiveSize = 4096;

// received: the bytes a read returned into a buffer of kProbeReceiveSize + 1 bytes, so
// that a datagram that did not fit shows as one byte too many. True when they are not
// empty, fit, and equal `probe`.
bool MatchesProbe(std::string_view received, std::string_view probe);

}  // namespace kestova
