// Does the black pad of a letterboxed picture cost anything at the H.264 encoder? Encodes
// the same 1280x1024 content (a slide with lines of text and a playing video inset) into
// the 1920x1080 output twice, with the program's encoder settings: fitted with black bars
// left and right, and stretched to the full picture. Prints, per way and round, the CPU
// time per picture of the encoder and of the scaler, the bit rate and the mean quantiser.
//
//   kestova-letterbox-bench [PICTURES] [ROUNDS] [ALIGN]
//
// Defaults: 300 pictures, 2 rounds; the left bar's width rounded down to a multiple of
// ALIGN pixels (default 2, the least that 4:2:0 allows).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "media/ffmpeg_ptr.h"
#include "media/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
}

namespace {

using namespace kestova;

constexpr int kSrcW = 1280, kSrcH = 1024;
constexpr int kOutW = 1920, kOutH = 1080;
constexpr int kRate = 25;
constexpr int kBitRate = 3145728;

double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
          static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

// Picture n of the source: a light slide with dark text lines, a box moving across it and
// a noisy video inset whose content changes every picture. Deterministic.
void DrawSource(AVFrame* f, int n) {
  std::mt19937 rng(static_cast<unsigned>(n));
  for (int y = 0; y < kSrcH; ++y) {
    uint8_t* row = f->data[0] + y * f->linesize[0];
    const bool text_line = (y / 12) % 3 != 0 && y > 80 && y < 560;
    for (int x = 0; x < kSrcW; ++x) {
      uint8_t v = static_cast<uint8_t>(200 + (x + y) / 64);
      if (text_line && x > 60 && x < 1100 && ((x / 7 + y / 12 * 13) % 5 != 0) && (x % 7 < 5))
        v = 40;
      row[x] = v;
    }
  }
  // The video inset: 640x360 at 560,600, a moving gradient plus noise.
  for (int y = 600; y < 960; ++y) {
    uint8_t* row = f->data[0] + y * f->linesize[0];
    for (int x = 560; x < 1200; ++x) {
      row[x] = static_cast<uint8_t>(((x + 3 * n) ^ (y - 2 * n)) & 0xFF) / 2 +
               static_cast<uint8_t>(rng() & 0x3F);
    }
  }
  // A box moving across the slide, as a pointer or an animation would.
  const int bx = (n * 8) % (kSrcW - 100);
  for (int y = 20; y < 70; ++y) std::memset(f->data[0] + y * f->linesize[0] + bx, 90, 100);
  for (int p = 1; p <= 2; ++p) {
    for (int y = 0; y < kSrcH / 2; ++y) {
      uint8_t* row = f->data[p] + y * f->linesize[p];
      for (int x = 0; x < kSrcW / 2; ++x) {
        const bool inset = y >= 300 && y < 480 && x >= 280 && x < 600;
        row[x] = static_cast<uint8_t>(inset ? 128 + ((x + y + n) % 40) - 20 : (p == 1 ? 140 : 118));
      }
    }
  }
}

struct Result {
  double encode_ms = 0, scale_ms = 0, bytes = 0, qp = 0;
  int pictures = 0;
};

ff::FramePtr YuvFrame(int w, int h) {
  ff::FramePtr f = ff::MakeYuvFrame(w, h);
  if (!f) {
    std::fprintf(stderr, "out of memory\n");
    std::exit(1);
  }
  return f;
}

Result Run(bool letterbox, int pictures, int align) {
  Result r;
  ff::CodecContextPtr enc;
  H264Settings s;
  s.width = kOutW;
  s.height = kOutH;
  s.frame_rate = kRate;
  s.bit_rate = kBitRate;
  if (OpenH264Encoder(s, enc) != 0) {
    std::fprintf(stderr, "cannot open the H.264 encoder\n");
    std::exit(1);
  }
  ff::FramePtr src = YuvFrame(kSrcW, kSrcH);
  ff::FramePtr out = YuvFrame(kOutW, kOutH);

  // Fit: the whole source at its own aspect, centred, on an even column for the chroma.
  const int fit_w = letterbox ? (kSrcW * kOutH / kSrcH) & ~1 : kOutW;
  const int fit_x = letterbox ? (kOutW - fit_w) / 2 / align * align : 0;
  ff::SwsPtr sws(sws_getContext(kSrcW, kSrcH, AV_PIX_FMT_YUV420P, fit_w, kOutH, AV_PIX_FMT_YUV420P,
                                SWS_BICUBIC, nullptr, nullptr, nullptr));
  std::memset(out->data[0], 16, static_cast<size_t>(out->linesize[0]) * kOutH);
  std::memset(out->data[1], 128, static_cast<size_t>(out->linesize[1]) * kOutH / 2);
  std::memset(out->data[2], 128, static_cast<size_t>(out->linesize[2]) * kOutH / 2);
  uint8_t* dst[4] = {out->data[0] + fit_x, out->data[1] + fit_x / 2, out->data[2] + fit_x / 2,
                     nullptr};

  ff::PacketPtr pkt = ff::MakePacket();
  auto drain = [&] {
    while (avcodec_receive_packet(enc.get(), pkt.get()) == 0) {
      r.bytes += pkt->size;
      size_t size = 0;
      if (const uint8_t* q = av_packet_get_side_data(pkt.get(), AV_PKT_DATA_QUALITY_STATS, &size);
          q != nullptr && size >= 4) {
        r.qp += static_cast<double>(AV_RL32(q)) / FF_QP2LAMBDA;
      }
      ++r.pictures;
      av_packet_unref(pkt.get());
    }
  };
  for (int n = 0; n < pictures; ++n) {
    DrawSource(src.get(), n);
    const double t0 = ProcessCpuMs();
    sws_scale(sws.get(), src->data, src->linesize, 0, kSrcH, dst, out->linesize);
    const double t1 = ProcessCpuMs();
    out->pts = n;
    avcodec_send_frame(enc.get(), out.get());
    drain();
    const double t2 = ProcessCpuMs();
    r.scale_ms += t1 - t0;
    r.encode_ms += t2 - t1;
  }
  const double t1 = ProcessCpuMs();
  avcodec_send_frame(enc.get(), nullptr);
  drain();
  r.encode_ms += ProcessCpuMs() - t1;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int pictures = argc > 1 ? std::atoi(argv[1]) : 300;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  const int align = argc > 3 && std::atoi(argv[3]) >= 2 ? std::atoi(argv[3]) & ~1 : 2;
  av_log_set_level(AV_LOG_WARNING);  // libx264's own summary per run is noise here
  std::printf("%-10s %5s %10s %10s %10s %8s\n", "way", "round", "enc ms/pic", "scale ms/pic",
              "kbit/s", "mean QP");
  for (int round = 1; round <= rounds; ++round) {
    for (const bool letterbox : {true, false}) {
      const Result r = Run(letterbox, pictures, align);
      const int n = r.pictures > 0 ? r.pictures : 1;
      std::printf("%-10s %5d %10.2f %12.2f %10.0f %8.2f\n", letterbox ? "letterbox" : "stretch",
                  round, r.encode_ms / pictures, r.scale_ms / pictures,
                  r.bytes * 8 / (static_cast<double>(n) / kRate) / 1000, r.qp / n);
    }
  }
  return 0;
}
