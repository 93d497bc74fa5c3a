// Video pipeline benchmark: runs the screen capture and its encoder on the current X
// display for a while, or the ffmpeg command line doing the same job, and prints one
// line of figures. bench/video.sh runs it on a private Xvfb with a moving scene.
//
//   kestova-video-bench kestova|pieces|ffmpeg WIDTHxHEIGHT SECONDS [THREADS [CAPTURE_RATE]]
//
// THREADS caps the H.264 encoder's threads; without it (or 0) the program's default is used,
// -1 leaves libx264's own count.
// "pieces" is the program's road put together here from its parts, as a yardstick: x11grab,
// the captured packet read in place by PictureConverter, libx264 with the program's
// settings; a capture thread that keeps pictures by output slot (1/25 s) and hands the
// newest to an encoder thread without waiting for it. CAPTURE_RATE sets x11grab's
// "framerate" (pieces and ffmpeg; 0 or none: the device's 30000/1001).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/capture_devices.h"
#include "media/device_screen.h"
#include "media/picture_converter.h"
#include "media/screen_capture.h"
#include "platform/thread.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using namespace kestova;
using Clock = std::chrono::steady_clock;

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int RunKestova(int w, int h, int bitrate, int seconds, int threads) {
  ScreenCaptureOptions options;
  if (threads != 0) options.encoder_threads = threads < 0 ? 0 : threads;
  SendQueue queue{SendQueue::Overflow::kVideo};
  ScreenCapture cap(std::make_unique<DeviceScreenBackend>(), queue, options);
  if (const int code = cap.SetUp(30, w, h, bitrate); code != 0) {
    std::fprintf(stderr, "initialize failed: %d\n", code);
    return 1;
  }
  cap.Start();
  cap.SetOutputRate(25);
  uint64_t packets = 0, bytes = 0;
  auto drain = [&] {
    for (;;) {
      MediaBlock b;
      const int32_t n = queue.TakePacket(b);
      if (n <= 0) return;
      ++packets;
      bytes += static_cast<uint64_t>(n);
    }
  };
  const auto t0 = Clock::now();
  cap.SetPaused(false);
  while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
    drain();
    SleepMs(5);  // as often as the console link takes packets
  }
  cap.SetPaused(true);
  const VideoEncoderWorker* worker = cap.EncoderWorker();
  while (worker->EncodedPictures() + worker->DroppedPictures() + worker->ReplacedPictures() <
         cap.PicturesHandedOver()) {
    SleepMs(1);
  }
  drain();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const auto p50 = worker->Latency().Percentile(0.5);
  const auto p99 = worker->Latency().Percentile(0.99);
  const uint32_t read = cap.PicturesRead();
  const uint64_t worker_replaced = worker->ReplacedPictures();
  cap.Stop();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf(
      "kestova %dx%d threads=%s pictures=%llu read=%u wall_s=%.2f cpu_s=%.2f "
      "cpu_ms_per_picture=%.2f latency_p50_ms=%.1f latency_p99_ms=%.1f peak_rss_mb=%.0f "
      "kbit_s=%.0f replaced=%llu\n",
      w, h, threads > 0 ? std::to_string(threads).c_str() : (threads < 0 ? "auto" : "default"),
      static_cast<unsigned long long>(packets), read, wall, CpuSeconds(u),
      packets ? 1000 * CpuSeconds(u) / static_cast<double>(packets) : 0.0,
      static_cast<double>(p50.count()) / 1000, static_cast<double>(p99.count()) / 1000,
      static_cast<double>(u.ru_maxrss) / 1024, static_cast<double>(bytes) * 8 / wall / 1000,
      static_cast<unsigned long long>(worker_replaced));
  return 0;
}

