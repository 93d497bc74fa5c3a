#include "media/screen_capture.h"

#include <chrono>
#include <cstdio>

#include "media/ff_input.h"
#include "media/pacing.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
}

namespace kestova {
namespace {

// The rate the device captures at when nothing is asked of it ("framerate" option of
// x11grab and gdigrab); the build-in default when the device has no such option.
AVRational NominalRate(AVFormatContext* fmt) {
  uint8_t* text = nullptr;
  AVRational rate = kDefaultNominalCaptureRate;
  if (fmt->priv_data != nullptr && av_opt_get(fmt->priv_data, "framerate", 0, &text) >= 0 &&
      text != nullptr) {
    AVRational parsed{0, 1};
    if (av_parse_video_rate(&parsed, reinterpret_cast<const char*>(text)) >= 0) rate = parsed;
  }
  av_free(text);
  return rate;
}

// A newer state replaces one not yet taken.
void PushState(BlockingQueue<bool>& states, bool paused) {
  states.Push(paused, [](size_t, const bool&) { return true; });
}

}  // namespace

ScreenCapture::ScreenCapture() : ScreenCapture(ScreenCaptureOptions{}) {}

ScreenCapture::ScreenCapture(ScreenCaptureOptions options)
    : WorkerThread("screen capture"), options_(std::move(options)), wanted_input_(options_.input) {}

ScreenCapture::~ScreenCapture() {
  Stop();
}

int ScreenCapture::SetUp(int32_t frame_rate, int32_t width, int32_t height, int32_t bit_rate) {
  read_count_.store(0);
  handed_count_.store(0);
  paced_rate_.store(encoding_.SetOutputRate(60));
  encoder_rate_ = ClampEncoderFrameRate(frame_rate);
  avdevice_register_all();
  const int code = OpenDevice(width, height, bit_rate);
  if (code != 0) input_.reset();
  return code;
}

int ScreenCapture::Interrupted(void* self) {
  return static_cast<ScreenCapture*>(self)->stopping_.load() ? 1 : 0;
}

void ScreenCapture::SetScreenRect(const std::optional<ScreenRect>& rect) {
  CaptureInput input = rect ? ScreenCaptureInput(*rect) : options_.input;
  std::lock_guard lock(input_lock_);
  wanted_input_ = std::move(input);
  input_changed_.store(true);
}

ff::InputContextPtr ScreenCapture::OpenInput() {
  CaptureInput input;
  {
    std::lock_guard lock(input_lock_);
    input = wanted_input_;
  }
  const AVIOInterruptCB interrupt{&ScreenCapture::Interrupted, this};
  std::string error;
  ff::InputContextPtr fmt = ff::OpenCaptureInput(input, &error, &interrupt);
  if (!fmt) std::fprintf(stderr, "screen capture: %s\n", error.c_str());
  return fmt;
}

int ScreenCapture::OpenDevice(int32_t width, int32_t height, int32_t bit_rate) {
  input_changed_.store(false);
  input_ = OpenInput();
  if (!input_) return -9;
  AVFormatContext* fmt = input_.get();

  if (const int r = avformat_find_stream_info(fmt, nullptr); r < 0) {
    std::fprintf(stderr, "screen capture: no stream information: %s\n", ff::ErrorText(r).c_str());
    return -2;
  }
  if (fmt->nb_streams < 1 || fmt->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    return -3;
  }
  const AVStream* st = fmt->streams[0];
  const AVRational stream_rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  const CaptureRate rate = ResolveCaptureRate(stream_rate, NominalRate(fmt));
  encoding_.SetCaptureRate(rate.rounded);
  device_rate_ = rate.used;
  capture_rate_assumed_ = rate.assumed;
  if (rate.assumed) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "The screen capture reports no frame rate; assuming the device's nominal %d/%d "
                  "(%d pictures per second).",
                  rate.used.num, rate.used.den, rate.rounded);
    setup_notice_ = text;
  }

  const H264Settings s{.width = width,
                       .height = height,
                       .frame_rate = encoder_rate_,
                       .bit_rate = bit_rate,
                       .threads = options_.encoder_threads};
  return encoding_.Open(*st->codecpar, s, report_);
}

void ScreenCapture::SetPaused(bool paused) {
  PushState(pause_states_, paused);
}

void ScreenCapture::Execute() {
  // Without a successful set-up there is nothing to read from.
  if (encoding_.Worker() == nullptr) return;
  bool paused = true;
  while (!Terminated()) {
    // Paused: sleep until told otherwise. Running: look for a new state between reads.
    const std::optional<bool> state = paused ? pause_states_.Pop() : pause_states_.TryPop();
    if (paused && !state) return;  // closed
    if (state) {
      if (paused && !*state) RestartInput();
      paused = *state;
      if (paused) continue;
    }
    if (input_changed_.load()) RestartInput();
    CaptureStep();
  }
}

void ScreenCapture::RestartInput() {
  // The screen devices keep their own time line from the last read and, after a pause,
  // deliver every picture they "missed" at once before they pace again: minutes of
  // pause would come out as a burst of thousands of pictures. A fresh input starts its
  // time line now. If it cannot be opened, the old one goes on.
  const bool new_rect = input_changed_.exchange(false);
  ff::InputContextPtr fresh = OpenInput();
  if (!fresh || fresh->nb_streams < 1) {
    if (new_rect && report_) report_("无法采集新选择的显示器，继续采集原来的画面");
    return;
  }
  // The worker learns the picture size of the new input with its pictures.
  AVCodecParameters* par = avcodec_parameters_alloc();
  if (par == nullptr || avcodec_parameters_copy(par, fresh->streams[0]->codecpar) < 0) {
    avcodec_parameters_free(&par);
    return;
  }
  reopened_stream_.reset(par, [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
  input_ = std::move(fresh);
}

void ScreenCapture::CaptureStep() {
  ff::PacketPtr pkt = ff::MakePacket();
  if (!pkt) return;
  if (const int r = av_read_frame(input_.get(), pkt.get()); r < 0) {
    if (stopping_.load()) return;
    std::fprintf(stderr, "screen capture: read failed: %s\n", ff::ErrorText(r).c_str());
    // Tried again shortly; a new pause or the stop ends the wait at once.
    if (std::optional<bool> state = pause_states_.PopFor(std::chrono::milliseconds(20))) {
      PushState(pause_states_, *state);
    }
    return;
  }
  const auto captured = VideoEncoderWorker::Clock::now();
  // fetch_add, so that a reset by SetOutputRate in between is not overwritten.
  if (read_count_.fetch_add(1) == 0) pacer_.Reset();
  // By capture time: a device that delivers fewer than its nominal rate still gives the
  // asked rate (counting alone gave 21 a second of 25 asked from a device delivering 25).
  if (!pacer_.Keep(captured, paced_rate_.load(), encoding_.CaptureRate(), device_rate_)) {
    return;  // dropped, freed
  }
  // Never waits for the encoder: a slow encode must not hold back the device's next read.
  if (encoding_.Worker()->HandOverNewest({std::move(pkt), captured, reopened_stream_})) {
    handed_count_.fetch_add(1);
  }
}

void ScreenCapture::SetOutputRate(int32_t rate) {
  paced_rate_.store(encoding_.SetOutputRate(rate));
  read_count_.store(0);
  handed_count_.store(0);
}

void ScreenCapture::Stop() {
  // The capture thread first (the interrupt ends a read that waits for the device; the
  // running worker takes the picture a capture step may be handing over), then the worker.
  stopping_.store(true);
  Terminate();
  pause_states_.Close();
  WaitFor();
  encoding_.Stop();
  input_.reset();
}

}  // namespace kestova
