// Conversion benchmark: one captured BGR0 picture to the encoder's YUV 4:2:0, by
// libswscale (bicubic, stretched: the worker's path today) and by PictureConverter
// (libyuv, scaling in YUV or in RGB), in interleaved rounds on this thread, so that load
// from elsewhere falls on all of them alike. Also the raw-video "decode" of a captured
// packet, which the converter makes unnecessary. Prints thread CPU ms per picture
// (median of the rounds) and the ratios to libswscale.
//
//   kestova-convert-bench [ROUNDS] [PICTURES_PER_ROUND]   (default 7, 40)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "media/ffmpeg_ptr.h"
#include "media/picture_converter.h"

namespace {

using namespace kestova;

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A screen-like picture (flat areas, gradients, sharp edges); its content hardly changes the
// cost of either path.
std::vector<uint8_t> Picture(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      const bool text = y > h / 2 && x % 13 < 2 && y % 17 < 11;
      p[0] = static_cast<uint8_t>(text ? 20 : x * 255 / w);
      p[1] = static_cast<uint8_t>(text ? 20 : y * 255 / h);
      p[2] = static_cast<uint8_t>(text ? 20 : (x + y) & 255);
      p[3] = 0;
    }
  }
  return px;
}

ff::FramePtr YuvFrame(int w, int h) {
  ff::FramePtr f = ff::MakeYuvFrame(w, h);
  if (!f) std::exit(1);
  return f;
}

struct Way {
  std::string name;
  std::function<void()> convert;
  std::vector<double> ms;  // per picture, one entry per round
};

void RunCase(int sw, int sh, int ow, int oh, int rounds, int pictures) {
  const std::vector<uint8_t> px = Picture(sw, sh);
  const SourcePicture in = PackedPicture(px.data(), sw * 4, sw, sh, AV_PIX_FMT_BGR0);
  ff::FramePtr out = YuvFrame(ow, oh);
  ff::SwsPtr sws(sws_getContext(sw, sh, AV_PIX_FMT_BGR0, ow, oh, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                nullptr, nullptr, nullptr));
  PictureConverter yuv(PictureConverter::Scaling::kYuv);
  PictureConverter rgb(PictureConverter::Scaling::kRgb);
  std::vector<Way> ways;
  ways.push_back(
      {"libswscale bicubic",
       [&] { sws_scale(sws.get(), in.data, in.stride, 0, sh, out->data, out->linesize); },
       {}});
  ways.push_back({"libyuv, scale in YUV", [&] { yuv.Convert(in, *out); }, {}});
  ways.push_back({"libyuv, scale in RGB", [&] { rgb.Convert(in, *out); }, {}});
  for (auto& w : ways) w.convert();  // warm: scratch, tables, caches
  for (int r = 0; r < rounds; ++r) {
    for (auto& w : ways) {
      const double t0 = ThreadCpuMs();
      for (int i = 0; i < pictures; ++i) w.convert();
      w.ms.push_back((ThreadCpuMs() - t0) / pictures);
    }
  }
  const double base = Median(ways[0].ms);
  for (const auto& w : ways) {
    const auto [lo, hi] = std::minmax_element(w.ms.begin(), w.ms.end());
    std::printf("| %dx%d -> %dx%d | %-22s | %6.2f | %5.2f–%5.2f | %5.2f |\n", sw, sh, ow, oh,
                w.name.c_str(), Median(w.ms), *lo, *hi, Median(w.ms) / base);
  }
}

// The worker today sends each captured packet through the rawvideo decoder before scaling.
void RunRawDecode(int rounds, int pictures) {
  const int w = 1920, h = 1080;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_RAWVIDEO);
  ff::CodecContextPtr ctx(avcodec_alloc_context3(codec));
  ctx->width = w;
  ctx->height = h;
  ctx->pix_fmt = AV_PIX_FMT_BGR0;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) std::exit(1);
  ff::PacketPtr src = ff::MakePacket();
  if (av_new_packet(src.get(), w * h * 4) < 0) std::exit(1);
  std::memset(src->data, 90, static_cast<size_t>(src->size));
  ff::FramePtr frame = ff::MakeFrame();
  ff::PacketPtr pkt = ff::MakePacket();
  bool copied = false;
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    const double t0 = ThreadCpuMs();
    for (int i = 0; i < pictures; ++i) {
      av_packet_ref(pkt.get(), src.get());
      avcodec_send_packet(ctx.get(), pkt.get());
      av_packet_unref(pkt.get());
      if (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
        copied = copied || frame->data[0] != src->data;
        av_frame_unref(frame.get());
      }
    }
    ms.push_back((ThreadCpuMs() - t0) / pictures);
  }
  std::printf("| 1920x1080 BGR0 | rawvideo decode of a refcounted packet | %6.3f | %s |\n",
              Median(ms), copied ? "copies the picture" : "references the packet, no copy");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const int pictures = argc > 2 ? std::atoi(argv[2]) : 40;
  std::printf("| case | way | CPU ms/picture (median) | range of rounds | ratio |\n");
  std::printf("|---|---|---|---|---|\n");
  RunCase(1920, 1080, 1920, 1080, rounds, pictures);
  RunCase(1920, 1080, 1280, 720, rounds, pictures);
  RunCase(1280, 1024, 1920, 1080, rounds, pictures);
  RunCase(2560, 1440, 1920, 1080, rounds, pictures);
  std::printf("\n| picture | step | CPU ms/picture | what it does |\n|---|---|---|---|\n");
  RunRawDecode(rounds, pictures);
  return 0;
}
