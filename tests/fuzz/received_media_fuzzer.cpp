// Fuzz target for what kestova-console reads out of the bytes a PC sends: the framing of
// the message stream, the start reply, and the recorder's looks into the media (the
// parameter sets of a key frame, the ADTS header of a sound frame). The input is the
// received stream; the media checks also run on the input itself, so that they are
// reached without a well-framed message around them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "console/command_protocol.h"
#include "media/media_packet.h"
#include "tools/received_media.h"

namespace {

using namespace kestova;
using namespace kestova::console_tool;

void Check(bool ok) {
  if (!ok) std::abort();
}

void Payload(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> sets = ParameterSets(data, size);
  Check(sets.size() <= size);
  Check(sets.empty() || std::memcmp(sets.data(), data, sets.size()) == 0);
  if (const auto adts = ParseAdtsHeader(data, size)) {
    Check(size >= 7);
    Check(adts->object_type >= 1 && adts->object_type <= 4);
    Check(adts->channels >= 0 && adts->channels <= 7);
    Check(adts->sample_rate >= 7350 && adts->sample_rate <= 96000);
  } else {
    Check(size < 7);
  }
  const size_t header = AdtsHeaderSize(data, size);
  Check(header == 7 || header == 9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    const NextMessage next = TakeMessage(data + at, size - at);
    if (next.kind != NextMessage::Kind::kMessage) {
      Check(next.kind == NextMessage::Kind::kNeedMore || !next.problem.empty());
      break;
    }
    Check(next.length >= static_cast<size_t>(kMessageHeaderSize) && next.length <= size - at);
    Check(CheckMessage(data + at, next.length).empty());
    const uint8_t* m = data + at;
    if (next.code == kReplyStart) {
      const auto d = ParseStartReply(m, next.length);
      Check(d && d->station_id.size() <= static_cast<size_t>(kStationIdArea));
    } else if (next.code == kMediaCode) {
      Check(next.length >= static_cast<size_t>(kMediaHeaderSize));
      Payload(m + kMediaHeaderSize, next.length - kMediaHeaderSize);
    }
    at += next.length;
  }
  Payload(data, size);
  return 0;
}
