#include "discovery/probe.h"

namespace kestova {

bool MatchesProbe(std::string_view received, std::string_view probe) {
  if (received.size() > kProbeReceiveSize) received = {};
  return received == probe;
}

}  // namespace kestova
