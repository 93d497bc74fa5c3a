// kestova-check-recording: decodes what kestova-console recorded and checks it against what
// the console must get. Prints the figures it finds, one line per stream, and exits 0 when
// every check holds, 1 when one fails, 2 on bad usage or an unreadable file.
//
//   kestova-check-recording [--mkv FILE] [--h264 FILE] [--width W --height H] [--fps F]
//                           [--min-fps F] [--tone HZ] [--no-audio 1] [--min-sound S]
//
// --mkv: the recording (Matroska): H.264 of the given size that decodes without error, at
//   F pictures per second (+10 %, -10 % times KESTOVA_TIME_SCALE up to -50 %: on few cores the
//   tests beside it take pictures away; with --min-fps at least F) by its time stamps, key frames
//   at most 25 pictures apart; AAC at 48 kHz stereo, at least S seconds of it (default 5), that
//   decodes to a tone of HZ (+-2 %).
//   --no-audio 1: a recording without sound passes (a program that has no sound device);
//   sound that is there is checked all the same.
// --h264: the raw video as it came over the wire: it must begin with a key frame.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/ffmpeg_ptr.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/tx.h>
}

namespace {

using namespace kestova;

constexpr int kMaxKeyGap = 25;
constexpr double kFpsTolerance = 0.10;

double TimeScale() {
  const char* text = std::getenv("KESTOVA_TIME_SCALE");
  const double scale = text != nullptr ? std::atof(text) : 1;
  return scale >= 1 ? scale : 1;
}
constexpr double kToneTolerance = 0.02;

// Decoder complaints at error level or worse, counted over the whole run.
int g_decode_errors = 0;

void CountErrors(void* avcl, int level, const char* fmt, va_list vl) {
  if (level <= AV_LOG_ERROR) {
    ++g_decode_errors;
    char line[512];
    int prefix = 1;
    av_log_format_line(avcl, level, fmt, vl, line, sizeof line, &prefix);
    std::fprintf(stderr, "decoder: %s", line);
  }
}

struct Options {
  std::string mkv, h264;
  int width = 0, height = 0;
  double fps = 0, min_fps = 0, tone = 0, min_sound = 5;
  bool no_audio = false;
};

bool Check(bool ok, const char* what) {
  if (!ok) std::printf("FAILED: %s\n", what);
  return ok;
}

ff::InputContextPtr Open(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  ff::InputContextPtr ctx(raw);
  if (avformat_find_stream_info(ctx.get(), nullptr) < 0) return nullptr;
  return ctx;
}

ff::CodecContextPtr OpenDecoder(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return nullptr;
  ff::CodecContextPtr dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), stream->codecpar) < 0) return nullptr;
  dec->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) return nullptr;
  return dec;
}

// Sends pkt (null: drain) and hands every frame that comes out to on_frame. False on a
// decoding error.
template <class F>
bool Decode(AVCodecContext* dec, const AVPacket* pkt, AVFrame* frame, F&& on_frame) {
  if (avcodec_send_packet(dec, pkt) < 0) return false;
  for (;;) {
    const int r = avcodec_receive_frame(dec, frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
      ++g_decode_errors;
    }
    on_frame(frame);
    av_frame_unref(frame);
  }
}

// Strongest frequency of the signal (Hann window, FFT, parabolic peak) and the share of the
// energy within 2 % of it.
void DominantTone(const std::vector<float>& samples, int rate, double& freq, double& share,
                  double& rms) {
  freq = share = rms = 0;
  size_t n = 1;
  while (n * 2 <= samples.size() && n < (size_t{1} << 16)) n *= 2;
  if (n < 4096) return;
  const size_t start = (samples.size() - n) / 2;  // the middle, away from start and end
  // The transform's SIMD code wants FFmpeg's own alignment.
  ff::AvBuffer<AVComplexFloat> in(
      static_cast<AVComplexFloat*>(av_malloc_array(n, sizeof(AVComplexFloat))));
  ff::AvBuffer<AVComplexFloat> out(
      static_cast<AVComplexFloat*>(av_malloc_array(n, sizeof(AVComplexFloat))));
  if (!in || !out) return;
  double sum_sq = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w =
        0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n));
    const float s = samples[start + i];
    sum_sq += static_cast<double>(s) * s;
    in.get()[i] = {static_cast<float>(s * w), 0.0f};
  }
  rms = std::sqrt(sum_sq / static_cast<double>(n));
  AVTXContext* tx = nullptr;
  av_tx_fn fn = nullptr;
  const float scale = 1.0f;
  if (av_tx_init(&tx, &fn, AV_TX_FLOAT_FFT, 0, static_cast<int>(n), &scale, 0) < 0) return;
  fn(tx, out.get(), in.get(), sizeof(AVComplexFloat));
  av_tx_uninit(&tx);

  std::vector<double> power(n / 2);
  double total = 0;
  size_t peak = 1;
  for (size_t k = 1; k < n / 2; ++k) {
    power[k] = static_cast<double>(out.get()[k].re) * out.get()[k].re +
               static_cast<double>(out.get()[k].im) * out.get()[k].im;
    total += power[k];
    if (power[k] > power[peak]) peak = k;
  }
  double offset = 0;
  if (peak > 1 && peak + 1 < n / 2) {
    const double a = std::log(power[peak - 1] + 1e-30), b = std::log(power[peak] + 1e-30),
                 c = std::log(power[peak + 1] + 1e-30);
    const double d = a - 2 * b + c;
    if (d != 0) offset = 0.5 * (a - c) / d;
  }
  const double bin = static_cast<double>(rate) / static_cast<double>(n);
  freq = (static_cast<double>(peak) + offset) * bin;
  double near = 0;
  for (size_t k = 1; k < n / 2; ++k) {
    if (std::abs(static_cast<double>(k) * bin - freq) <= freq * kToneTolerance) near += power[k];
  }
  share = total > 0 ? near / total : 0;
}

