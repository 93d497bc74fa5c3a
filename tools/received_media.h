// What kestova-console reads out of received bytes, as pure functions over bytes (no
// socket, no FFmpeg): the framing of each message, and the two looks the recorder takes
// into the media, at the parameter sets of an H.264 key frame and at an ADTS header.
// Each reads nothing beyond the `size` bytes it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestova::console_tool {

// Empty when the message is well formed, else what is wrong with it.
std::string CheckMessage(const uint8_t* data, size_t size);

// The front of a stream of received bytes: more bytes are needed, one whole well-formed
// message of `length` bytes lies there, or the framing is broken (nothing later can be
// trusted).
struct NextMessage {
  enum class Kind { kNeedMore, kMessage, kError };
  Kind kind = Kind::kNeedMore;
  size_t length = 0;    // kMessage: at least the 12-byte header, at most `size`
  uint32_t code = 0;    // kMessage
  std::string problem;  // kError: what CheckMessage says
};
NextMessage TakeMessage(const uint8_t* data, size_t size);

// The parameter sets of an Annex B key frame: its bytes before the first picture slice
// (NAL unit type 1 or 5), without that slice's start code. Empty when there is no slice.
std::vector<uint8_t> ParameterSets(const uint8_t* data, size_t size);

// ADTS header of one AAC frame:
//
//   byte 1 bit 0       protection absent (0: a 2-byte CRC follows the 7 bytes)
//   byte 2 bits 7..6   profile (object type - 1)
//   byte 2 bits 5..2   sampling frequency index
//   byte 2 bit 0, byte 3 bits 7..6   channel configuration
struct AdtsFormat {
  int object_type = 0;  // 1..4
  int rate_index = 0;   // 0..15 as written
  int sample_rate = 0;  // from the index; 48000 for the reserved ones
  int channels = 0;     // 0..7; 0: said elsewhere
  // The AudioSpecificConfig a container without ADTS needs.
  std::array<uint8_t, 2> audio_specific_config{};
};
// Needs the 7 fixed bytes; nullopt when fewer.
std::optional<AdtsFormat> ParseAdtsHeader(const uint8_t* data, size_t size);
// Bytes of the ADTS header at the front of an audio payload (7, or 9 with its CRC).
size_t AdtsHeaderSize(const uint8_t* data, size_t size);

}  // namespace kestova::console_tool
