// libx264's own floor: the program's encoder settings fed one still picture again and again,
// at the output rate, with nothing else around it (no capture, no conversion, no sending).
// Prints one JSON line.
//
//   bench-x264-floor PICTURE.yuv WIDTH HEIGHT RATE THREADS PICTURES
//
// PICTURE.yuv is one raw YUV 4:2:0 picture of WIDTHxHEIGHT (the benchmark grabs it from the
// still scene).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/cpu_time.h"
#include "media/video_encoder.h"

namespace {

using kestova::bench::CpuSeconds;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s PICTURE.yuv WIDTH HEIGHT RATE THREADS PICTURES\n", argv[0]);
    return 2;
  }
  namespace ff = kestova::ff;
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), rate = std::atoi(argv[4]);
  const int threads = std::atoi(argv[5]), pictures = std::atoi(argv[6]);
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<char> raw(static_cast<size_t>(w) * static_cast<size_t>(h) * 3 / 2);
  if (!in.read(raw.data(), static_cast<std::streamsize>(raw.size()))) {
    std::fprintf(stderr, "bench-x264-floor: %s holds no %dx%d picture\n", argv[1], w, h);
    return 1;
  }
  ff::FramePtr frame = ff::MakeYuvFrame(w, h);
  if (!frame) return 1;
  const char* src = raw.data();
  for (int plane = 0; plane < 3; ++plane) {
    const int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
    for (int y = 0; y < ph; ++y, src += pw) {
      std::copy(src, src + pw, frame->data[plane] + y * frame->linesize[plane]);
    }
  }
  kestova::H264Settings settings;
  settings.width = w;
  settings.height = h;
  settings.frame_rate = rate;
  settings.bit_rate = h >= 1080 ? 3145728 : 2097152;
  settings.threads = threads;
  ff::CodecContextPtr enc;
  if (kestova::OpenH264Encoder(settings, enc) != 0) {
    std::fprintf(stderr, "bench-x264-floor: the encoder would not open\n");
    return 1;
  }
  ff::PacketPtr pkt = ff::MakePacket();
  int64_t bytes = 0;
  const double cpu0 = CpuSeconds();
  const auto step = std::chrono::microseconds(1000000 / rate);
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < pictures; ++i) {
    std::this_thread::sleep_until(next);
    next += step;
    if (av_frame_make_writable(frame.get()) < 0) return 1;
    frame->pts = i;
    if (avcodec_send_frame(enc.get(), frame.get()) < 0) return 1;
    while (avcodec_receive_packet(enc.get(), pkt.get()) == 0) {
      bytes += pkt->size;
      av_packet_unref(pkt.get());
    }
  }
  const double cpu = CpuSeconds() - cpu0;
  std::printf(
      "{\"threads\":%d,\"pictures\":%d,\"cpu_s\":%.3f,\"cpu_ms_per_picture\":%.2f,"
      "\"video_kbit_s\":%.1f}\n",
      threads, pictures, cpu, 1000 * cpu / pictures,
      static_cast<double>(bytes) * 8 / 1000 / (static_cast<double>(pictures) / rate));
  return 0;
}
