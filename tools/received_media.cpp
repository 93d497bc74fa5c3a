#include "tools/received_media.h"

#include <cstdio>

#include "console/command_protocol.h"
#include "media/adts.h"
#include "media/media_packet.h"

namespace kestova::console_tool {
namespace {

// CheckMessage for bytes whose front PeekMessage has already read as f.
std::string CheckFrame(const Frame& f, const uint8_t* data, size_t size) {
  char text[128];
  if (f.status == FrameStatus::kBadMagic) return "message does not begin with the magic";
  if (f.status == FrameStatus::kBadLength) {
    std::snprintf(text, sizeof text, "length field %d is below the header size", f.length);
    return text;
  }
  if (f.status != FrameStatus::kComplete || static_cast<size_t>(f.length) != size) {
    return "incomplete message";
  }
  switch (f.code) {
    case kReplyStart:
      return size == kStartReplySize ? "" : "start reply is not 134 bytes";
    case kReplyEcho:
      return size == kEchoReplySize ? "" : "echo reply is not 12 bytes";
    case kMediaCode: {
      if (size < static_cast<size_t>(kMediaHeaderSize))
        return "media packet shorter than its header";
      if (le::Get32(data + kPayloadLengthOffset) + static_cast<uint64_t>(kMediaHeaderSize) !=
          size) {
        return "media packet length disagrees with its payload length";
      }
      const uint8_t kind = data[kKindOffset];
      if (kind != kKindAudio && kind != kKindVideo && kind != kKindKeyFrame) {
        std::snprintf(text, sizeof text, "media packet of unknown kind %u", kind);
        return text;
      }
      return "";
    }
    default:
      std::snprintf(text, sizeof text, "unknown message code 0x%08x", f.code);
      return text;
  }
}

}  // namespace

std::string CheckMessage(const uint8_t* data, size_t size) {
  return CheckFrame(PeekMessage(data, size), data, size);
}

NextMessage TakeMessage(const uint8_t* data, size_t size) {
  NextMessage next;
  const Frame f = PeekMessage(data, size);
  if (f.status == FrameStatus::kNeedMore) return next;
  const size_t length = f.status == FrameStatus::kComplete ? static_cast<size_t>(f.length) : 0;
  // The front of the first `length` bytes reads as f too.
  next.problem = CheckFrame(f, data, length == 0 ? size : length);
  if (!next.problem.empty()) {
    next.kind = NextMessage::Kind::kError;
    return next;
  }
  next.kind = NextMessage::Kind::kMessage;
  next.length = length;
  next.code = f.code;
  return next;
}

std::vector<uint8_t> ParameterSets(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const int type = data[i + 3] & 0x1F;
      if (type == 1 || type == 5) {
        size_t end = i;
        if (end > 0 && data[end - 1] == 0) --end;  // 4-byte start code
        return std::vector<uint8_t>(data, data + end);
      }
    }
  }
  return {};
}

std::optional<AdtsFormat> ParseAdtsHeader(const uint8_t* data, size_t size) {
  if (size < 7) return std::nullopt;
  AdtsFormat a;
  a.object_type = (data[2] >> 6) + 1;
  a.rate_index = (data[2] >> 2) & 0x0F;
  a.channels = ((data[2] & 1) << 2) | (data[3] >> 6);
  const int rate = AdtsSampleRate(a.rate_index);
  a.sample_rate = rate > 0 ? rate : 48000;
  a.audio_specific_config = {static_cast<uint8_t>(a.object_type << 3 | a.rate_index >> 1),
                             static_cast<uint8_t>((a.rate_index & 1) << 7 | a.channels << 3)};
  return a;
}

size_t AdtsHeaderSize(const uint8_t* data, size_t size) {
  return size >= 2 && (data[1] & 1) == 0 ? 9 : 7;
}

}  // namespace kestova::console_tool
