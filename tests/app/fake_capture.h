// Capture pipelines whose rates, device presence and set-up results a test sets, and which
// record what the console link asks of them: a machine cannot give a capture rate of 25 or
// a missing sound card on demand. They queue no media.
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/capture.h"

namespace kestova::testing {

// Shared between the test and the captures the link owns. The link calls the steering
// operations on the main thread and TakePacket/Stop on its own thread; the fields the link
// thread touches are atomic.
struct FakeDevices {
  // What the test chooses.
  bool no_screen = false;  // the screen capture cannot even be made
  int video_init_result = 0;
  int audio_init_result = 0;
  int32_t capture_rate = 30;
  std::string audio_params = "48000Hz 2ch";

  // What the link did, main thread.
  struct VideoSetUp {
    int32_t rate, width, height, bitrate;
  };
  std::vector<VideoSetUp> video_set_ups;
  std::vector<int32_t> intervals;       // every SetOutputRate, in order
  std::atomic<int32_t> interval{-100};  // the current output rate
  std::atomic<bool> video_started{false};
  std::atomic<bool> audio_started{false};
  std::atomic<bool> audio_paused{true};
  std::atomic<int> stopped{0};
};

class FakeScreen final : public ScreenSource {
 public:
  explicit FakeScreen(std::shared_ptr<FakeDevices> d) : d_(std::move(d)) {}
  int SetUp(int32_t rate, int32_t width, int32_t height, int32_t bitrate) override {
    d_->video_set_ups.push_back({rate, width, height, bitrate});
    return d_->video_init_result;
  }
  void SetDoorbell(std::shared_ptr<Doorbell>) override {}
  void Start() override { d_->video_started.store(true); }
  void Stop() override { ++d_->stopped; }
  void SetPaused(bool) override {}
  void SetOutputRate(int32_t interval) override {
    d_->intervals.push_back(interval);
    d_->interval.store(interval);
  }
  void GetRates(int32_t& screen, int32_t& interval) override {
    screen = d_->capture_rate;
    interval = d_->interval.load();
  }
  int32_t TakePacket(MediaBlock&) override { return -1; }

 private:
  std::shared_ptr<FakeDevices> d_;
};

class FakeSound final : public SoundSource {
 public:
  explicit FakeSound(std::shared_ptr<FakeDevices> d) : d_(std::move(d)) {}
  int SetUp() override { return d_->audio_init_result; }
  void SetDoorbell(std::shared_ptr<Doorbell>) override {}
  void Start() override { d_->audio_started.store(true); }
  void Stop() override { ++d_->stopped; }
  void SetPaused(bool pause) override { d_->audio_paused.store(pause); }
  int32_t TakePacket(MediaBlock&) override { return -1; }
  std::string AudioParameterText() override {
    return d_->audio_init_result == 0 ? d_->audio_params : std::string();
  }

 private:
  std::shared_ptr<FakeDevices> d_;
};

class FakeSourceFactory final : public SourceFactory {
 public:
  explicit FakeSourceFactory(std::shared_ptr<FakeDevices> d) : d_(std::move(d)) {}
  std::unique_ptr<ScreenSource> MakeScreenCapture() override {
    if (d_->no_screen) throw std::runtime_error("no screen capture on this machine");
    return std::make_unique<FakeScreen>(d_);
  }
  std::unique_ptr<SoundSource> MakeSoundCapture() override {
    return std::make_unique<FakeSound>(d_);
  }

 private:
  std::shared_ptr<FakeDevices> d_;
};

}  // namespace kestova::testing
