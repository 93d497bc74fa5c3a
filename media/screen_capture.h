// Screen capture and frame pacing.
//
// The capture thread reads picture by picture from its backend (media/screen_backend.h: the
// FFmpeg screen device, or the Wayland portal's stream), keeps the pictures that give the
// output frame rate (media/pacing.h; a backend that paces itself gives only those) and hands
// each kept one to its H.264 encoder worker (video_encoder.h), which it owns. The hand-over
// never waits: a picture the worker has not taken yet is replaced by the newer one, so a slow
// encode never holds back the backend's next read. Dropped pictures are freed before any
// decoding.
//
// While paused the thread sleeps on its state queue and reads nothing. Each time the capture
// resumes, the backend drops what its source kept meanwhile (the device opens afresh, so that
// it paces from now on instead of making up for the pictures of the pause at once).
//
// SetUp opens the backend on the main thread and lets the worker open its own decoder, scaler
// and encoder from the backend's stream. Stop closes the state queue, which ends the thread's
// loop, and interrupts the backend's read or open that waits; then it ends the worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/capture.h"
#include "media/pacing.h"
#include "media/screen_backend.h"
#include "media/send_queue.h"
#include "media/video_encoder.h"
#include "platform/blocking_queue.h"
#include "platform/thread.h"

namespace kestova {

struct ScreenCaptureOptions {
  // H.264 encoder threads; 0 leaves libx264's own count. Other values only for measuring.
  int32_t encoder_threads = kEncoderThreads;
  // Lines for the status log after a successful SetUp (e.g. a settings value not understood).
  std::vector<std::string> notices;
};

// What the capture thread counts of its failures (each also goes to the log).
struct ScreenCaptureFailures {
  std::atomic<uint64_t> reads{0};    // reads that failed
  std::atomic<uint64_t> reinits{0};  // another monitor that could not be opened
};

class ScreenCapture final : public WorkerThread, public ScreenSource {
 public:
  // packets: where the worker puts the encoded pictures; it must outlive the capture.
  ScreenCapture(std::unique_ptr<ScreenBackend> backend, SendQueue& packets,
                ScreenCaptureOptions options = {});
  ~ScreenCapture() override;

  // Main thread, once, before Start.
  // @retval 0   ready; the worker runs, the capture is paused
  // @retval -9  the capture input could not be opened
  // @retval -2  the stream information could not be read
  // @retval -3  stream 0 is not a video stream
  // @retval -4  the decoder (or the scaler) of the captured pictures could not be set up
  // @retval -10 no H.264 encoder available
  // @retval -11 the H.264 encoder would not open
  int SetUp(int32_t frame_rate, int32_t width, int32_t height, int32_t bit_rate) override;
  std::vector<std::string> SetupNotices() const override { return notices_; }
  bool MonitorChoiceApplies() const override { return backend_->MonitorChoiceApplies(); }
  void SetScreenRect(const std::optional<ScreenRect>& rect) override {
    backend_->SetScreenRect(rect);
  }
  void Start() override { WorkerThread::Start(); }
  void Stop() override;
  void SetPaused(bool paused) override;
  void SetOutputRate(int32_t rate) override;
  void GetRates(int32_t& capture_rate, int32_t& output_rate) override;
  void StartAfresh() override;

  // Figures and state for tests and measurements.
  int32_t EncoderFrameRate() const { return encoder_rate_; }
  uint32_t PicturesRead() const { return read_count_.load(); }
  uint32_t PicturesHandedOver() const { return handed_count_.load(); }
  bool CaptureRateAssumed() const { return stream_.rate_assumed; }
  const ScreenCaptureFailures& Failures() const { return failures_; }
  // Null until SetUp has succeeded, and again after Stop.
  const VideoEncoderWorker* EncoderWorker() const { return worker_.get(); }

 protected:
  void Execute() override;

 private:
  // The asked rate clamped to the encoder's 5..25: a rate of 0 or below from the settings
  // file would otherwise give no pictures at all.
  int32_t PacedRate() const { return ClampEncoderFrameRate(output_rate_.load()); }
  void HandOver(CapturedPicture picture);  // paced: to the worker, or freed

  const std::unique_ptr<ScreenBackend> backend_;
  SendQueue& packets_;
  const ScreenCaptureOptions options_;

  // Set by SetUp on the main thread before the capture thread starts; read-only after.
  int32_t encoder_rate_ = 0;
  ScreenStream stream_;
  std::vector<std::string> notices_;
  std::unique_ptr<VideoEncoderWorker> worker_;

  // Pause and resume, newest only; closed by Stop, which ends the thread's loop.
  BlockingQueue<bool> pause_states_;
  // The output rate as asked (GetRates reports it). Before the settings give theirs, more than
  // the encoder takes: the encoder's rate.
  std::atomic<int32_t> output_rate_{60};
  FramePacer pacer_;  // the capture thread's alone
  // Written by the capture thread (counting) and by SetOutputRate (reset to 0).
  std::atomic<uint32_t> read_count_{0};
  std::atomic<uint32_t> handed_count_{0};
  ScreenCaptureFailures failures_;
};

}  // namespace kestova
