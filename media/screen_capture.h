// Screen capture and frame pacing.
//
// The capture thread reads the whole desktop picture by picture from the platform's
// screen input, keeps the pictures that give the output frame rate (media/pacing.h) and
// hands each kept one to its H.264 encoder worker (video_encoder.h), which it owns.
// Dropped pictures are freed before any decoding.
//
// While paused the thread sleeps on its state queue and reads nothing. Each time the
// capture resumes, the input is opened afresh, so that the device paces from now on
// instead of making up for the pictures of the pause at once.
//
// SetUp opens the input on the main thread and lets the worker open its own decoder,
// scaler and encoder from the input's stream parameters. The input has an interrupt
// callback: Stop ends a read or an open that waits for the device, then the worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "media/capture.h"
#include "media/ffmpeg_ptr.h"
#include "media/pacing.h"
#include "media/screen_encoding.h"
#include "media/video_encoder.h"
#include "platform/blocking_queue.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace kestova {

struct ScreenCaptureOptions {
  CaptureInput input = ScreenCaptureInput();  // the desktop of this session
  // H.264 encoder threads; 0 leaves libx264's own count. Other values only for measuring.
  int32_t encoder_threads = kEncoderThreads;
};

class ScreenCapture final : public WorkerThread, public ScreenSource {
 public:
  ScreenCapture();
  explicit ScreenCapture(ScreenCaptureOptions options);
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
  std::string SetupNotice() const override { return setup_notice_; }
  void SetReport(StatusReport report) override { report_ = std::move(report); }
  void SetScreenRect(const std::optional<ScreenRect>& rect) override;
  void SetDoorbell(std::shared_ptr<Doorbell> bell) override {
    encoding_.SetDoorbell(std::move(bell));
  }
  void Start() override { WorkerThread::Start(); }
  void Stop() override;
  void SetPaused(bool paused) override;
  void SetOutputRate(int32_t rate) override;
  void GetRates(int32_t& capture_rate, int32_t& output_rate) override {
    encoding_.GetRates(capture_rate, output_rate);
  }
  int32_t TakePacket(MediaBlock& out) override { return encoding_.TakePacket(out); }
  void StartAfresh() override { encoding_.StartAfresh(); }

  // Figures and state for tests and measurements.
  int32_t EncoderFrameRate() const { return encoder_rate_; }
  uint32_t PicturesRead() const { return read_count_.load(); }
  uint32_t PicturesHandedOver() const { return handed_count_.load(); }
  bool CaptureRateAssumed() const { return capture_rate_assumed_; }
  // Null until SetUp has succeeded, and again after Stop.
  const VideoEncoderWorker* EncoderWorker() const { return encoding_.Worker(); }

 protected:
  void Execute() override;

 private:
  int OpenDevice(int32_t width, int32_t height, int32_t bit_rate);
  void CaptureStep();
  ff::InputContextPtr OpenInput();  // null when the device cannot be opened
  void RestartInput();
  static int Interrupted(void* self);

  const ScreenCaptureOptions options_;

  // Set by SetUp on the main thread before the capture thread starts; read-only after.
  int32_t encoder_rate_ = 0;
  bool capture_rate_assumed_ = false;
  std::string setup_notice_;
  StatusReport report_;

  // The capture input: the capture thread alone reads it once running.
  ff::InputContextPtr input_;
  // What the input opens (the monitor's rectangle); any thread writes, under input_lock_.
  std::mutex input_lock_;
  CaptureInput wanted_input_;
  std::atomic<bool> input_changed_{false};
  // The stream of a reopened input, handed to the worker with each picture.
  std::shared_ptr<const AVCodecParameters> reopened_stream_;
  ScreenEncoding encoding_;  // the worker, the asked and the captured rate

  // Pause and resume, newest only; closed by Stop.
  BlockingQueue<bool> pause_states_;
  std::atomic<bool> stopping_{false};    // read by the input's interrupt callback
  std::atomic<int32_t> paced_rate_{25};  // the asked rate clamped to the encoder's 5..25
  AVRational device_rate_{0, 1};         // the rate the capture rate is rounded from
  FramePacer pacer_;                     // the capture thread's alone
  // Written by the capture thread (counting) and by SetOutputRate (reset to 0).
  std::atomic<uint32_t> read_count_{0};
  std::atomic<uint32_t> handed_count_{0};
};

}  // namespace kestova
