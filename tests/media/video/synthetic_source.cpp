#include "tests/media/video/synthetic_source.h"

#include <cmath>
#include <new>
#include <random>
#include <stdexcept>

#include "media/pacing.h"

namespace kestova::testing {

ff::PacketPtr SyntheticPicture(int width, int height, int index, bool noise) {
  ff::PacketPtr pkt = ff::MakePacket();
  if (av_new_packet(pkt.get(), width * height * 4) < 0) throw std::runtime_error("no memory");
  uint8_t* p = pkt->data;
  std::minstd_rand rng(static_cast<unsigned>(index) + 1);
  const int bx = (index * 16) % (width > 64 ? width - 64 : 1);
  const int by = (index * 9) % (height > 64 ? height - 64 : 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, p += 4) {
      if (noise) {
        const auto v = rng();
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
      } else {
        const bool box = x >= bx && x < bx + 64 && y >= by && y < by + 64;
        p[0] = static_cast<uint8_t>(box ? 255 : x + index);
        p[1] = static_cast<uint8_t>(box ? 40 : y);
        p[2] = static_cast<uint8_t>(box ? 40 : (x + y) / 4);
      }
      p[3] = 0;
    }
  }
  pkt->flags |= AV_PKT_FLAG_KEY;
  return pkt;
}

ff::FramePtr YuvFrame(int width, int height) {
  ff::FramePtr f = ff::MakeYuvFrame(width, height);
  if (!f) throw std::runtime_error("no memory");
  return f;
}

double PlanePsnr(const AVFrame& a, PictureRect ra, const AVFrame& b, PictureRect rb, int p) {
  const int s = p == 0 ? 1 : 2;
  double sum = 0;
  const int w = ra.width / s, h = ra.height / s;
  for (int y = 0; y < h; ++y) {
    const uint8_t* la = a.data[p] + static_cast<ptrdiff_t>(ra.y / s + y) * a.linesize[p] + ra.x / s;
    const uint8_t* lb = b.data[p] + static_cast<ptrdiff_t>(rb.y / s + y) * b.linesize[p] + rb.x / s;
    for (int x = 0; x < w; ++x) {
      const double d = la[x] - lb[x];
      sum += d * d;
    }
  }
  const double mse = sum / (static_cast<double>(w) * h);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::shared_ptr<AVCodecParameters> RawStream(int format, int width, int height) {
  std::shared_ptr<AVCodecParameters> stream(
      avcodec_parameters_alloc(), [](AVCodecParameters* par) { avcodec_parameters_free(&par); });
  if (!stream) throw std::bad_alloc();
  stream->codec_type = AVMEDIA_TYPE_VIDEO;
  stream->codec_id = AV_CODEC_ID_RAWVIDEO;
  stream->format = format;
  stream->width = width;
  stream->height = height;
  return stream;
}

WorkerRig::WorkerRig(int capture_w, int capture_h, int out_w, int out_h, int32_t frame_rate)
    : worker(std::make_unique<VideoEncoderWorker>(packets)) {
  const std::shared_ptr<AVCodecParameters> par = RawStream(AV_PIX_FMT_BGR0, capture_w, capture_h);
  H264Settings s;
  s.width = out_w;
  s.height = out_h;
  s.frame_rate = ClampEncoderFrameRate(frame_rate);
  s.bit_rate = out_h >= 1080 ? 3145728 : 2097152;
  const int r = worker->Open(*par, s);
  if (r != 0) throw std::runtime_error("set-up");
  encoder = worker->Encoder();
}

WorkerRig::~WorkerRig() {
  worker.reset();
}

}  // namespace kestova::testing
