#include "media/encoder_threads.h"

#include <algorithm>
#include <utility>

namespace kestova {

EncoderThreadDemand::EncoderThreadDemand(int32_t frame_rate, int32_t fewest, int32_t most)
    : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                std::max(1, frame_rate)),
      fewest_(std::max(1, std::min(fewest, most))),
      most_(std::max(1, most)),
      window_(std::max(1, frame_rate)),
      current_(fewest_),
      wanted_(fewest_) {}

void EncoderThreadDemand::Record(Clock::duration took, bool fell_behind, Clock::time_point now) {
  if (!started_) {
    started_ = true;
    quiet_since_ = now;
  }
  if (first_) {
    first_ = false;
    return;
  }
  ++pictures_;
  sum_ += took;
  behind_ = behind_ || fell_behind;
  // A picture that fell behind asks at once; otherwise a whole window is judged.
  if (pictures_ < window_ && !fell_behind) return;
  const auto mean = sum_ / pictures_;
  // Only for the reason of a change, so not formatted every second.
  const auto mean_ms = [&mean] {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(mean).count());
  };
  if (behind_ || mean > interval_ * kBusyShare) {
    wanted_ = std::min(most_, current_ * 2);
    quiet_since_ = now;
    reason_ = (behind_ ? "a picture fell behind, " : "busy, ") + mean_ms() + " ms a picture";
  } else if (mean > interval_ * kQuietShare) {
    quiet_since_ = now;
  } else if (now - quiet_since_ >= kQuietPeriod) {
    wanted_ = std::max(fewest_, current_ / 2);
    reason_ = "quiet, " + mean_ms() + " ms a picture";
  }
  pictures_ = 0;
  sum_ = {};
  behind_ = false;
}

void EncoderThreadDemand::Switched(int32_t threads, Clock::time_point now) {
  current_ = threads;
  wanted_ = threads;
  quiet_since_ = now;
  pictures_ = 0;
  sum_ = {};
  behind_ = false;
  first_ = true;
}

EncoderThreads::EncoderThreads(int32_t frame_rate, int32_t fewest, int32_t most, Opener open)
    : demand_(frame_rate, fewest, most), open_(std::move(open)) {}

void EncoderThreads::Record(Clock::duration took, bool fell_behind) {
  demand_.Record(took, fell_behind, Clock::now());
}

bool EncoderThreads::SwitchAtKeyFrame(ff::CodecContextPtr& encoder) {
  const int32_t wanted = demand_.Wanted();
  if (encoder && wanted == demand_.Current()) return false;
  encoder.reset();
  if (open_(wanted, encoder) == 0) {
    if (wanted != demand_.Current()) ++switches_;
    demand_.Switched(wanted, Clock::now());
    return true;
  }
  const int32_t old = demand_.Current();
  demand_.Switched(old, Clock::now());
  return open_(old, encoder) == 0;
}

}  // namespace kestova
