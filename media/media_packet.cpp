#include "media/media_packet.h"

#include <chrono>

#include "platform/system.h"

namespace kestova {

int64_t MediaTimeStamp(int64_t utc_ms, int64_t local_offset_s) {
  return (utc_ms + local_offset_s * 1000) * 1000;
}

int64_t MediaTimeStampOfUs(int64_t utc_us) {
  const int64_t utc_ms = utc_us >= 0 ? utc_us / 1000 : -((-utc_us + 999) / 1000);
  return MediaTimeStamp(utc_ms, LocalUtcOffsetSeconds(utc_ms / 1000));
}

int64_t MediaTimeStampNow() {
  using namespace std::chrono;
  const int64_t utc_ms =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return MediaTimeStamp(utc_ms, LocalUtcOffsetSeconds(utc_ms / 1000));
}

void WriteMediaHeader(uint8_t* buf, uint8_t kind, uint32_t payload_length, int64_t time_stamp) {
  le::Put32(buf, kMessageMagic);
  le::Put32(buf + 4, payload_length + kMediaHeaderSize);
  le::Put32(buf + 8, kMediaCode);
  buf[kKindOffset] = kind;
  le::Put32(buf + kPayloadLengthOffset, payload_length);
  le::Put64(buf + 17, time_stamp);
}

uint8_t VideoKind(const uint8_t* data, size_t size) {
  return size > 4 && (data[4] & 0x1F) == 7 ? kKindKeyFrame : kKindVideo;
}

MediaBlock MakeMediaBlock(uint8_t kind, uint32_t payload_length, int64_t time_stamp) {
  MediaBlock block(new uint8_t[static_cast<size_t>(payload_length) + kMediaHeaderSize]);
  WriteMediaHeader(block.get(), kind, payload_length, time_stamp);
  return block;
}

}  // namespace kestova
