// What the audio tests need around the pipeline: synthetic device sound, a real AAC
// decoder for the media packets, and measurements of the decoded tone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/audio_encoder.h"
#include "media/ffmpeg_ptr.h"
#include "media/media_packet.h"

namespace kestova::testing {

// A frame of `samples` device samples in `format` (packed or planar) holding a sine of
// `hz` per channel (channel c uses hz[c % hz.size()]; 0 Hz gives silence), continuing
// from sample number `start`.
ff::FramePtr MakeToneFrame(AVSampleFormat format, int channels, int rate, int samples,
                           const std::vector<double>& hz, int64_t start, double amplitude = 0.5);

// A 16-bit stereo WAV file of a sine.
void WriteToneWav(const std::string& path, int rate, double hz, double seconds,
                  double amplitude = 0.5);

// An opened AAC encoder context and a resampler for the given device format, as the
// sound capture sets them up.
struct EncoderParts {
  ff::CodecContextPtr encoder;
  ff::SwrPtr resampler;
};
EncoderParts MakeEncoderParts(AVSampleFormat device_format, int channels, int rate);

// Decodes audio media packets with libavcodec's AAC decoder (the ADTS header included).
class AacDecoder {
 public:
  AacDecoder();
  // Checks the media header and decodes the payload. Returns false on any error; the
  // reason is in error().
  bool Decode(const uint8_t* packet, size_t length);
  const std::vector<float>& Channel(int c) const { return pcm_[c]; }
  int Frames() const { return frames_; }
  const std::string& Error() const { return error_; }

 private:
  ff::CodecContextPtr ctx_;
  ff::PacketPtr pkt_;
  ff::FramePtr frame_;
  std::vector<float> pcm_[2];
  int frames_ = 0;
  std::string error_;
};

// Index of the first sample louder than `level`, or x.size().
size_t FirstLoud(const std::vector<float>& x, float level = 0.05f);
// Frequency from the rising zero crossings of x[from, to).
double ToneFrequency(const std::vector<float>& x, size_t from, size_t to, int rate);
// Longest run of samples quieter than `level` in x[from, to).
size_t LongestQuietRun(const std::vector<float>& x, size_t from, size_t to, float level = 0.02f);
// Strength of `hz` in x[from, to) relative to the signal's RMS (Goertzel), 0..~1.
double ToneShare(const std::vector<float>& x, size_t from, size_t to, int rate, double hz);

}  // namespace kestova::testing
