// The screen on a Wayland desktop: the ScreenCast portal hands out one monitor's PipeWire
// stream (platform/screencast.h); the pictures go through a PictureRepeater, which keeps the
// output rate on a still screen. The desktop (or the teacher) picks the monitor: the monitor
// choice does not apply.
//
// Main thread: Open runs the portal's dialogue (the first time the desktop asks the teacher;
// with the token of an earlier start it does not), hands a new token to keep_token, starts the
// stream and waits for its first picture. A stream that ends while running is reopened there
// with the token; the status log says so. Capture thread: one picture per output slot.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "media/screen_backend.h"
#include "platform/blocking_queue.h"
#include "platform/picture_repeater.h"
#include "platform/screencast.h"

namespace kestova {

// A picture as a raw-video packet the worker decodes: the picture's own bytes when its rows
// are packed (the packet keeps the shared picture alive), else the rows copied packed. Null
// when out of memory.
ff::PacketPtr RawVideoPacket(const std::shared_ptr<const ScreenPicture>& picture);
// The raw-video stream parameters of a picture of this form.
std::shared_ptr<const AVCodecParameters> RawVideoStream(const ScreenPicture& picture);

class PortalScreenBackend final : public ScreenBackend {
 public:
  // restore_token: the one an earlier start kept (empty: the desktop asks); keep_token gets
  // each new one, on the main thread.
  PortalScreenBackend(std::string restore_token,
                      std::function<void(const std::string&)> keep_token);
  ~PortalScreenBackend() override;

  // -9 when the portal or the stream could not be opened.
  int Open(int32_t encoder_rate, ScreenStream& out, std::string& error) override;
  bool MonitorChoiceApplies() const override { return false; }
  bool PacesItself() const override { return true; }
  void SetOutputRate(int32_t paced) override { repeater_.SetRate(paced); }
  void Resume() override { resumed_ = PictureRepeater::Clock::now(); }
  ScreenRead Read(CapturedPicture& out, std::string& error) override;
  bool Reinit(std::string&) override { return true; }
  void Interrupt() override;
  void Close() override;

  // Streams that ended while running, and reopens of them that failed.
  uint64_t StreamEnds() const { return stream_ends_.load(); }
  uint64_t ReopenFailures() const { return reopen_failures_.load(); }

 private:
  bool OpenStream(std::string& error);  // main thread: portal, token, stream
  void Reopen(const std::string& reason);

  std::string restore_token_;  // main thread
  const std::function<void(const std::string&)> keep_token_;

  // Main thread.
  std::unique_ptr<PortalScreenCast> portal_;
  std::unique_ptr<PipeWireScreenStream> stream_;
  QObject main_context_;  // a queued reopen dies with the backend
  std::atomic<bool> interrupted_{false};
  std::atomic<uint64_t> stream_ends_{0};
  std::atomic<uint64_t> reopen_failures_{0};

  PictureRepeater repeater_{1};  // its rate comes with SetOutputRate before Open
  BlockingQueue<std::shared_ptr<const ScreenPicture>> first_picture_;
  std::atomic<bool> first_seen_{false};

  // Capture thread.
  PictureRepeater::Clock::time_point resumed_{};
  // The stream parameters of the pictures' form, made again only when the form changes.
  std::shared_ptr<const AVCodecParameters> form_;
};

}  // namespace kestova
