// Capture pipelines whose rates, device presence and set-up results a test sets, which
// record what the live session asks of them, and whose packets the test hands in: a machine
// cannot give a capture rate of 25, a missing sound card, or exact packets at exact times on
// demand. The captures are made with the session's own send queues, which the real encoder
// workers fill and which ring the session's doorbell; a test hands its packets in there, and
// one that hands in none gets none.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/capture.h"
#include "media/media_packet.h"
#include "media/send_queue.h"

namespace kestova::testing {

// Shared between the test and the captures the session owns. The session calls the
// steering operations on the main thread and the link's sender takes from the queues; the
// fields that thread touches, or that a test waits on, are atomic.
struct FakeDevices {
  // What the test chooses.
  bool no_screen = false;  // the screen capture cannot even be made
  bool no_sound = false;   // nor the sound capture
  int video_init_result = 0;
  int audio_init_result = 0;
  int32_t capture_rate = 30;
  std::string audio_params = "48000Hz 2ch";
  std::string video_setup_notice;
  bool monitor_choice_applies = true;         // false: as the Wayland portal
  std::function<void()> during_video_set_up;  // e.g. an end asked for while the desktop asks
  // The session's send queues, once it made the captures.
  SendQueue* video = nullptr;
  SendQueue* audio = nullptr;

  // What the session did, main thread.
  struct VideoSetUp {
    int32_t rate, width, height, bitrate;
  };
  std::vector<VideoSetUp> video_set_ups;
  std::vector<std::optional<ScreenRect>> screen_rects;  // every SetScreenRect, in order
  std::vector<int32_t> intervals;                       // every SetOutputRate, in order
  std::atomic<int32_t> interval{0};                     // the current output rate
  std::atomic<bool> video_started{false};
  std::atomic<bool> audio_started{false};
  std::atomic<bool> video_paused{true};
  std::atomic<bool> audio_paused{true};
  std::atomic<int> stopped{0};
};

// Queues a copy of a whole media record.
inline void AddRecord(SendQueue& queue, const std::vector<uint8_t>& record) {
  MediaBlock block(new uint8_t[record.size()]);
  std::copy(record.begin(), record.end(), block.get());
  queue.Add(std::move(block));
}

// A media record whose payload is `size` bytes that start with `seq` (so records differ).
inline std::vector<uint8_t> MakeRecord(uint8_t kind, size_t size, uint32_t seq,
                                       int64_t time_stamp = 0) {
  std::vector<uint8_t> r(kMediaHeaderSize + size);
  WriteMediaHeader(r.data(), kind, static_cast<uint32_t>(size), time_stamp);
  for (size_t i = 0; i < size; ++i) r[kMediaHeaderSize + i] = static_cast<uint8_t>(seq + i * 7);
  if (size >= 4) le::Put32(r.data() + kMediaHeaderSize, seq);
  return r;
}

class FakeScreen final : public ScreenSource {
 public:
  explicit FakeScreen(std::shared_ptr<FakeDevices> d) : d_(std::move(d)) {}
  int SetUp(int32_t rate, int32_t width, int32_t height, int32_t bitrate) override {
    d_->video_set_ups.push_back({rate, width, height, bitrate});
    if (d_->during_video_set_up) d_->during_video_set_up();
    return d_->video_init_result;
  }
  std::vector<std::string> SetupNotices() const override {
    if (d_->video_setup_notice.empty()) return {};
    return {d_->video_setup_notice};
  }
  bool MonitorChoiceApplies() const override { return d_->monitor_choice_applies; }
  void SetScreenRect(const std::optional<ScreenRect>& rect) override {
    d_->screen_rects.push_back(rect);
  }
  void Start() override { d_->video_started.store(true); }
  void Stop() override { ++d_->stopped; }
  void SetPaused(bool paused) override { d_->video_paused.store(paused); }
  void SetOutputRate(int32_t interval) override {
    d_->intervals.push_back(interval);
    d_->interval.store(interval);
  }
  void GetRates(int32_t& screen, int32_t& interval) override {
    screen = d_->capture_rate;
    interval = d_->interval.load();
  }

 private:
  std::shared_ptr<FakeDevices> d_;
};

class FakeSound final : public SoundSource {
 public:
  explicit FakeSound(std::shared_ptr<FakeDevices> d) : d_(std::move(d)) {}
  int SetUp() override { return d_->audio_init_result; }
  void Start() override { d_->audio_started.store(true); }
  void Stop() override { ++d_->stopped; }
  void SetPaused(bool paused) override { d_->audio_paused.store(paused); }
  std::string AudioParameterText() override {
    return d_->audio_init_result == 0 ? d_->audio_params : std::string();
  }

 private:
  std::shared_ptr<FakeDevices> d_;
};

class FakeSourceFactory final : public SourceFactory {
 public:
  explicit FakeSourceFactory(std::shared_ptr<FakeDevices> d) : d_(std::move(d)) {}
  std::unique_ptr<ScreenSource> MakeScreenCapture(SendQueue& packets) override {
    if (d_->no_screen) throw std::runtime_error("no screen capture on this machine");
    d_->video = &packets;
    return std::make_unique<FakeScreen>(d_);
  }
  std::unique_ptr<SoundSource> MakeSoundCapture(SendQueue& packets) override {
    if (d_->no_sound) throw std::runtime_error("no sound capture on this machine");
    d_->audio = &packets;
    return std::make_unique<FakeSound>(d_);
  }

 private:
  std::shared_ptr<FakeDevices> d_;
};

}  // namespace kestova::testing
