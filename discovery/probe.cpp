#include "discovery/probe.h"

namespace kestova {

bool MatchesProbe(std::string_view received, std::string_view probe) {
  // An empty datagram says nothing, and a cut one is not what was sent: neither is a probe,
  // whatever the probe text (an unset one included).
  if (received.empty() || received.size() > kProbeReceiveSize) return false;
  return received == probe;
}

}  // namespace kestova
