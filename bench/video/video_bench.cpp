// Video pipeline benchmark: runs the screen capture and its encoder on the current X
// display for a while, or the ffmpeg command line doing the same job, and prints one
// line of figures. bench/video.sh runs it on a private Xvfb with a moving scene.
//
//   kestova-video-bench kestova|ffmpeg WIDTHxHEIGHT SECONDS [THREADS]
//
// THREADS caps the H.264 encoder's threads; without it FFmpeg's default is used.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "media/screen_capture.h"
#include "platform/thread.h"

namespace {

using namespace kestova;
using Clock = std::chrono::steady_clock;

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int RunKestova(int w, int h, int bitrate, int seconds, int threads) {
  ScreenCaptureOptions options;
  options.encoder_threads = threads;
  ScreenCapture cap(options);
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
      const int32_t n = cap.TakePacket(b);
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
  while (worker->EncodedPictures() + worker->DroppedPictures() < cap.PicturesHandedOver()) {
    SleepMs(1);
  }
  drain();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const auto p50 = worker->Latency().Percentile(0.5);
  const auto p99 = worker->Latency().Percentile(0.99);
  const uint32_t read = cap.PicturesRead();
  cap.Stop();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf(
      "kestova %dx%d threads=%s pictures=%llu read=%u wall_s=%.2f cpu_s=%.2f "
      "cpu_ms_per_picture=%.2f latency_p50_ms=%.1f latency_p99_ms=%.1f peak_rss_mb=%.0f "
      "kbit_s=%.0f\n",
      w, h, threads > 0 ? std::to_string(threads).c_str() : "default",
      static_cast<unsigned long long>(packets), read, wall, CpuSeconds(u),
      packets ? 1000 * CpuSeconds(u) / static_cast<double>(packets) : 0.0,
      static_cast<double>(p50.count()) / 1000, static_cast<double>(p99.count()) / 1000,
      static_cast<double>(u.ru_maxrss) / 1024, static_cast<double>(bytes) * 8 / wall / 1000);
  return 0;
}

int RunFfmpeg(int w, int h, int bitrate, int seconds, int threads) {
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
    std::fprintf(stderr, "usage: %s kestova|ffmpeg WIDTHxHEIGHT SECONDS [THREADS]\n", argv[0]);
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  const int seconds = std::atoi(argv[3]);
  const int threads = argc > 4 ? std::atoi(argv[4]) : 0;
  const int bitrate = h >= 1080 ? 3145728 : 2097152;
  const std::string mode = argv[1];
  if (mode == "kestova") return RunKestova(w, h, bitrate, seconds, threads);
  if (mode == "ffmpeg") return RunFfmpeg(w, h, bitrate, seconds, threads);
  std::fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}
