// Figures of the audio path.
//
//   kestova_bench_audio worker   the AAC worker on synthetic chunks: CPU seconds per second
//                                of sound, chunk-to-queued time (p50, p99)
//   kestova_bench_audio pulse    the whole capture on a PulseAudio server (run it inside
//                                tests/harness/sandbox.sh --pulse): set-up time, CPU per
//                                second of sound, tone start to its first AAC packet
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "bench/cpu_time.h"
#include "media/audio_encoder.h"
#include "media/capture_devices.h"
#include "media/sound_capture.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

using namespace kestova;
using Clock = std::chrono::steady_clock;

namespace {

using kestova::bench::CpuSeconds;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// s16 stereo tone chunks as the capture cuts them for `rate`.
std::vector<SoundChunk> ToneChunks(int rate, double seconds) {
  std::vector<SoundChunk> chunks;
  int64_t at = 0;
  for (int64_t c = 0; at < static_cast<int64_t>(seconds * rate); ++c) {
    SoundChunk chunk;
    chunk.samples = GetInSamples(rate, c);
    chunk.pcm.resize(static_cast<size_t>(chunk.samples) * 4);
    for (int i = 0; i < chunk.samples; ++i, ++at) {
      const auto s = static_cast<int16_t>(std::lround(
          16000 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(at) / rate)));
      for (int ch = 0; ch < 2; ++ch) {
        le::Put16(chunk.pcm.data() + 4 * i + 2 * ch, static_cast<uint16_t>(s));
      }
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// A started worker and the queue it fills.
struct Encoder {
  SendQueue packets{SendQueue::Overflow::kAudio};
  AudioEncoderWorker worker{packets};
  void AddChunk(const SoundChunk& c) { worker.AddChunk(c); }
  size_t QueuedChunks() const { return worker.QueuedChunks(); }
  int32_t TakePacket(MediaBlock& block) { return packets.TakePacket(block); }
};

std::unique_ptr<Encoder> StartWorker(int rate) {
  auto encoder = std::make_unique<Encoder>();
  if (encoder->worker.Open(AV_SAMPLE_FMT_S16, 2, rate) != 0) {
    std::fprintf(stderr, "encoder set-up failed\n");
    std::exit(1);
  }
  encoder->worker.Start();
  return encoder;
}

void BenchWorker() {
  for (int rate : {48000, 44100}) {
    // CPU: 60 s of sound as fast as the worker takes it (one chunk a pass).
    {
      const auto chunks = ToneChunks(rate, 60.0);
      auto worker = StartWorker(rate);
      const double cpu0 = CpuSeconds();
      const auto t0 = Clock::now();
      size_t packets = 0;
      MediaBlock block;
      for (const auto& c : chunks) {
        while (worker->QueuedChunks() > 50)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        worker->AddChunk(c);
        while (worker->TakePacket(block) > 0) ++packets;
      }
      while (worker->QueuedChunks() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      while (worker->TakePacket(block) > 0) ++packets;
      const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
      const double cpu = CpuSeconds() - cpu0;
      std::printf(
          "worker %d Hz s16 stereo: 60 s of sound in %.2f s wall, %.3f CPU s "
          "(%.4f CPU s per s of sound), %zu packets\n",
          rate, wall, cpu, cpu / 60.0, packets);
    }
    // Latency: chunks at the device's pace, time from AddChunk to the packet it releases.
    {
      const auto chunks = ToneChunks(rate, 10.0);
      auto worker = StartWorker(rate);
      std::vector<double> lat;
      MediaBlock block;
      const auto period = std::chrono::microseconds(21333);
      auto next = Clock::now();
      for (const auto& c : chunks) {
        std::this_thread::sleep_until(next);
        next += period;
        const auto added = Clock::now();
        worker->AddChunk(c);
        while (Clock::now() - added < std::chrono::milliseconds(15)) {
          if (worker->TakePacket(block) > 0) {
            lat.push_back(Ms(Clock::now() - added));
            break;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      }
      std::printf(
          "worker %d Hz: chunk to queued packet p50 %.2f ms, p99 %.2f ms, max %.2f ms "
          "(%zu chunks)\n",
          rate, Percentile(lat, 0.5), Percentile(lat, 0.99), Percentile(lat, 1.0), lat.size());
    }
  }
}

// Plays through FFmpeg's pulse output in 10 ms pieces: silence, or a 1 kHz tone.
class PulsePlayer {
 public:
  PulsePlayer() {
    avformat_alloc_output_context2(&oc_, nullptr, "pulse", nullptr);
    if (oc_ == nullptr) return;
    AVStream* st = avformat_new_stream(oc_, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    st->codecpar->sample_rate = 48000;
    av_channel_layout_default(&st->codecpar->ch_layout, 2);
    st->time_base = {1, 48000};
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "buffer_duration", "20", 0);
    ok_ = avformat_write_header(oc_, &opts) >= 0;
    av_dict_free(&opts);
    pkt_ = ff::MakePacket();
  }
  ~PulsePlayer() {
    if (ok_) av_write_trailer(oc_);
    avformat_free_context(oc_);
  }
  bool Ok() const { return ok_; }
  void Write(bool tone) {
    av_new_packet(pkt_.get(), 480 * 4);
    for (int i = 0; i < 480; ++i, ++n_) {
      const double v =
          tone ? 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(n_) / 48000)
               : 0;
      const auto s = static_cast<int16_t>(std::lround(v * 32767));
      le::Put16(pkt_->data + 4 * i, static_cast<uint16_t>(s));
      le::Put16(pkt_->data + 4 * i + 2, static_cast<uint16_t>(s));
    }
    pkt_->pts = n_ - 480;
    pkt_->duration = 480;
    av_write_frame(oc_, pkt_.get());
    av_packet_unref(pkt_.get());
  }

 private:
  AVFormatContext* oc_ = nullptr;
  ff::PacketPtr pkt_;
  int64_t n_ = 0;
  bool ok_ = false;
};

// Decodes one packet and tells whether it holds sound above -26 dBFS.
class LoudnessProbe {
 public:
  LoudnessProbe() : pkt_(ff::MakePacket()), frame_(ff::MakeFrame()) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    ctx_.reset(avcodec_alloc_context3(codec));
    avcodec_open2(ctx_.get(), codec, nullptr);
  }
  bool Loud(const uint8_t* p, int32_t n) {
    av_new_packet(pkt_.get(), n - kMediaHeaderSize);
    std::memcpy(pkt_->data, p + kMediaHeaderSize, static_cast<size_t>(n - kMediaHeaderSize));
    avcodec_send_packet(ctx_.get(), pkt_.get());
    av_packet_unref(pkt_.get());
    bool loud = false;
    while (avcodec_receive_frame(ctx_.get(), frame_.get()) == 0) {
      const auto* s = reinterpret_cast<const float*>(frame_->extended_data[0]);
      for (int i = 0; i < frame_->nb_samples; ++i) loud = loud || std::fabs(s[i]) > 0.05f;
      av_frame_unref(frame_.get());
    }
    return loud;
  }

 private:
  ff::CodecContextPtr ctx_;
  ff::PacketPtr pkt_;
  ff::FramePtr frame_;
};

template <class Input>
void BenchPulse(const char* label, Input device) {
  SendQueue queue{SendQueue::Overflow::kAudio};
  SoundCapture capture(queue, std::move(device));
  const auto t0 = Clock::now();
  const int code = capture.SetUp();
  const double setup_ms = Ms(Clock::now() - t0);
  if (code != 0) {
    std::printf("%s: initialize %d (no sound server?)\n", label, code);
    return;
  }
  capture.SetPaused(false);
  capture.Start();
  MediaBlock block;
  int32_t n = 0;
  size_t packets = 0;
  {
    // The capture alone, taken from every 5 ms like the console link does.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    while (queue.TakePacket(block) > 0) {
    }
    const double c0 = CpuSeconds();
    const auto w0 = Clock::now();
    while (Clock::now() - w0 < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      while (queue.TakePacket(block) > 0) ++packets;
    }
    const double w = std::chrono::duration<double>(Clock::now() - w0).count();
    std::printf(
        "%s: capture, resampling and AAC alone: %.4f CPU s per s of sound, %.2f "
        "packets/s\n",
        label, (CpuSeconds() - c0) / w, static_cast<double>(packets) / w);
    packets = 0;
  }
  PulsePlayer player;
  if (!player.Ok()) {
    std::printf("%s: cannot play into the sound server\n", label);
    return;
  }
  LoudnessProbe probe;
  std::vector<double> delays;
  const double cpu0 = CpuSeconds();
  const auto start = Clock::now();
  // Cycles of 700 ms silence and 300 ms tone; the player writes in 10 ms pieces at the
  // server's pace, the loop below takes packets in between.
  for (int cycle = 0; cycle < 12; ++cycle) {
    Clock::time_point tone_at{};
    bool seen = false;
    for (int piece = 0; piece < 100; ++piece) {
      const bool tone = piece >= 70;
      if (tone && piece == 70) tone_at = Clock::now();
      player.Write(tone);
      while ((n = queue.TakePacket(block)) > 0) {
        ++packets;
        const bool loud = probe.Loud(block.get(), n);
        if (tone_at != Clock::time_point{} && !seen && loud) {
          delays.push_back(Ms(Clock::now() - tone_at));
          seen = true;
        }
      }
    }
    // The tail of the tone may still be on its way.
    if (!seen) {
      const auto until = Clock::now() + std::chrono::seconds(3);
      while (!seen && Clock::now() < until) {
        player.Write(false);
        while ((n = queue.TakePacket(block)) > 0) {
          ++packets;
          if (probe.Loud(block.get(), n) && !seen) {
            delays.push_back(Ms(Clock::now() - tone_at));
            seen = true;
          }
        }
      }
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu0;
  capture.Stop();
  std::printf(
      "%s: set-up %.0f ms; %.1f s of sound, %zu packets (%.2f/s); process CPU %.4f s per "
      "s of sound (player and probe included); tone start to first loud packet p50 %.1f "
      "ms, max %.1f ms (%zu tones; the player's 20 ms buffer included)\n",
      label, setup_ms, wall, packets, static_cast<double>(packets) / wall, cpu / wall,
      Percentile(delays, 0.5), Percentile(delays, 1.0), delays.size());
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  if (std::string error; !RegisterCaptureDevices(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::string what = argc > 1 ? argv[1] : "worker";
  if (what == "worker") {
    BenchWorker();
  } else if (what == "pulse") {
    BenchPulse("libpulse, 10 ms fragments", MakeDefaultSoundInput());
    BenchPulse("FFmpeg's pulse, one AAC frame fragments", DefaultSoundDevice());
    SoundDevice server_default = DefaultSoundDevice();
    server_default.options.push_back({"fragment_size", "-1"});
    BenchPulse("FFmpeg's pulse, demuxer's default fragments", server_default);
  } else {
    std::fprintf(stderr, "usage: %s worker|pulse\n", argv[0]);
    return 2;
  }
  return 0;
}
