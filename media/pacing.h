// Frame pacing of the screen capture: which captured pictures go to the encoder so that
// the stream has the output frame rate the user chose. Pure arithmetic, no device.
#pragma once

#include <chrono>
#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

namespace kestova {

// The encoder frame rate: the requested rate clamped to 5..25 (a request of 30 gives 25).
int32_t ClampEncoderFrameRate(int32_t requested);

// target = read_count x (output_rate / capture_rate), rounded to the nearest
// integer with halves to even. read_count counts the picture just read.
int64_t PacingTarget(uint32_t read_count, int32_t output_rate, int32_t capture_rate);

// The pacing of one capture thread by the pictures' capture times. A picture's place on
// the device's time line is the number read since the reset; when its capture time
// (elapsed x the device's rate, plus one) lies more than half a picture beyond that, the
// device delivers fewer than its nominal rate and the capture time counts instead, so the
// output still has the asked rate, up to what the device delivers. At the nominal rate the
// places are the counts: a picture is kept while no more than PacingTarget were kept before it.
// Slots the device gave no picture for (a stall, a pause) are skipped, not made up for with a
// burst.
class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;
  // The next picture is the first again.
  void Reset() { started_ = false; }
  // `capture_rate` is the rounded rate the pacing counts with, `device_rate` the device's
  // own (both from ResolveCaptureRate). True: hand the picture over.
  bool Keep(Clock::time_point captured, int32_t output_rate, int32_t capture_rate,
            AVRational device_rate);

 private:
  bool started_ = false;
  Clock::time_point first_{};
  uint32_t read_ = 0;
  uint32_t counted_ = 0;  // slots used: pictures kept and slots skipped
};

// Capture rate as used by the pacing. The stream's rate rounded (halves to even); when
// that is below 1 picture per second (a stream that reports 0, or nothing usable) the
// pacing would divide by zero, so the device's nominal rate is used and `assumed` is set.
struct CaptureRate {
  int32_t rounded = 0;
  AVRational used{0, 1};  // the rate the rounded value comes from
  bool assumed = false;   // true: the stream's own rate was unusable
};
CaptureRate ResolveCaptureRate(AVRational stream_rate, AVRational nominal_rate);

// Both screen devices (x11grab, gdigrab) default to NTSC's 30000/1001.
inline constexpr AVRational kDefaultNominalCaptureRate{30000, 1001};

}  // namespace kestova
