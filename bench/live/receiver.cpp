// Benchmark receiver: takes the program's stream (console protocol on TCP) or the ffmpeg
// command line's stream (MPEG-TS on TCP), decodes every picture with libavcodec, reads
// the time code and prints one JSON line of figures.
//
//   bench-receiver kestova HOST PORT SECONDS [TONE_START_MS]
//   bench-receiver ts PORT SECONDS
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/live/timecode.h"
#include "console/command_protocol.h"
#include "media/ffmpeg_ptr.h"
#include "media/media_packet.h"
#include "tools/console_client.h"

namespace {

using kestova::bench::DecodeTimeCode;
using kestova::bench::WallClockMs;
namespace ff = kestova::ff;

struct Stats {
  int64_t start_ms = 0;           // start request sent / listening began
  int64_t first_picture_ms = -1;  // first decoded picture
  int64_t last_ms = 0;
  int pictures = 0;
  int key_frames = 0;
  int unreadable = 0;
  int width = 0;  // of the last decoded picture
  int height = 0;
  int64_t video_bytes = 0;
  int64_t audio_bytes = 0;
  int audio_packets = 0;
  int64_t tone_first_ms = -1;  // first audio packet whose sound is loud
  std::vector<int64_t> latency;
};

double Percentile(std::vector<int64_t> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return static_cast<double>(v[i]);
}

ff::CodecContextPtr OpenDecoder(AVCodecID id) {
  const AVCodec* codec = avcodec_find_decoder(id);
  ff::CodecContextPtr ctx(avcodec_alloc_context3(codec));
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx->thread_count = 1;  // frame threads would hold pictures back
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
    std::fprintf(stderr, "bench-receiver: cannot open the %s decoder\n", avcodec_get_name(id));
    std::exit(1);
  }
  return ctx;
}

// One decoder and its reused packet and frame; every decoded frame goes to on_frame.
class Decoder {
 public:
  explicit Decoder(AVCodecID id) : ctx_(OpenDecoder(id)) {}
  template <typename OnFrame>
  void Decode(const uint8_t* data, int size, OnFrame&& on_frame) {
    pkt_->data = const_cast<uint8_t*>(data);
    pkt_->size = size;
    if (avcodec_send_packet(ctx_.get(), pkt_.get()) < 0) return;
    while (avcodec_receive_frame(ctx_.get(), frame_.get()) == 0) {
      on_frame(*frame_);
      av_frame_unref(frame_.get());
    }
  }

 private:
  ff::CodecContextPtr ctx_;
  ff::PacketPtr pkt_ = ff::MakePacket();
  ff::FramePtr frame_ = ff::MakeFrame();
};

class VideoDecoder {
 public:
  explicit VideoDecoder(Stats& s) : stats_(s) {}
  void Decode(const uint8_t* data, int size) {
    decoder_.Decode(data, size, [this](const AVFrame& f) {
      const int64_t now = WallClockMs();
      ++stats_.pictures;
      if (stats_.first_picture_ms < 0) stats_.first_picture_ms = now;
      stats_.last_ms = now;
      stats_.width = f.width;
      stats_.height = f.height;
      if (auto drawn = DecodeTimeCode(f.data[0], f.linesize[0], f.width, f.height)) {
        stats_.latency.push_back(now - *drawn);
      } else {
        ++stats_.unreadable;
      }
    });
  }

 private:
  Stats& stats_;
  Decoder decoder_{AV_CODEC_ID_H264};
};

class AudioDecoder {
 public:
  explicit AudioDecoder(Stats& s) : stats_(s) {}
  // The decoder reads the ADTS header itself (there is no other configuration).
  void Decode(const uint8_t* adts, int size, int64_t now) {
    decoder_.Decode(adts, size, [&](const AVFrame& f) {
      if (stats_.tone_first_ms >= 0 || f.format != AV_SAMPLE_FMT_FLTP) return;
      const auto* left = reinterpret_cast<const float*>(f.data[0]);
      double sum = 0;
      for (int i = 0; i < f.nb_samples; ++i) sum += left[i] * left[i];
      if (std::sqrt(sum / std::max(1, f.nb_samples)) > 0.05) stats_.tone_first_ms = now;
    });
  }

 private:
  Stats& stats_;
  Decoder decoder_{AV_CODEC_ID_AAC};
};

