// The ADTS header that carries each AAC frame: written by the encoder, read back by the
// console tool. Pure functions over bytes.
#pragma once

#include <cstdint>

namespace kestova {

inline constexpr int kAdtsHeaderSize = 7;
// ADTS counts the frame length (header included) in 13 bits.
inline constexpr int kAdtsMaxFrameLength = 0x1FFF;

// The ADTS sampling frequency table: the rate of an index (0 for one without a rate), and
// the index of a rate (3, 48000 Hz, for a rate without one).
int AdtsSampleRate(int index);
int AdtsRateIndex(int sample_rate);

// Standard ADTS header without CRC for an AAC LC stereo frame of `length` bytes (the 7
// header bytes included) at `sample_rate`; a rate without an ADTS index is written as
// 48000 (index 3).
void MakeAdtsHeader(uint8_t out[kAdtsHeaderSize], int length, int sample_rate);

}  // namespace kestova