bool CheckRecording(const Options& o) {
  ff::InputContextPtr in = Open(o.mkv);
  if (!in) {
    std::printf("FAILED: cannot read %s\n", o.mkv.c_str());
    return false;
  }
  const int vi = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int ai = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  bool ok = Check(vi >= 0, "a video stream");
  ok = Check(ai >= 0 || o.no_audio, "an audio stream") && ok;
  if (!ok) return false;
  const AVStream* vs = in->streams[vi];
  const AVStream* as = ai >= 0 ? in->streams[ai] : nullptr;
  ff::CodecContextPtr vdec = OpenDecoder(vs);
  ff::CodecContextPtr adec = as != nullptr ? OpenDecoder(as) : nullptr;
  if (!vdec || (as != nullptr && !adec)) {
    std::printf("FAILED: no decoder for the recorded streams\n");
    return false;
  }

  ff::PacketPtr pkt = ff::MakePacket();
  ff::FramePtr frame = ff::MakeFrame();
  int pictures = 0, packets = 0, largest_gap = 0, last_key = -1;
  bool first_key = false, video_ok = true, audio_ok = true;
  int64_t first_pts = AV_NOPTS_VALUE, last_pts = AV_NOPTS_VALUE;
  int frame_width = 0, frame_height = 0;
  std::vector<float> left, right;
  int video_errors = 0;
  const auto on_picture = [&](const AVFrame* f) {
    ++pictures;
    frame_width = f->width;
    frame_height = f->height;
  };
  const auto on_sound = [&](const AVFrame* f) {
    if (f->format != AV_SAMPLE_FMT_FLTP || f->ch_layout.nb_channels < 2) return;
    const auto* l = reinterpret_cast<const float*>(f->extended_data[0]);
    const auto* r = reinterpret_cast<const float*>(f->extended_data[1]);
    left.insert(left.end(), l, l + f->nb_samples);
    right.insert(right.end(), r, r + f->nb_samples);
  };
  while (av_read_frame(in.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == vi) {
      if ((pkt->flags & AV_PKT_FLAG_KEY) != 0) {
        if (packets == 0) first_key = true;
        if (last_key >= 0) largest_gap = std::max(largest_gap, packets - last_key);
        last_key = packets;
      }
      if (first_pts == AV_NOPTS_VALUE) first_pts = pkt->pts;
      last_pts = pkt->pts;
      ++packets;
      const int before = g_decode_errors;
      video_ok = Decode(vdec.get(), pkt.get(), frame.get(), on_picture) && video_ok;
      video_errors += g_decode_errors - before;
    } else if (as != nullptr && pkt->stream_index == ai) {
      audio_ok = Decode(adec.get(), pkt.get(), frame.get(), on_sound) && audio_ok;
    }
    av_packet_unref(pkt.get());
  }
  {
    const int before = g_decode_errors;
    video_ok = Decode(vdec.get(), nullptr, frame.get(), on_picture) && video_ok;
    video_errors += g_decode_errors - before;
  }
  if (adec) audio_ok = Decode(adec.get(), nullptr, frame.get(), on_sound) && audio_ok;
  const int audio_errors = g_decode_errors - video_errors;

  const double seconds = first_pts != AV_NOPTS_VALUE && last_pts > first_pts
                             ? static_cast<double>(last_pts - first_pts) * av_q2d(vs->time_base)
                             : 0;
  const double fps = seconds > 0 ? (packets - 1) / seconds : 0;
  std::printf(
      "video: %s %dx%d, %d pictures decoded of %d, %d decode errors, %.2f fps over %.2f s, "
      "first picture %s, largest key-frame gap %d pictures\n",
      avcodec_get_name(vs->codecpar->codec_id), frame_width, frame_height, pictures, packets,
      video_errors, fps, seconds, first_key ? "a key frame" : "not a key frame", largest_gap);

  ok = Check(vs->codecpar->codec_id == AV_CODEC_ID_H264, "H.264 video");
  ok = Check(video_ok && video_errors == 0, "video decodes without error") && ok;
  ok = Check(pictures > 0 && pictures == packets, "every picture decodes") && ok;
  if (o.width > 0) {
    ok = Check(frame_width == o.width && frame_height == o.height, "picture size") && ok;
  }
  ok = Check(first_key, "the recording begins with a key frame") && ok;
  ok = Check(last_key >= 0 && largest_gap <= kMaxKeyGap && packets - last_key <= kMaxKeyGap,
             "key frames at most 25 pictures apart") &&
       ok;
  if (o.fps > 0) {
    const double below = std::min(0.5, kFpsTolerance * TimeScale());
    if (below > kFpsTolerance) {
      std::printf("frame rate: %.2f to %.2f fps allowed on this machine\n", o.fps * (1 - below),
                  o.fps * (1 + kFpsTolerance));
    }
    ok =
        Check(fps <= o.fps * (1 + kFpsTolerance) && fps >= o.fps * (1 - below), "frame rate") && ok;
  }
  if (o.min_fps > 0) ok = Check(fps >= o.min_fps, "the lowest frame rate") && ok;
  if (as == nullptr) {
    std::printf("audio: none\n");
    return ok;
  }

  double freq_l = 0, share_l = 0, rms_l = 0, freq_r = 0, share_r = 0, rms_r = 0;
  DominantTone(left, as->codecpar->sample_rate, freq_l, share_l, rms_l);
  DominantTone(right, as->codecpar->sample_rate, freq_r, share_r, rms_r);
  std::printf(
      "audio: %s %d Hz, %d channels, %.2f s decoded, %d decode errors, tone %.1f Hz / %.1f Hz "
      "(left/right), %.0f%% / %.0f%% of the energy, level %.1f dBFS\n",
      avcodec_get_name(as->codecpar->codec_id), as->codecpar->sample_rate,
      as->codecpar->ch_layout.nb_channels,
      static_cast<double>(left.size()) / std::max(1, as->codecpar->sample_rate), audio_errors,
      freq_l, freq_r, share_l * 100, share_r * 100, 20 * std::log10(std::max(rms_l, 1e-9)));

  ok = Check(as->codecpar->codec_id == AV_CODEC_ID_AAC, "AAC audio") && ok;
  ok = Check(as->codecpar->sample_rate == 48000, "48 kHz audio") && ok;
  ok = Check(as->codecpar->ch_layout.nb_channels == 2, "stereo audio") && ok;
  ok = Check(audio_ok && audio_errors == 0, "audio decodes without error") && ok;
  ok = Check(static_cast<double>(left.size()) >= 48000 * o.min_sound,
             "enough sound (--min-sound)") &&
       ok;
  if (o.tone > 0) {
    const auto tone_ok = [&](double f, double share, double rms) {
      return std::abs(f - o.tone) <= o.tone * kToneTolerance && share >= 0.9 && rms >= 0.01;
    };
    ok = Check(tone_ok(freq_l, share_l, rms_l) && tone_ok(freq_r, share_r, rms_r),
               "the sound is the tone") &&
         ok;
  }
  return ok;
}