void PrintJson(const char* source, const Stats& s, int64_t tone_start_ms) {
  const double span = static_cast<double>(s.last_ms - s.first_picture_ms) / 1000.0;
  std::printf(
      "{\"source\":\"%s\",\"width\":%d,\"height\":%d,\"pictures\":%d,\"key_frames\":%d,"
      "\"unreadable\":%d,"
      "\"fps\":%.2f,\"video_kbit_s\":%.1f,\"latency_p50\":%.1f,\"latency_p95\":%.1f,"
      "\"latency_p99\":%.1f,\"first_picture_ms\":%lld,\"audio_packets\":%d,"
      "\"audio_kbit_s\":%.1f,\"tone_delay_ms\":%lld}\n",
      source, s.width, s.height, s.pictures, s.key_frames, s.unreadable,
      span > 0 ? (s.pictures - 1) / span : 0.0,
      span > 0 ? static_cast<double>(s.video_bytes) * 8 / 1000 / span : 0.0,
      Percentile(s.latency, 0.50), Percentile(s.latency, 0.95), Percentile(s.latency, 0.99),
      static_cast<long long>(s.first_picture_ms < 0 ? -1 : s.first_picture_ms - s.start_ms),
      s.audio_packets, span > 0 ? static_cast<double>(s.audio_bytes) * 8 / 1000 / span : 0.0,
      static_cast<long long>(
          tone_start_ms > 0 && s.tone_first_ms > 0 ? s.tone_first_ms - tone_start_ms : -1));
  std::fflush(stdout);
}

int RunKestova(const char* host, int port, int seconds, int64_t tone_start_ms) {
  kestova::console_tool::ConsoleSession session;
  if (std::string e = session.Connect(host, static_cast<uint16_t>(port)); !e.empty()) {
    std::fprintf(stderr, "bench-receiver: %s\n", e.c_str());
    return 1;
  }
  Stats stats;
  stats.start_ms = WallClockMs();
  // The link handles a command only when more than a header's worth is waiting.
  if (std::string e = session.Send(kestova::BuildCommand(kestova::kCmdStart, {0, 0, 0, 0}));
      !e.empty()) {
    std::fprintf(stderr, "bench-receiver: %s\n", e.c_str());
    return 1;
  }
  VideoDecoder video(stats);
  AudioDecoder audio(stats);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const auto r = session.Receive(deadline, [&](const kestova::console_tool::Message& m) {
    if (m.code != kestova::kMediaCode || m.size < kestova::kMediaHeaderSize) return;
    const uint8_t kind = m.data[12];
    const uint8_t* payload = m.data + kestova::kMediaHeaderSize;
    const int size = static_cast<int>(m.size) - kestova::kMediaHeaderSize;
    if (kind == kestova::kKindAudio) {
      ++stats.audio_packets;
      stats.audio_bytes += size;
      audio.Decode(payload, size, WallClockMs());
    } else {
      if (kind == kestova::kKindKeyFrame) ++stats.key_frames;
      stats.video_bytes += size;
      video.Decode(payload, size);
    }
  });
  PrintJson("kestova", stats, tone_start_ms);
  if (r.framing_errors > 0) std::fprintf(stderr, "bench-receiver: %s\n", r.error.c_str());
  return stats.pictures > 0 && r.framing_errors == 0 ? 0 : 1;
}

int RunTs(int port, int seconds) {
  Stats stats;
  stats.start_ms = WallClockMs();
  const std::string url = "tcp://127.0.0.1:" + std::to_string(port) + "?listen=1";
  AVFormatContext* raw = nullptr;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "fflags", "nobuffer", 0);
  av_dict_set(&opts, "probesize", "32768", 0);
  av_dict_set(&opts, "analyzeduration", "0", 0);
  const AVInputFormat* ts = av_find_input_format("mpegts");
  const int r = avformat_open_input(&raw, url.c_str(), ts, &opts);
  av_dict_free(&opts);
  if (r < 0) {
    std::fprintf(stderr, "bench-receiver: cannot listen on %s\n", url.c_str());
    return 1;
  }
  ff::InputContextPtr in(raw);
  VideoDecoder video(stats);
  ff::PacketPtr pkt = ff::MakePacket();
  const int64_t end = WallClockMs() + seconds * 1000LL;
  while (WallClockMs() < end && av_read_frame(in.get(), pkt.get()) >= 0) {
    const AVStream* st = in->streams[pkt->stream_index];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      if ((pkt->flags & AV_PKT_FLAG_KEY) != 0) ++stats.key_frames;
      stats.video_bytes += pkt->size;
      video.Decode(pkt->data, pkt->size);
    }
    av_packet_unref(pkt.get());
  }
  PrintJson("ffmpeg", stats, 0);
  return stats.pictures > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the console session uses Qt's socket
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "kestova" && argc >= 5) {
    return RunKestova(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                      argc > 5 ? std::atoll(argv[5]) : 0);
  }
  if (mode == "ts" && argc >= 4) return RunTs(std::atoi(argv[2]), std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: bench-receiver kestova HOST PORT SECONDS [TONE_START_MS]\n"
               "       bench-receiver ts PORT SECONDS\n");
  return 2;
}
