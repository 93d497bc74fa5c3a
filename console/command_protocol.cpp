#include "console/command_protocol.h"

#include <algorithm>
#include <cstring>

#include "media/media_packet.h"

namespace kestova {

Frame PeekMessage(const uint8_t* data, size_t size) {
  Frame f;
  if (size < static_cast<size_t>(kMessageHeaderSize)) return f;
  if (le::Get32(data) != kMessageMagic) {
    f.status = FrameStatus::kBadMagic;
    return f;
  }
  f.length = static_cast<int32_t>(le::Get32(data + 4));
  f.code = le::Get32(data + 8);
  if (f.length < kMessageHeaderSize) {
    f.status = FrameStatus::kBadLength;
  } else if (size < static_cast<size_t>(f.length)) {
    f.status = FrameStatus::kNeedMore;
  } else {
    f.status = FrameStatus::kComplete;
  }
  return f;
}

int CommandBuffer::AppendCmd(const uint8_t* bytes, int count, CommandActions& actions) {
  if (static_cast<int64_t>(length_) + count > kCapacity) return kOverflow;
  if (count < 0) return -1;
  if (count > 0) std::memcpy(bytes_.data() + length_, bytes, static_cast<size_t>(count));
  length_ += count;
  return ParseCmd(actions);
}

int CommandBuffer::ParseCmd(CommandActions& actions) {
  int p = 0;
  int result = 0;
  // A lone 12-byte message waits for further bytes: the loop wants more than 12.
  while (length_ - p > kMessageHeaderSize) {
    const Frame f = PeekMessage(bytes_.data() + p, static_cast<size_t>(length_ - p));
    // Bad magic: nothing past this point is parsed; the bytes pile up until -99.
    if (f.status == FrameStatus::kBadMagic || f.status == FrameStatus::kNeedMore) break;
    // A length below the header's size would never move p on.
    if (f.status == FrameStatus::kBadLength) return -1;
    if (f.code == kCmdStart) {
      result = actions.OnStart();
    } else if (f.code >= kCmdIgnoredFirst && f.code <= kCmdIgnoredLast) {
      result = 2;
    } else if (f.code == kCmdEcho) {
      result = actions.OnEcho();
    } else {
      return -1;  // the bytes stay until the disconnect empties the buffer
    }
    p += f.length;
  }
  const int remaining = length_ - p;
  if (p > 0 && remaining > 0) {
    std::memmove(bytes_.data(), bytes_.data() + p, static_cast<size_t>(remaining));
  }
  length_ = remaining;
  return result;
}

ReadOutcome OutcomeOfRead(int r) {
  ReadOutcome o;
  if (r < -1) o.status = std::string(kStatusOverflow) + std::to_string(r);
  if (r == -1) o.status = std::string(kStatusBadCommand) + std::to_string(r);
  if (r < 0) o.close = true;
  if (r == 1) o.status = kStatusStreaming;
  return o;
}

std::array<uint8_t, kStartReplySize> BuildStartReply(const StreamDescription& d) {
  std::array<uint8_t, kStartReplySize> r{};
  uint8_t* b = r.data();
  le::Put32(b, kMessageMagic);
  le::Put32(b + 4, kStartReplySize);
  le::Put32(b + 8, kReplyStart);
  le::Put16(b + 12, 200);
  b[14] = 1;
  le::Put32(b + 15, static_cast<uint32_t>(d.bitrate / 1024));  // truncates toward zero
  b[19] = 1;
  b[20] = static_cast<uint8_t>(d.frame_rate);
  le::Put16(b + 21, d.width);
  le::Put16(b + 23, d.height);
  // 25..30 stay zero.
  const size_t n = std::min(d.station_id.size(), static_cast<size_t>(kStationIdArea));
  le::Put16(b + 31, static_cast<uint16_t>(n));
  std::memcpy(b + 33, d.station_id.data(), n);
  return r;
}

std::array<uint8_t, kEchoReplySize> BuildEchoReply() {
  std::array<uint8_t, kEchoReplySize> r{};
  le::Put32(r.data(), kMessageMagic);
  le::Put32(r.data() + 4, kEchoReplySize);
  le::Put32(r.data() + 8, kReplyEcho);
  return r;
}

std::vector<uint8_t> BuildCommand(uint32_t code, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> m(kMessageHeaderSize + body.size());
  le::Put32(m.data(), kMessageMagic);
  le::Put32(m.data() + 4, static_cast<uint32_t>(m.size()));
  le::Put32(m.data() + 8, code);
  std::copy(body.begin(), body.end(), m.begin() + kMessageHeaderSize);
  return m;
}

std::optional<StreamDescription> ParseStartReply(const uint8_t* data, size_t size) {
  const Frame f = PeekMessage(data, size);
  if (f.status != FrameStatus::kComplete || f.code != kReplyStart || f.length != kStartReplySize) {
    return std::nullopt;
  }
  StreamDescription d;
  d.bitrate = static_cast<int32_t>(le::Get32(data + 15) * 1024u);
  d.frame_rate = data[20];
  d.width = le::Get16(data + 21);
  d.height = le::Get16(data + 23);
  const size_t n = std::min<size_t>(le::Get16(data + 31), kStationIdArea);
  d.station_id.assign(reinterpret_cast<const char*>(data + 33), n);
  return d;
}

}  // namespace kestova