double PercentileMs(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Newest captured picture waiting for the encoder; an older one still waiting is dropped.
class Mailbox {
 public:
  // Capture thread. Returns true when it replaced a picture the encoder had not taken.
  bool Put(ff::PacketPtr pkt, Clock::time_point at) {
    std::lock_guard lock(mu_);
    const bool replaced = pkt_ != nullptr;
    pkt_ = std::move(pkt);
    at_ = at;
    cv_.notify_one();
    return replaced;
  }
  // Encoder thread; null once closed and empty.
  ff::PacketPtr Take(Clock::time_point& at) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return pkt_ != nullptr || closed_; });
    at = at_;
    return std::move(pkt_);
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  ff::PacketPtr pkt_;  // guarded by mu_
  Clock::time_point at_;
  bool closed_ = false;
};

int RunPieces(int w, int h, int bitrate, int seconds, int threads, int capture_rate) {
  if (std::string error; !RegisterCaptureDevices(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const CaptureInput input = ScreenCaptureInput();
  AVDictionary* opts = nullptr;
  if (capture_rate > 0) av_dict_set(&opts, "framerate", std::to_string(capture_rate).c_str(), 0);
  AVFormatContext* raw = nullptr;
  const int r = avformat_open_input(&raw, input.url.c_str(),
                                    av_find_input_format(input.format.c_str()), &opts);
  av_dict_free(&opts);
  if (r != 0) {
    std::fprintf(stderr, "cannot open %s %s\n", input.format.c_str(), input.url.c_str());
    return 1;
  }
  ff::InputContextPtr in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return 1;
  const AVCodecParameters par = *in->streams[0]->codecpar;
  H264Settings settings;
  settings.width = w;
  settings.height = h;
  settings.frame_rate = 25;
  settings.bit_rate = bitrate;
  if (threads != 0) settings.threads = threads < 0 ? 0 : threads;
  ff::CodecContextPtr enc;
  if (OpenH264Encoder(settings, enc) != 0) return 1;

  Mailbox box;
  std::atomic<bool> stop{false};
  uint64_t read = 0, replaced = 0, kept = 0;
  std::thread capture([&] {
    const auto slot = std::chrono::microseconds(40000);
    auto next = Clock::now();
    while (!stop.load()) {
      ff::PacketPtr pkt = ff::MakePacket();
      if (av_read_frame(in.get(), pkt.get()) < 0) continue;
      const auto now = Clock::now();
      ++read;
      if (now < next - std::chrono::milliseconds(5)) continue;  // before its output slot
      next = std::max(next + slot, now - slot);                 // never a burst to catch up
      ++kept;
      if (box.Put(std::move(pkt), now)) ++replaced;
    }
    box.Close();
  });
  uint64_t packets = 0, bytes = 0;
  std::vector<double> latency;
  std::thread encoder([&] {
    PictureConverter conv;
    ff::FramePtr yuv = ff::MakeYuvFrame(w, h);
    if (!yuv) std::exit(1);
    ff::PacketPtr out = ff::MakePacket();
    int64_t pts = 0;
    for (;;) {
      Clock::time_point at;
      ff::PacketPtr pkt = box.Take(at);
      if (!pkt) return;
      const auto pic = PictureFromRawPacket(*pkt, par);
      if (!pic || av_frame_make_writable(yuv.get()) < 0 || !conv.Convert(*pic, *yuv)) continue;
      yuv->pts = pts++;
      if (avcodec_send_frame(enc.get(), yuv.get()) < 0) continue;
      while (avcodec_receive_packet(enc.get(), out.get()) == 0) {
        ++packets;
        bytes += static_cast<uint64_t>(out->size) + kMediaHeaderSize;
        latency.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at).count());
        av_packet_unref(out.get());
      }
    }
  });
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop.store(true);
  capture.join();
  encoder.join();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf(
      "pieces  %dx%d threads=%s capture_rate=%s pictures=%llu read=%llu kept=%llu replaced=%llu "
      "wall_s=%.2f "
      "cpu_s=%.2f cpu_ms_per_picture=%.2f latency_p50_ms=%.1f latency_p99_ms=%.1f "
      "peak_rss_mb=%.0f kbit_s=%.0f\n",
      w, h, threads > 0 ? std::to_string(threads).c_str() : (threads < 0 ? "auto" : "default"),
      capture_rate > 0 ? std::to_string(capture_rate).c_str() : "device",
      static_cast<unsigned long long>(packets), static_cast<unsigned long long>(read),
      static_cast<unsigned long long>(kept), static_cast<unsigned long long>(replaced), wall,
      CpuSeconds(u), packets ? 1000 * CpuSeconds(u) / static_cast<double>(packets) : 0.0,
      PercentileMs(latency, 0.5), PercentileMs(latency, 0.99),
      static_cast<double>(u.ru_maxrss) / 1024, static_cast<double>(bytes) * 8 / wall / 1000);
  return 0;
}

