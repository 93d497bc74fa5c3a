// Screen capture on a Wayland desktop: the ScreenCast portal hands out one monitor's
// PipeWire stream (platform/screencast.h); the pictures go through a PictureRepeater, which
// keeps the output rate on a still screen, to the same H.264 worker as the X11 capture's.
//
// Main thread: SetUp runs the portal's dialogue (the first time the desktop asks the teacher;
// with the token kept in [Capture] RestoreToken it does not), stores the token, starts the
// stream and waits for its first picture. A stream that ends while running is reopened there
// with the token; the log says so. Capture thread: one picture per output slot to the worker.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "media/capture.h"
#include "media/screen_encoding.h"
#include "media/video_encoder.h"
#include "platform/blocking_queue.h"
#include "platform/picture_repeater.h"
#include "platform/screencast.h"
#include "platform/thread.h"

namespace kestova {

// A picture as a raw-video packet the worker decodes: the picture's own bytes when its rows
// are packed (the packet keeps the shared picture alive), else the rows copied packed. Null
// when out of memory.
ff::PacketPtr RawVideoPacket(const std::shared_ptr<const ScreenPicture>& picture);
// The raw-video stream parameters of a picture of this form.
std::shared_ptr<const AVCodecParameters> RawVideoStream(const ScreenPicture& picture);

class PortalScreenCapture final : public WorkerThread, public ScreenSource {
 public:
  // settings_path: the settings file whose [Capture] RestoreToken is read and written.
  explicit PortalScreenCapture(std::string settings_path);
  ~PortalScreenCapture() override;

  // @retval 0   ready; the worker runs, the capture is paused
  // @retval -9  the portal or the stream could not be opened (SetupError says why)
  // @retval -4, -10, -11 as ScreenCapture
  int SetUp(int32_t frame_rate, int32_t width, int32_t height, int32_t bit_rate) override;
  std::string SetupNotice() const override { return setup_notice_; }
  // Why SetUp failed, in plain words; empty after a success.
  const std::string& SetupError() const { return setup_error_; }
  void SetReport(StatusReport report) override { report_ = std::move(report); }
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

  uint32_t PicturesHandedOver() const { return handed_count_.load(); }

 protected:
  void Execute() override;

 private:
  bool OpenStream(std::string& error);  // main thread: portal, token, stream
  void Reopen(const std::string& reason);
  void Report(const std::string& text) const;

  const std::string settings_path_;
  std::string setup_notice_;
  std::string setup_error_;
  StatusReport report_;

  // Main thread.
  std::unique_ptr<PortalScreenCast> portal_;
  std::unique_ptr<PipeWireScreenStream> stream_;
  QObject main_context_;  // a queued reopen dies with the capture

  PictureRepeater repeater_{25};
  BlockingQueue<std::shared_ptr<const ScreenPicture>> first_picture_;
  std::atomic<bool> first_seen_{false};
  ScreenEncoding encoding_;  // the worker, the asked and the captured rate

  BlockingQueue<bool> pause_states_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint32_t> handed_count_{0};
};

}  // namespace kestova
