// libx264's thread count by demand.
//
// One thread costs the least CPU per picture, but alone it falls behind on a busy PC. The
// encoder starts with the fewest threads and takes more while the worker cannot keep the
// rate (its per-picture time nears the picture interval, or a waiting picture was replaced
// by a newer one); after a quiet period it gives them back. libx264 fixes its thread count
// when it opens, so another count is a new encoder: it takes over at the next key frame the
// stream has anyway, so the key-frame gap, size, rate and bit rate the console sees stay as
// they were.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "media/ffmpeg_ptr.h"

namespace kestova {

// Threads of a new encoder.
inline constexpr int32_t kEncoderThreadsAtStart = 1;

// When to take more threads or give them back: after every picture the worker tells how
// long the picture took (conversion and encode, on the wall clock) and whether it fell
// behind; the count doubles or halves, between `fewest` and `most`.
class EncoderThreadDemand {
 public:
  using Clock = std::chrono::steady_clock;

  EncoderThreadDemand(int32_t frame_rate, int32_t fewest, int32_t most);

  // The count the encoder should have now.
  int32_t Wanted() const { return wanted_; }
  int32_t Current() const { return current_; }
  // Why Wanted() last changed, for the log.
  const std::string& Reason() const { return reason_; }
  void Record(Clock::duration took, bool fell_behind, Clock::time_point now);
  // The encoder now runs with `threads`.
  void Switched(int32_t threads, Clock::time_point now);

  // A window of one second's pictures whose mean time is above this share of the interval
  // (or with one picture that fell behind) asks for more threads. A new encoder's first
  // picture is left out: it is a key frame and carries libx264's own set-up (67 ms measured
  // at 1080p on a loaded PC against 15-20 for the rest), so it would ask on any PC.
  static constexpr double kBusyShare = 0.6;
  // Below this share for a whole quiet period, half the threads do (their time roughly
  // doubles and stays under the busy share).
  static constexpr double kQuietShare = 0.25;
  static constexpr std::chrono::seconds kQuietPeriod{10};

 private:
  const Clock::duration interval_;
  const int32_t fewest_;
  const int32_t most_;
  const int window_;  // pictures
  int32_t current_;
  int32_t wanted_;
  // The current window.
  int pictures_ = 0;
  Clock::duration sum_{};
  bool behind_ = false;
  // Since when every window was quiet (or the last change).
  Clock::time_point quiet_since_;
  bool started_ = false;
  bool first_ = true;  // the next picture is a new encoder's first
  std::string reason_;
};

// The H.264 worker's side: follows the demand and, at a key frame, replaces the encoder by
// one with the wanted count. The old one is closed first, then the new one opened (2-25 ms
// together at 1080p on a busy PC, once per change): opened ahead on another thread, the
// two would hold their reference pictures at once, 10-15 MB more at the peak.
class EncoderThreads {
 public:
  using Clock = std::chrono::steady_clock;
  // Opens an encoder with the given thread count; 0 on success.
  using Opener = std::function<int(int32_t threads, ff::CodecContextPtr& ctx)>;

  EncoderThreads(int32_t frame_rate, int32_t fewest, int32_t most, Opener open);

  int32_t AtStart() const { return demand_.Current(); }
  // After each picture, as EncoderThreadDemand::Record.
  void Record(Clock::duration took, bool fell_behind);
  // Before a picture that begins a new group (a key frame), or with no encoder: when the
  // demand asks for another count, `encoder` is replaced by one with that count and the
  // picture becomes its first (an IDR). True when `encoder` is new. When that count would
  // not open, the old count is opened again; `encoder` stays null only when that fails too
  // (the next picture tries again).
  bool SwitchAtKeyFrame(ff::CodecContextPtr& encoder);
  // Threads of the encoder in use; changes so far.
  int32_t Threads() const { return demand_.Current(); }
  uint64_t Switches() const { return switches_; }
  const std::string& Reason() const { return demand_.Reason(); }

 private:
  EncoderThreadDemand demand_;
  const Opener open_;
  uint64_t switches_ = 0;
};

}  // namespace kestova
