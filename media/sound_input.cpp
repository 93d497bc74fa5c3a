#include "media/sound_input.h"

#include <algorithm>

namespace kestova {

int PcmBytesPerSample(PcmType type) {
  return type == PcmType::kS16 ? 2 : 4;
}

const char* PcmTypeName(PcmType type) {
  switch (type) {
    case PcmType::kS16:
      return "s16";
    case PcmType::kS32:
      return "s32";
    case PcmType::kFloat32:
      break;
  }
  return "f32";
}

void CaptureClock::Reset(int rate) {
  rate_ = rate;
  count_ = 0;
  anchor_ = kNoTime;
  reads_ = 0;
  late_min_ = INT64_MAX;
}

int64_t CaptureClock::Stamp(int64_t arrival_us, int64_t samples) {
  if (rate_ <= 0) return kNoTime;
  auto us = [this](int64_t n) { return n * 1000000 / rate_; };
  const int64_t implied =
      arrival_us - us(count_ + samples);  // the anchor if this read were on time
  if (anchor_ == kNoTime || implied < anchor_) {
    // Earlier than the count: a new anchor, counted from here.
    anchor_ = implied + us(count_);
    count_ = 0;
    reads_ = 0;
    late_min_ = INT64_MAX;
  } else {
    late_min_ = std::min(late_min_, implied - anchor_);
    if (++reads_ >= kWindowReads) {
      if (late_min_ > kLaterUs) anchor_ += late_min_;
      reads_ = 0;
      late_min_ = INT64_MAX;
    }
  }
  const int64_t first = anchor_ + us(count_);
  count_ += samples;
  return first;
}

}  // namespace kestova
