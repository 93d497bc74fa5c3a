#include "media/pacing.h"

#include <algorithm>
#include <cmath>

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

bool PacingKeeps(uint32_t read_count, uint32_t handed_count, int32_t output_rate,
                 int32_t capture_rate) {
  // ResolveCaptureRate never yields a rate below 1; keep everything rather than divide by 0.
  if (capture_rate <= 0) return true;
  return static_cast<int64_t>(handed_count) <= PacingTarget(read_count, output_rate, capture_rate);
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
