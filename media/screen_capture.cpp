#include "media/screen_capture.h"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "platform/log.h"

namespace kestova {
namespace {

constexpr std::string_view kLog = "screen capture";

// A newer state replaces one not yet taken.
void PushState(BlockingQueue<bool>& states, bool paused) {
  states.Push(paused, [](size_t, const bool&) { return true; });
}

std::string AssumedRateNotice(const ScreenStream& s) {
  char text[200];
  std::snprintf(text, sizeof text,
                "屏幕采集没有报告帧率，按设备的标称帧率 %d/%d（每秒 %d 张画面）计算",
                s.device_rate.num, s.device_rate.den, s.capture_rate);
  return text;
}

}  // namespace

ScreenCapture::ScreenCapture(std::unique_ptr<ScreenBackend> backend, SendQueue& packets,
                             ScreenCaptureOptions options)
    : WorkerThread("screen capture", ThreadPriority::kRaised),
      backend_(std::move(backend)),
      packets_(packets),
      options_(std::move(options)) {}

ScreenCapture::~ScreenCapture() {
  Stop();
}

int ScreenCapture::SetUp(int32_t frame_rate, int32_t width, int32_t height, int32_t bit_rate) {
  read_count_.store(0);
  handed_count_.store(0);
  encoder_rate_ = ClampEncoderFrameRate(frame_rate);
  backend_->SetOutputRate(PacedRate());
  packets_.SetFrameRate(PacedRate());
  std::string error;
  if (const int r = backend_->Open(encoder_rate_, stream_, error); r != 0) {
    log::Write(kLog, LogLevel::kError, error);
    return r;
  }
  auto worker = std::make_unique<VideoEncoderWorker>(packets_);
  const H264Settings s{.width = width,
                       .height = height,
                       .frame_rate = encoder_rate_,
                       .bit_rate = bit_rate,
                       .threads = options_.encoder_threads};
  if (const int r = worker->Open(*stream_.stream, s); r != 0) {
    backend_->Close();
    return r;
  }
  worker->Start();
  worker_ = std::move(worker);
  notices_ = options_.notices;
  if (stream_.rate_assumed) notices_.push_back(AssumedRateNotice(stream_));
  return 0;
}

void ScreenCapture::SetPaused(bool paused) {
  PushState(pause_states_, paused);
}

void ScreenCapture::Execute() {
  // Without a successful set-up there is nothing to read from.
  if (!worker_) return;
  bool paused = true;
  bool failed = false;  // the last read failed: the next one waits a little
  for (;;) {
    // Paused: sleep until told otherwise. Running: look for a new state between reads.
    const std::optional<bool> state = paused   ? pause_states_.Pop()
                                      : failed ? pause_states_.PopFor(std::chrono::milliseconds(20))
                                               : pause_states_.TryPop();
    if (pause_states_.Closed()) return;  // Stop
    if (state) {
      if (paused && !*state) backend_->Resume();
      if (!paused && *state) {
        // No console until the next resume, which may be hours away.
        backend_->Rest();
        worker_->Rest();
      }
      paused = *state;
      if (paused) continue;
    }
    failed = false;
    CapturedPicture picture;
    std::string error;
    switch (backend_->Read(picture, error)) {
      case ScreenRead::kInterrupted:
        return;
      case ScreenRead::kTimeout:
        break;
      case ScreenRead::kReinit:
        if (!backend_->Reinit(error)) {
          failures_.reinits.fetch_add(1);
          log::Write(kLog, LogLevel::kWarning, "the chosen monitor cannot be captured: " + error);
          log::Status(kLog, LogLevel::kWarning, "无法采集新选择的显示器，继续采集原来的画面");
        }
        break;
      case ScreenRead::kError:
        failures_.reads.fetch_add(1);
        log::Write(kLog, LogLevel::kWarning, error);
        failed = true;
        break;
      case ScreenRead::kPicture:
        HandOver(std::move(picture));
        break;
    }
  }
}

void ScreenCapture::HandOver(CapturedPicture picture) {
  // fetch_add, so that a reset by SetOutputRate in between is not overwritten.
  if (read_count_.fetch_add(1) == 0) pacer_.Reset();
  // By capture time: a device that delivers fewer than its nominal rate still gives the
  // asked rate (counting alone gave 21 a second of 25 asked from a device delivering 25).
  if (!backend_->PacesItself() &&
      !pacer_.Keep(picture.captured, PacedRate(), stream_.capture_rate, stream_.device_rate)) {
    return;  // dropped, freed
  }
  // The newest picture wins: a slow encode must not hold back the backend's next read.
  if (worker_->HandOverNewest(std::move(picture))) handed_count_.fetch_add(1);
}

void ScreenCapture::SetOutputRate(int32_t rate) {
  output_rate_.store(rate);
  backend_->SetOutputRate(PacedRate());
  packets_.SetFrameRate(PacedRate());
  read_count_.store(0);
  handed_count_.store(0);
}

void ScreenCapture::GetRates(int32_t& capture_rate, int32_t& output_rate) {
  capture_rate = stream_.capture_rate;
  output_rate = output_rate_.load();
}

void ScreenCapture::StartAfresh() {
  packets_.Clear();
  if (worker_) worker_->RequestKeyFrame();
}

void ScreenCapture::Stop() {
  // The capture thread first (the closed state queue ends its loop, the interrupt a read that
  // waits; the running worker takes the picture being handed over), then the worker.
  pause_states_.Close();
  backend_->Interrupt();
  WaitFor();
  if (worker_) worker_->Stop();
  worker_.reset();
  backend_->Close();
}

}  // namespace kestova
