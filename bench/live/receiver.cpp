// Benchmark receiver: takes the program's stream (console protocol on TCP) or the ffmpeg
// command line's stream (MPEG-TS on TCP), decodes every picture with libavcodec, reads
// the time code and prints one JSON line of figures.
//
//   bench-receiver kestova HOST PORT SECONDS [TONE_START_MS]
//   bench-receiver ts PORT SECONDS
//
// Pictures are counted twice: all decoded, and distinct (a picture whose time code equals
// the one before is a repeat: the command line's fps filter repeats pictures when its input
// falls behind). For the program's stream it also measures lip sync on the scene's
// flash-and-beep events (bench-scene --flash): per event, the stamp of the first white
// picture against the stamp of the sound packet holding the burst's onset plus the
// onset's offset inside the packet's samples. And per distinct picture of the program's
// stream, where its time went: drawn to captured (the packet's stamp is the capture moment),
// captured to received (hand-over, encoder, send queue, sender, socket) and the decode here.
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
  // Stages of the program's pictures, ms: drawn -> captured -> received -> decoded.
  std::vector<int64_t> to_capture, to_receive, to_decode;
  // Drawn -> received: the program's whole part, without this receiver's decode.
  std::vector<int64_t> to_console;
  std::vector<int64_t> to_receive_key;  // captured -> received of the key frames alone
  int64_t stamp_offset_ms = 0;          // the media stamp's local-time offset from WallClockMs
  int repeats = 0;                      // pictures with the time code of the one before
  int64_t last_code = -1;
  // Lip sync: packet stamps in ms (the media header's time stamp / 1000).
  std::vector<double> flash_stamps;  // first white picture of each flash
  std::vector<double> onset_stamps;  // burst onset in the sound
  std::vector<double> flash_drawn;   // the drawn time code of each first white picture, or -1
  bool white = false;
  int64_t quiet_samples = 0;  // since the sound was last loud
};