bool CheckWireStart(const std::string& path) {
  ff::InputContextPtr in = Open(path);
  if (!in) {
    std::printf("FAILED: cannot read %s\n", path.c_str());
    return false;
  }
  ff::PacketPtr pkt = ff::MakePacket();
  int packets = 0, keys = 0;
  bool first_key = false;
  while (av_read_frame(in.get(), pkt.get()) >= 0) {
    const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    if (packets == 0) first_key = key;
    keys += key ? 1 : 0;
    ++packets;
    av_packet_unref(pkt.get());
  }
  std::printf("wire: %d pictures, %d key frames, first picture %s\n", packets, keys,
              first_key ? "a key frame" : "not a key frame");
  return Check(packets > 0 && first_key, "the stream begins with a key frame");
}

bool Number(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0' && out > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "kestova-check-recording: %s wants a value\n", a.c_str());
      return 2;
    }
    const char* v = argv[++i];
    double n = 0;
    if (a == "--mkv") {
      o.mkv = v;
    } else if (a == "--h264") {
      o.h264 = v;
    } else if ((a == "--width" || a == "--height" || a == "--fps" || a == "--min-fps" ||
                a == "--tone" || a == "--no-audio" || a == "--min-sound") &&
               Number(v, n)) {
      if (a == "--width") o.width = static_cast<int>(n);
      if (a == "--height") o.height = static_cast<int>(n);
      if (a == "--fps") o.fps = n;
      if (a == "--min-fps") o.min_fps = n;
      if (a == "--no-audio") o.no_audio = true;
      if (a == "--tone") o.tone = n;
      if (a == "--min-sound") o.min_sound = n;
    } else {
      std::fprintf(stderr, "kestova-check-recording: bad option %s %s\n", a.c_str(), v);
      return 2;
    }
  }
  if (o.mkv.empty() && o.h264.empty()) {
    std::fprintf(stderr,
                 "usage: kestova-check-recording [--mkv FILE] [--h264 FILE] "
                 "[--width W --height H] [--fps F] [--min-fps F] [--tone HZ] [--no-audio 1] "
                 "[--min-sound S]\n");
    return 2;
  }
  av_log_set_callback(CountErrors);
  bool ok = true;
  if (!o.h264.empty()) ok = CheckWireStart(o.h264) && ok;
  if (!o.mkv.empty()) ok = CheckRecording(o) && ok;
  return ok ? 0 : 1;
}
