// Fuzz target for the discovery probe comparison. Input: one byte with the probe text's
// length, one byte with how often the rest is repeated (so that short inputs can pass the
// 4096-byte receive size), the probe text, then the received bytes.
//
// Long run: as for update_answer_fuzzer, with --target probe_fuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "discovery/probe.h"

namespace {

using kestova::kProbeReceiveSize;
using kestova::MatchesProbe;

// What a read into a buffer one byte larger than the receive size can return.
constexpr size_t kMaxReceived = kProbeReceiveSize + 1;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t probeLength = std::min<size_t>(data[0], size - 2);
  const size_t repeats = 1 + data[1] % 64;
  const std::string_view probe(reinterpret_cast<const char*>(data + 2), probeLength);
  const std::string_view piece(reinterpret_cast<const char*>(data + 2 + probeLength),
                               size - 2 - probeLength);
  std::string received;
  for (size_t i = 0; i < repeats && received.size() < kMaxReceived; ++i) received += piece;
  if (received.size() > kMaxReceived) received.resize(kMaxReceived);

  const bool match = MatchesProbe(received, probe);
  if (received.empty() || received.size() > kProbeReceiveSize) {
    Check(!match);  // empty, or cut by the receive size: never a probe
  } else {
    Check(match == (received == probe));
  }
  Check(MatchesProbe(probe, probe) == !probe.empty());  // probe texts are at most 255 bytes here
  Check(!MatchesProbe(std::string(probe) + '\0', probe));
  return 0;
}
