#include "media/pacing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestova {
namespace {

// std::nearbyint rounds in the current mode; the program never leaves the default
// (to nearest, halves to even), which is the rounding the pacing is defined with.
int64_t RoundHalfEven(double v) {
  // Values outside int64 cannot come from 32-bit counters and rates of sane size, but a
  // cast of such a double is undefined, so clamp first.
  constexpr double kLimit = 9.0e18;
  return static_cast<int64_t>(std::nearbyint(std::clamp(v, -kLimit, kLimit)));
}

double ToDouble(AVRational r) {
  return r.den == 0 ? 0.0 : static_cast<double>(r.num) / static_cast<double>(r.den);
}

}  // namespace

int32_t ClampEncoderFrameRate(int32_t requested) {
  return std::clamp(requested, 5, 25);
}

int64_t PacingTarget(uint32_t read_count, int32_t output_rate, int32_t capture_rate) {
  const double share = static_cast<double>(output_rate) / static_cast<double>(capture_rate);
  return RoundHalfEven(static_cast<double>(read_count) * share);
}

bool FramePacer::Keep(Clock::time_point captured, int32_t output_rate, int32_t capture_rate,
                      AVRational device_rate) {
  if (!started_) {
    started_ = true;
    first_ = captured;
    read_ = 0;
    counted_ = 0;
  }
  ++read_;
  // ResolveCaptureRate never yields a rate below 1; keep everything rather than divide by 0.
  if (capture_rate <= 0) return true;
  // The place of the picture on the device's time line (1 for the first). Up to half a
  // picture late it counts as the next one read (a busy reader's jitter), and then the
  // output is what the counting gives; later, the device delivers fewer than its rate and
  // the capture time rules.
  const double elapsed = std::chrono::duration<double>(captured - first_).count();
  const double by_time = elapsed * ToDouble(device_rate) + 1;
  const int64_t target =
      by_time > read_ + 0.5
          ? RoundHalfEven(by_time * output_rate / static_cast<double>(capture_rate))
          : PacingTarget(read_, output_rate, capture_rate);
  // Behind by more than the one slot the counting allows: the device gave nothing for them.
  if (counted_ + int64_t{1} < target) counted_ = static_cast<uint32_t>(target);
  if (counted_ > target) return false;
  ++counted_;
  return true;
}

CaptureRate ResolveCaptureRate(AVRational stream_rate, AVRational nominal_rate) {
  CaptureRate r;
  r.used = stream_rate;
  r.rounded = static_cast<int32_t>(RoundHalfEven(ToDouble(stream_rate)));
  if (r.rounded >= 1) return r;
  r.assumed = true;
  r.used = nominal_rate;
  r.rounded = static_cast<int32_t>(RoundHalfEven(ToDouble(nominal_rate)));
  if (r.rounded < 1) {
    r.used = kDefaultNominalCaptureRate;
    r.rounded = static_cast<int32_t>(RoundHalfEven(ToDouble(kDefaultNominalCaptureRate)));
  }
  return r;
}

}  // namespace kestova
