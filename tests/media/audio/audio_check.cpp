#include "tests/media/audio/audio_check.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <stdexcept>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace kestova::testing {

namespace {

void PutSample(uint8_t* p, AVSampleFormat packed, double v) {
  switch (packed) {
    case AV_SAMPLE_FMT_U8:
      *p = static_cast<uint8_t>(std::lround(128 + v * 127));
      break;
    case AV_SAMPLE_FMT_S16: {
      const auto s = static_cast<int16_t>(std::lround(v * 32767));
      std::memcpy(p, &s, 2);
      break;
    }
    case AV_SAMPLE_FMT_S32: {
      const auto s = static_cast<int32_t>(std::llround(v * 2147483647.0));
      std::memcpy(p, &s, 4);
      break;
    }
    case AV_SAMPLE_FMT_FLT: {
      const auto f = static_cast<float>(v);
      std::memcpy(p, &f, 4);
      break;
    }
    case AV_SAMPLE_FMT_DBL:
      std::memcpy(p, &v, 8);
      break;
    default:
      throw std::invalid_argument("sample format not made by the tests");
  }
}

}  // namespace

ff::FramePtr MakeToneFrame(AVSampleFormat format, int channels, int rate, int samples,
                           const std::vector<double>& hz, int64_t start, double amplitude) {
  ff::FramePtr f = ff::MakeFrame();
  f->format = format;
  f->nb_samples = samples;
  f->sample_rate = rate;
  av_channel_layout_default(&f->ch_layout, channels);
  if (av_frame_get_buffer(f.get(), 0) < 0) throw std::runtime_error("av_frame_get_buffer");
  const AVSampleFormat packed = av_get_packed_sample_fmt(format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int size = av_get_bytes_per_sample(format);
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(start + i) / rate;
    for (int c = 0; c < channels; ++c) {
      const double v =
          amplitude * std::sin(2 * std::numbers::pi * hz[static_cast<size_t>(c) % hz.size()] * t);
      uint8_t* p = planar ? f->extended_data[c] + i * size : f->data[0] + (i * channels + c) * size;
      PutSample(p, packed, v);
    }
  }
  return f;
}

void WriteToneWav(const std::string& path, int rate, double hz, double seconds, double amplitude) {
  const auto frames = static_cast<uint32_t>(rate * seconds);
  const uint32_t data = frames * 4;
  std::vector<uint8_t> w(44 + data);
  auto put32 = [&](size_t at, uint32_t v) { le::Put32(w.data() + at, v); };
  auto put16 = [&](size_t at, uint16_t v) { le::Put16(w.data() + at, v); };
  auto tag = [&](size_t at, const char* t) {
    for (size_t i = 0; t[i] != 0; ++i) w[at + i] = static_cast<uint8_t>(t[i]);
  };
  tag(0, "RIFF");
  put32(4, 36 + data);
  tag(8, "WAVEfmt ");
  put32(16, 16);
  put16(20, 1);
  put16(22, 2);
  put32(24, static_cast<uint32_t>(rate));
  put32(28, static_cast<uint32_t>(rate) * 4);
  put16(32, 4);
  put16(34, 16);
  tag(36, "data");
  put32(40, data);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto s = static_cast<int16_t>(
        std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * i / rate)));
    for (int c = 0; c < 2; ++c) put16(44 + i * 4 + c * 2, static_cast<uint16_t>(s));
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  std::fwrite(w.data(), 1, w.size(), f);
  std::fclose(f);
}

EncoderParts MakeEncoderParts(AVSampleFormat device_format, int channels, int rate) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) throw std::runtime_error("no AAC encoder");
  EncoderParts parts;
  parts.encoder = MakeAacEncoderContext(codec);
  if (InitResampler(parts.resampler, *parts.encoder, device_format, channels, rate) != 0) {
    throw std::runtime_error("resampler did not initialise");
  }
  if (avcodec_open2(parts.encoder.get(), codec, nullptr) < 0) {
    throw std::runtime_error("AAC encoder did not open");
  }
  return parts;
}

