#include "media/encoder_threads.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/blocking_queue.h"
#include "platform/thread.h"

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
  ++pictures_;
  sum_ += took;
  behind_ = behind_ || fell_behind;
  // A picture that fell behind asks at once; otherwise a whole window is judged.
  if (pictures_ < window_ && !fell_behind) return;
  const auto mean = sum_ / pictures_;
  if (behind_ || mean > interval_ * kBusyShare) {
    wanted_ = std::min(most_, current_ * 2);
    quiet_since_ = now;
  } else if (mean > interval_ * kQuietShare) {
    quiet_since_ = now;
  } else if (now - quiet_since_ >= kQuietPeriod) {
    wanted_ = std::max(fewest_, current_ / 2);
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
}

// Opens and closes encoders for the worker, so that neither waits on the picture road
// (opening and closing a 1080p encoder took 2-25 ms together on a busy PC). libx264's
// threads are made by the thread that opens it and carry its name.
class EncoderThreads::Helper final : public WorkerThread {
 public:
  explicit Helper(Opener open) : WorkerThread("h264 threads"), open_(std::move(open)) { Start(); }
  ~Helper() override {
    jobs_.Close();
    WaitFor();
  }

  void Open(int32_t threads) { jobs_.Push(Job{threads, nullptr}); }
  void Close(ff::CodecContextPtr encoder) { jobs_.Push(Job{0, std::move(encoder)}); }
  // The encoder opened last, if it is ready, and its thread count (0: it failed to open).
  std::optional<std::pair<int32_t, ff::CodecContextPtr>> TakeOpened() {
    std::lock_guard lock(lock_);
    if (!opened_) return std::nullopt;
    return std::exchange(opened_, std::nullopt);
  }

 protected:
  void Execute() override {
    while (std::optional<Job> job = jobs_.Pop()) {
      if (job->threads <= 0) continue;  // the encoder it held is closed here, as it goes
      ff::CodecContextPtr ctx;
      const int32_t threads = open_(job->threads, ctx) == 0 ? job->threads : 0;
      std::lock_guard lock(lock_);
      opened_.emplace(threads, std::move(ctx));
    }
  }

 private:
  struct Job {
    int32_t threads;  // open one with this count, or 0
    ff::CodecContextPtr close;
  };
  const Opener open_;
  BlockingQueue<Job> jobs_;
  std::mutex lock_;
  std::optional<std::pair<int32_t, ff::CodecContextPtr>> opened_;
};

EncoderThreads::EncoderThreads(int32_t frame_rate, int32_t fewest, int32_t most, Opener open)
    : demand_(frame_rate, fewest, most), open_(std::move(open)) {}

EncoderThreads::~EncoderThreads() = default;

void EncoderThreads::Record(Clock::duration took, bool fell_behind) {
  demand_.Record(took, fell_behind, Clock::now());
  if (opening_ || demand_.Wanted() == demand_.Current()) return;
  if (!helper_) helper_ = std::make_unique<Helper>(open_);
  helper_->Open(demand_.Wanted());
  opening_ = true;
}

bool EncoderThreads::SwitchAtKeyFrame(ff::CodecContextPtr& encoder) {
  if (!opening_) return false;
  auto opened = helper_->TakeOpened();
  if (!opened) return false;  // not ready yet: the next key frame
  opening_ = false;
  auto& [threads, next] = *opened;
  if (threads == 0 || threads != demand_.Wanted()) {
    // It failed, or the demand moved on meanwhile; the next picture asks again.
    helper_->Close(std::move(next));
    return false;
  }
  helper_->Close(std::exchange(encoder, std::move(next)));
  demand_.Switched(threads, Clock::now());
  ++switches_;
  return true;
}

}  // namespace kestova
