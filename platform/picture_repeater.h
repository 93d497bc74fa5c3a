// Keeps a steady picture rate from a source that sends a picture only when the screen changed
// (a Wayland compositor sends none at all on a still screen): at every output slot the
// consumer gets the newest picture, again if nothing newer came.
//
// One producer thread calls Push, one consumer thread calls Next; Close ends both. The
// picture is shared, never copied: a pushed picture is read-only from then on.
#pragma once

#include "platform/screen_picture.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace kestova {

class PictureRepeater {
 public:
  using Clock = std::chrono::steady_clock;

  struct Output {
    std::shared_ptr<const ScreenPicture> picture;  // the same one again when nothing newer came
    Clock::time_point slot;                        // when this output was due
  };

  // rate: output pictures per second, at least 1.
  explicit PictureRepeater(int rate);

  // The newest picture wins: one not yet taken is replaced. Ignored after Close.
  void Push(std::shared_ptr<const ScreenPicture> picture);

  // Blocks until the first picture came, then until each next slot, and returns the newest
  // picture. A consumer that fell behind gets the missed slots at once (so the count of
  // pictures per second stays the rate), but never more than one second of them: after a
  // longer stall the slots start again from now. nullopt once closed.
  std::optional<Output> Next();

  // Takes effect from the next slot.
  void SetRate(int rate);

  // Wakes and ends every waiting Next; later calls return nullopt at once.
  void Close();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  // All below: guarded by lock_.
  std::shared_ptr<const ScreenPicture> newest_;
  bool closed_ = false;
  Clock::duration period_;
  std::optional<Clock::time_point> next_slot_;  // unset until the first output
};

}  // namespace kestova
