#include "platform/picture_repeater.h"

#include <algorithm>
#include <utility>

namespace kestova {

namespace {

PictureRepeater::Clock::duration PeriodOf(int rate) {
  return std::chrono::duration_cast<PictureRepeater::Clock::duration>(std::chrono::seconds(1)) /
         std::max(rate, 1);
}

}  // namespace

PictureRepeater::PictureRepeater(int rate) : period_(PeriodOf(rate)) {}

void PictureRepeater::Push(std::shared_ptr<const ScreenPicture> picture) {
  {
    std::lock_guard guard(lock_);
    if (closed_) return;
    newest_ = std::move(picture);
  }
  changed_.notify_all();
}

std::optional<PictureRepeater::Output> PictureRepeater::Next() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return closed_ || newest_ != nullptr; });
  if (closed_) return std::nullopt;
  Clock::time_point slot;
  if (!next_slot_) {
    slot = Clock::now();
  } else {
    slot = *next_slot_;
    // A fresh picture does not end the wait early: the output keeps its spacing.
    if (changed_.wait_until(guard, slot, [&] { return closed_; })) return std::nullopt;
    const auto now = Clock::now();
    if (now - slot > std::chrono::seconds(1)) slot = now;
  }
  next_slot_ = slot + period_;
  return Output{newest_, slot};
}

void PictureRepeater::SetRate(int rate) {
  std::lock_guard guard(lock_);
  const auto period = PeriodOf(rate);
  if (next_slot_) *next_slot_ += period - period_;
  period_ = period;
}

void PictureRepeater::Close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    newest_.reset();
  }
  changed_.notify_all();
}

}  // namespace kestova
