// What ScreenCapture reads its pictures from: the FFmpeg screen device (DeviceScreenBackend,
// x11grab or gdigrab) or, on a Wayland desktop, the ScreenCast portal's PipeWire stream
// (PortalScreenBackend). ScreenCapture alone runs the thread, the pause, the pacing and the
// hand-over to the H.264 worker; a backend only opens its source and reads from it.
//
// Threads: Open, Interrupt and Close on the main thread (Interrupt also while the capture
// thread reads); SetScreenRect and SetOutputRate on any thread; Resume, Read and Reinit on the
// capture thread alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "media/video_encoder.h"
#include "platform/system.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace kestova {

// What a Read gives.
enum class ScreenRead {
  kPicture,      // the picture is in `out`
  kTimeout,      // nothing yet; ask again
  kReinit,       // the source must be opened afresh first (Reinit)
  kInterrupted,  // Interrupt ended it: the capture stops
  kError,        // the read failed (`error` says why); tried again shortly
};

// What Open tells of the source.
struct ScreenStream {
  std::shared_ptr<const AVCodecParameters> stream;  // what the worker opens from
  int32_t capture_rate = 0;      // pictures per second the pacing counts with (rounded)
  AVRational device_rate{0, 1};  // the source's own rate the rounded one comes from
  bool rate_assumed = false;     // the source named no usable rate
};

class ScreenBackend {
 public:
  virtual ~ScreenBackend() = default;

  // Opens the source. encoder_rate is the encoder's frame rate (already clamped).
  // @retval 0   open; `out` is filled
  // @retval -9  the source could not be opened (`error` says why)
  // @retval -2  the stream information could not be read
  // @retval -3  stream 0 is not a video stream
  virtual int Open(int32_t encoder_rate, ScreenStream& out, std::string& error) = 0;
  // Whether [Capture] Monitor chooses what this backend captures.
  virtual bool MonitorChoiceApplies() const = 0;
  // The monitor to capture, nullopt for the default; before Open it chooses what Open opens,
  // later the next Read asks for a Reinit.
  virtual void SetScreenRect(const std::optional<ScreenRect>&) {}
  // Whether the source hands out pictures at the output rate by itself (SetOutputRate), so
  // that the pacing keeps them all.
  virtual bool PacesItself() const { return false; }
  virtual void SetOutputRate(int32_t /*paced*/) {}

  // The capture runs again after a pause: what the source kept meanwhile is not sent.
  virtual void Resume() = 0;
  // The capture pauses: a source may give back what it holds (Resume opens it again).
  virtual void Rest() {}
  virtual ScreenRead Read(CapturedPicture& out, std::string& error) = 0;
  // Opens the source afresh (another monitor). False (and `error`) when that failed: the old
  // source goes on.
  virtual bool Reinit(std::string& error) = 0;

  // Ends a Read or an open that waits, and every later one, at once.
  virtual void Interrupt() = 0;
  // After the capture thread ended: closes the source.
  virtual void Close() = 0;
};

}  // namespace kestova