AacDecoder::AacDecoder() : pkt_(ff::MakePacket()), frame_(ff::MakeFrame()) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  ctx_.reset(avcodec_alloc_context3(codec));
  if (!ctx_ || avcodec_open2(ctx_.get(), codec, nullptr) < 0) {
    throw std::runtime_error("AAC decoder did not open");
  }
}

bool AacDecoder::Decode(const uint8_t* p, size_t length) {
  if (length < kAudioPacketOverhead || le::Get32(p) != kMessageMagic ||
      le::Get32(p + 4) != length || le::Get32(p + 8) != kMediaCode || p[12] != kKindAudio ||
      le::Get32(p + 13) + kMediaHeaderSize != length) {
    error_ = "bad media header";
    return false;
  }
  const uint8_t* adts = p + kMediaHeaderSize;
  const unsigned frame_length = ((adts[3] & 3u) << 11) | (adts[4] << 3) | (adts[5] >> 5);
  if (adts[0] != 0xFF || adts[1] != 0xF9 || adts[2] != 0x4C || frame_length != length - 25) {
    error_ = "bad ADTS header";
    return false;
  }
  if (av_new_packet(pkt_.get(), static_cast<int>(length - kMediaHeaderSize)) < 0) return false;
  std::memcpy(pkt_->data, adts, length - kMediaHeaderSize);
  int r = avcodec_send_packet(ctx_.get(), pkt_.get());
  av_packet_unref(pkt_.get());
  if (r < 0) {
    error_ = "decoder refused packet: " + std::to_string(r);
    return false;
  }
  while ((r = avcodec_receive_frame(ctx_.get(), frame_.get())) == 0) {
    if (frame_->format != AV_SAMPLE_FMT_FLTP || frame_->ch_layout.nb_channels != 2 ||
        frame_->sample_rate != kAacRate || frame_->nb_samples != kAacSamples) {
      error_ = "unexpected decoded format";
      return false;
    }
    for (int c = 0; c < 2; ++c) {
      const auto* s = reinterpret_cast<const float*>(frame_->extended_data[c]);
      pcm_[c].insert(pcm_[c].end(), s, s + frame_->nb_samples);
    }
    ++frames_;
    av_frame_unref(frame_.get());
  }
  if (r != AVERROR(EAGAIN)) {
    error_ = "decoder error: " + std::to_string(r);
    return false;
  }
  return true;
}

size_t FirstLoud(const std::vector<float>& x, float level) {
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) > level) return i;
  }
  return x.size();
}

double ToneFrequency(const std::vector<float>& x, size_t from, size_t to, int rate) {
  size_t first = 0, last = 0, crossings = 0;
  bool armed = false;
  for (size_t i = from; i < to; ++i) {
    if (x[i] < -0.05f) armed = true;
    if (armed && x[i] > 0.05f) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
      armed = false;
    }
  }
  if (crossings < 2) return 0;
  return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

size_t LongestQuietRun(const std::vector<float>& x, size_t from, size_t to, float level) {
  size_t longest = 0, run = 0;
  for (size_t i = from; i < to; ++i) {
    run = std::fabs(x[i]) < level ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

double ToneShare(const std::vector<float>& x, size_t from, size_t to, int rate, double hz) {
  const double w = 2 * std::numbers::pi * hz / rate;
  double re = 0, im = 0, energy = 0;
  for (size_t i = from; i < to; ++i) {
    re += x[i] * std::cos(w * static_cast<double>(i));
    im -= x[i] * std::sin(w * static_cast<double>(i));
    energy += static_cast<double>(x[i]) * x[i];
  }
  const double n = static_cast<double>(to - from);
  if (n <= 0 || energy <= 0) return 0;
  const double amplitude = 2 * std::hypot(re, im) / n;
  const double rms = std::sqrt(energy / n);
  return amplitude / (std::sqrt(2.0) * rms);
}

}  // namespace kestova::testing