// During a flash the scene is white (Y 235) wherever no other window covers it (the
// program's own window stays on top); its page is Y 217 and its moving area darker.
bool WhitePicture(const AVFrame& f) {
  int white = 0, all = 0;
  for (int y = f.height / 10; y < f.height; y += 8) {
    for (int x = 0; x < f.width; x += 8) {
      ++all;
      if (f.data[0][y * f.linesize[0] + x] > 228) ++white;
    }
  }
  return all > 0 && white * 100 >= all * 60;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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
  // stamp_ms: the packet's time stamp, or a negative value when it has none; received_ms:
  // when it arrived, on WallClockMs.
  void Decode(const uint8_t* data, int size, double stamp_ms = -1, int64_t received_ms = -1) {
    decoder_.Decode(data, size, [this, stamp_ms, received_ms](const AVFrame& f) {
      const bool white = WhitePicture(f);
      if (white && !stats_.white && stamp_ms >= 0) {
        stats_.flash_stamps.push_back(stamp_ms);
        const auto drawn = DecodeTimeCode(f.data[0], f.linesize[0], f.width, f.height);
        stats_.flash_drawn.push_back(drawn ? static_cast<double>(*drawn) : -1.0);
      }
      stats_.white = white;
      const int64_t now = WallClockMs();
      ++stats_.pictures;
      if (stats_.first_picture_ms < 0) stats_.first_picture_ms = now;
      stats_.last_ms = now;
      stats_.width = f.width;
      stats_.height = f.height;
      if (auto drawn = DecodeTimeCode(f.data[0], f.linesize[0], f.width, f.height)) {
        if (*drawn == stats_.last_code) {
          ++stats_.repeats;  // the same drawn picture again: not a new one to the viewer
        } else {
          stats_.latency.push_back(now - *drawn);
          if (stamp_ms >= 0 && received_ms >= 0) {
            const auto captured = static_cast<int64_t>(stamp_ms) - stats_.stamp_offset_ms;
            stats_.to_capture.push_back(captured - *drawn);
            stats_.to_receive.push_back(received_ms - captured);
            stats_.to_decode.push_back(now - received_ms);
            stats_.to_console.push_back(received_ms - *drawn);
            if (f.key_frame) stats_.to_receive_key.push_back(received_ms - captured);
          }
        }
        stats_.last_code = *drawn;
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
  void Decode(const uint8_t* adts, int size, int64_t now, double stamp_ms) {
    decoder_.Decode(adts, size, [&](const AVFrame& f) {
      if (f.format != AV_SAMPLE_FMT_FLTP) return;
      const auto* left = reinterpret_cast<const float*>(f.data[0]);
      // A burst's onset: the first loud sample after half a second of quiet.
      for (int i = 0; i < f.nb_samples; ++i) {
        if (std::fabs(left[i]) > 0.1f) {
          if (stats_.quiet_samples > f.sample_rate / 2) {
            stats_.onset_stamps.push_back(stamp_ms + 1000.0 * i / f.sample_rate);
          }
          stats_.quiet_samples = 0;
        } else {
          ++stats_.quiet_samples;
        }
      }
      if (stats_.tone_first_ms >= 0) return;
      double sum = 0;
      for (int i = 0; i < f.nb_samples; ++i) sum += left[i] * left[i];
      if (std::sqrt(sum / std::max(1, f.nb_samples)) > 0.05) stats_.tone_first_ms = now;
    });
  }

 private:
  Stats& stats_;
  Decoder decoder_{AV_CODEC_ID_AAC};
};

// Sound onset minus picture stamp per flash, each flash paired with the nearest onset
// within a second.
std::vector<double> Skews(const Stats& s) {
  std::vector<double> out;
  for (const double f : s.flash_stamps) {
    double best = 1e9;
    for (const double o : s.onset_stamps) {
      if (std::fabs(o - f) < std::fabs(best)) best = o - f;
    }
    if (std::fabs(best) < 1000) out.push_back(best);
  }
  return out;
}

std::string JsonPercentiles(const std::vector<int64_t>& v) {
  char b[96];
  std::snprintf(b, sizeof b, "[%.0f,%.0f,%.0f]", Percentile(v, 0.50), Percentile(v, 0.95),
                Percentile(v, 0.99));
  return b;
}

std::string JsonList(const std::vector<double>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%.1f", i ? "," : "", v[i]);
    out += b;
  }
  return out + "]";
}

void PrintJson(const char* source, const Stats& s, int64_t tone_start_ms) {
  const double span = static_cast<double>(s.last_ms - s.first_picture_ms) / 1000.0;
  const int distinct = s.pictures - s.repeats;
  const std::vector<double> skew = Skews(s);
  const std::vector<double> latency(s.latency.begin(), s.latency.end());
  double spread = 0;
  if (!skew.empty())
    spread =
        *std::max_element(skew.begin(), skew.end()) - *std::min_element(skew.begin(), skew.end());
  std::printf(
      "{\"source\":\"%s\",\"width\":%d,\"height\":%d,\"pictures\":%d,\"key_frames\":%d,"
      "\"unreadable\":%d,"
      "\"fps\":%.2f,\"video_kbit_s\":%.1f,\"latency_p50\":%.1f,\"latency_p95\":%.1f,"
      "\"latency_p99\":%.1f,\"first_picture_ms\":%lld,\"audio_packets\":%d,"
      "\"audio_kbit_s\":%.1f,\"tone_delay_ms\":%lld,\"repeats\":%d,\"distinct_fps\":%.2f,"
      "\"flashes\":%zu,\"onsets\":%zu,\"skew_ms\":%s,\"skew_median\":%.1f,"
      "\"skew_spread\":%.1f,\"flash_stamps\":%s,\"flash_drawn_ms\":%s,\"onset_stamps\":%s,"
      "\"stage_capture\":%s,\"stage_receive\":%s,\"stage_decode\":%s,\"to_console\":%s,\"stage_"
      "receive_key\":%s,"
      "\"latency_ms\":%s}\n",
      source, s.width, s.height, s.pictures, s.key_frames, s.unreadable,
      span > 0 ? (s.pictures - 1) / span : 0.0,
      span > 0 ? static_cast<double>(s.video_bytes) * 8 / 1000 / span : 0.0,
      Percentile(s.latency, 0.50), Percentile(s.latency, 0.95), Percentile(s.latency, 0.99),
      static_cast<long long>(s.first_picture_ms < 0 ? -1 : s.first_picture_ms - s.start_ms),
      s.audio_packets, span > 0 ? static_cast<double>(s.audio_bytes) * 8 / 1000 / span : 0.0,
      static_cast<long long>(
          tone_start_ms > 0 && s.tone_first_ms > 0 ? s.tone_first_ms - tone_start_ms : -1),
      s.repeats, span > 0 ? (distinct - 1) / span : 0.0, s.flash_stamps.size(),
      s.onset_stamps.size(), JsonList(skew).c_str(), Median(skew), spread,
      JsonList(s.flash_stamps).c_str(), JsonList(s.flash_drawn).c_str(),
      JsonList(s.onset_stamps).c_str(), JsonPercentiles(s.to_capture).c_str(),
      JsonPercentiles(s.to_receive).c_str(), JsonPercentiles(s.to_decode).c_str(),
      JsonPercentiles(s.to_console).c_str(), JsonPercentiles(s.to_receive_key).c_str(),
      JsonList(latency).c_str());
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
  // Whole seconds: the local-time offset of the media stamps.
  stats.stamp_offset_ms =
      (kestova::MediaTimeStampNow() / 1000 - stats.start_ms + 500) / 1000 * 1000;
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
    const uint8_t kind = m.data[kestova::kKindOffset];
    const uint8_t* payload = m.data + kestova::kMediaHeaderSize;
    const int size = static_cast<int>(m.size) - kestova::kMediaHeaderSize;
    int64_t stamp = 0;
    std::memcpy(&stamp, m.data + 17, sizeof stamp);  // little-endian, ms × 1000
    const double stamp_ms = static_cast<double>(stamp) / 1000.0;
    if (kind == kestova::kKindAudio) {
      ++stats.audio_packets;
      stats.audio_bytes += size;
      audio.Decode(payload, size, WallClockMs(), stamp_ms);
    } else {
      if (kind == kestova::kKindKeyFrame) ++stats.key_frames;
      stats.video_bytes += size;
      video.Decode(payload, size, stamp_ms, WallClockMs());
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
