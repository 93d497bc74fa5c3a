#include "media/adts.h"

#include <iterator>

namespace kestova {

namespace {

constexpr int kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};

}  // namespace

int AdtsSampleRate(int index) {
  return index >= 0 && index < static_cast<int>(std::size(kAdtsRates)) ? kAdtsRates[index] : 0;
}

int AdtsRateIndex(int sample_rate) {
  for (int i = 0; i < static_cast<int>(std::size(kAdtsRates)); ++i) {
    if (kAdtsRates[i] == sample_rate) return i;
  }
  return 3;
}

void MakeAdtsHeader(uint8_t out[kAdtsHeaderSize], int length, int sample_rate) {
  // syncword 0xFFF, MPEG-2, layer 0, no CRC | AAC LC, rate index, private 0, channel
  // configuration 2 | frame length (13 bits) | buffer fullness 0x7FF, one raw data block.
  const auto len = static_cast<unsigned>(length) & kAdtsMaxFrameLength;
  out[0] = 0xFF;
  out[1] = 0xF9;
  out[2] = static_cast<uint8_t>(0x40 + 4 * AdtsRateIndex(sample_rate));
  out[3] = static_cast<uint8_t>(0x80 + (len >> 11));
  out[4] = static_cast<uint8_t>((len & 0x7FF) >> 3);
  out[5] = static_cast<uint8_t>(((len & 7) << 5) + 0x1F);
  out[6] = 0xFC;
}

}  // namespace kestova