int RunFfmpeg(int w, int h, int bitrate, int seconds, int threads, int capture_rate) {
  const char* display = std::getenv("DISPLAY");
  const std::string progress = "/tmp/kestova-video-bench-" + std::to_string(getpid());
  // Same job: 30 pictures/s from the screen, 25 kept (dropped before scaling, as the
  // pacing does), bicubic scale to YUV 4:2:0, libx264 with the program's settings.
  std::vector<std::string> args = {"ffmpeg",
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-nostdin",
                                   "-f",
                                   "x11grab",
                                   "-framerate",
                                   capture_rate > 0 ? std::to_string(capture_rate) : "ntsc",
                                   "-i",
                                   display ? display : ":0",
                                   "-t",
                                   std::to_string(seconds),
                                   "-vf",
                                   "fps=25,scale=" + std::to_string(w) + ":" + std::to_string(h) +
                                       ":flags=bicubic,format=yuv420p",
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "superfast",
                                   "-tune",
                                   "zerolatency",
                                   "-profile:v",
                                   "high",
                                   "-b:v",
                                   std::to_string(bitrate),
                                   "-g",
                                   "25",
                                   "-qmin",
                                   "10",
                                   "-qmax",
                                   "51"};
  if (threads > 0) {
    args.push_back("-threads");
    args.push_back(std::to_string(threads));
  }
  for (const char* a : {"-progress", progress.c_str(), "-f", "h264", "-y", "/dev/null"}) {
    args.emplace_back(a);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp("ffmpeg", argv.data());
    _exit(127);
  }
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  long long frames = 0;
  std::ifstream in(progress);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("frame=", 0) == 0) frames = std::atoll(line.c_str() + 6);
  }
  std::remove(progress.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 1;
  }
  std::printf(
      "ffmpeg  %dx%d threads=%s pictures=%lld wall_s=%.2f cpu_s=%.2f cpu_ms_per_picture=%.2f "
      "peak_rss_mb=%.0f\n",
      w, h, threads > 0 ? std::to_string(threads).c_str() : "default", frames, wall, CpuSeconds(u),
      frames ? 1000 * CpuSeconds(u) / static_cast<double>(frames) : 0.0,
      static_cast<double>(u.ru_maxrss) / 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int w = 0, h = 0;
  if (argc < 4 || std::sscanf(argv[2], "%dx%d", &w, &h) != 2) {
    std::fprintf(stderr,
                 "usage: %s kestova|pieces|ffmpeg WIDTHxHEIGHT SECONDS [THREADS [CAPTURE_RATE]]\n",
                 argv[0]);
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  const int seconds = std::atoi(argv[3]);
  const int threads = argc > 4 ? std::atoi(argv[4]) : 0;
  const int capture_rate = argc > 5 ? std::atoi(argv[5]) : 0;
  const int bitrate = h >= 1080 ? 3145728 : 2097152;
  const std::string mode = argv[1];
  if (mode == "kestova") return RunKestova(w, h, bitrate, seconds, threads);
  if (mode == "pieces") return RunPieces(w, h, bitrate, seconds, threads, capture_rate);
  if (mode == "ffmpeg") return RunFfmpeg(w, h, bitrate, seconds, threads, capture_rate);
  std::fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}
