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

int64_t PacingTarget(uint32_t nTotalFrameCount, int32_t nDstFrameCount, int32_t iscreenFramerate) {
  const double realDiffFrameRate =
      static_cast<double>(nDstFrameCount) / static_cast<double>(iscreenFramerate);
  return RoundHalfEven(static_cast<double>(nTotalFrameCount) * realDiffFrameRate);
}

bool PacingKeeps(uint32_t nTotalFrameCount, uint32_t nFrameEncode_Counter, int32_t nDstFrameCount,
                 int32_t iscreenFramerate) {
  // ResolveCaptureRate never yields a rate below 1; keep everything rather than divide by 0.
  if (iscreenFramerate <= 0) return true;
  return static_cast<int64_t>(nFrameEncode_Counter) <=
         PacingTarget(nTotalFrameCount, nDstFrameCount, iscreenFramerate);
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
