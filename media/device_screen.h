// The screen through FFmpeg's screen device: x11grab on Linux, gdigrab on Windows (or any
// input a test names, such as lavfi). The monitor choice applies: another monitor is another
// rectangle of the desktop, opened in place of the old one.
//
// The devices keep their own time line from the last read and, after a pause, deliver every
// picture they "missed" at once before they pace again: minutes of pause would come out as a
// burst of thousands of pictures. So each resume opens the input afresh. The input has an
// interrupt callback: Interrupt ends a read or an open that waits for the device.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "media/ffmpeg_ptr.h"
#include "media/screen_backend.h"

namespace kestova {

class DeviceScreenBackend final : public ScreenBackend {
 public:
  // The desktop of this session (the whole desktop until a monitor is chosen).
  DeviceScreenBackend();
  // `input` in place of the desktop: what a test reads from.
  explicit DeviceScreenBackend(CaptureInput input);

  int Open(int32_t encoder_rate, ScreenStream& out, std::string& error) override;
  bool MonitorChoiceApplies() const override { return true; }
  void SetScreenRect(const std::optional<ScreenRect>& rect) override;
  void Resume() override;
  // Closes the input: x11grab and gdigrab keep a whole-screen picture (8 MB at 1080p) and
  // their connection to the display while open.
  void Rest() override;
  ScreenRead Read(CapturedPicture& out, std::string& error) override;
  bool Reinit(std::string& error) override;
  void Interrupt() override { interrupted_.store(true); }
  void Close() override { input_.reset(); }

 private:
  ff::InputContextPtr OpenInput(std::string& error);  // null when it cannot be opened
  static int Interrupted(void* self);

  const CaptureInput default_input_;
  // What the input opens (the monitor's rectangle); any thread writes, under input_lock_.
  std::mutex input_lock_;
  CaptureInput wanted_input_;
  std::atomic<bool> input_changed_{false};
  std::atomic<bool> interrupted_{false};  // read by the input's interrupt callback

  // The capture thread alone uses the input once it runs.
  ff::InputContextPtr input_;
  // The stream of a reopened input, given with each picture so the worker follows its size.
  std::shared_ptr<const AVCodecParameters> reopened_stream_;
};

// The codec parameters of `par`, copied and shared; null when out of memory.
std::shared_ptr<const AVCodecParameters> SharedStream(const AVCodecParameters& par);

}  // namespace kestova
