// The media packet: at once the queued record and the media message on the console link.
//
//   offset  size  field           value
//   0       4     magic           0x87654321 (21 43 65 87 on the wire)
//   4       4     totalLength     payloadLength + 25
//   8       4     code            0x90000001
//   12      1     kind            8 audio, 9 video picture, 10 video key frame
//   13      4     payloadLength   bytes after the header
//   17      8     timeStamp       local wall-clock ms since 1970-01-01 00:00:00, times 1000
//   25      n     payload         Annex B H.264 picture, or ADTS header + raw AAC frame
//
// All fields little-endian and unaligned (the record is packed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestova {

inline constexpr uint32_t kMessageMagic = 0x87654321u;
inline constexpr uint32_t kMediaCode = 0x90000001u;
inline constexpr int kMediaHeaderSize = 25;
// Where the header's kind and payloadLength fields sit.
inline constexpr size_t kKindOffset = 12;
inline constexpr size_t kPayloadLengthOffset = 13;
inline constexpr uint8_t kKindAudio = 8;
inline constexpr uint8_t kKindVideo = 9;
inline constexpr uint8_t kKindKeyFrame = 10;

namespace le {
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put64(uint8_t* p, int64_t v) {
  const auto u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline int64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<int64_t>(v);
}
}  // namespace le

// Local wall-clock milliseconds since 1970-01-01 00:00:00 (local time, not UTC), times 1000.
int64_t MediaTimeStampNow();
// The same formula for a given UTC instant and its local-time offset in seconds.
int64_t MediaTimeStamp(int64_t utc_ms, int64_t local_offset_s);
// The media time stamp of a UTC moment in microseconds, with the local offset of that moment.
int64_t MediaTimeStampOfUs(int64_t utc_us);

// Writes the 25-byte header at buf.
void WriteMediaHeader(uint8_t* buf, uint8_t kind, uint32_t payload_length, int64_t time_stamp);

// Kind of an encoded H.264 picture: 10 when it starts with a 4-byte start code and an SPS
// (byte 4 & 0x1F == 7), else 9.
uint8_t VideoKind(const uint8_t* data, size_t size);

// One media packet block, exactly totalLength bytes. Whoever holds it owns it.
using MediaBlock = std::unique_ptr<uint8_t[]>;

// A media packet block of `payload_length` + 25 bytes with its header written; the
// producer fills the payload in place, so each record is built once.
MediaBlock MakeMediaBlock(uint8_t kind, uint32_t payload_length, int64_t time_stamp);

}  // namespace kestova
