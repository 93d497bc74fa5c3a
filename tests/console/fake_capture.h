// Captures whose packets the test hands in: exact packets at exact times, which a real
// screen and sound card cannot give on demand. The link takes them through the same
// send queues the real encoder workers fill, which ring the session's doorbell.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "media/capture.h"
#include "media/media_packet.h"

namespace kestova::testing {

// Shared between the test and the captures the link owns.
struct FakeMedia {
  SendQueue video{SendQueue::Overflow::kVideo};
  SendQueue audio{SendQueue::Overflow::kAudio};
  int video_init_result = 0;
  int audio_init_result = 0;
  std::string video_setup_notice;
  std::atomic<bool> video_paused{false};
  std::atomic<bool> audio_paused{false};
  std::atomic<int> stopped{0};
  std::atomic<int> interval{0};
  std::atomic<int> audio_requests{0};  // TakePacket calls on the sound capture
};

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
  explicit FakeScreen(std::shared_ptr<FakeMedia> m) : m_(std::move(m)) {}
  int SetUp(int32_t, int32_t, int32_t, int32_t) override { return m_->video_init_result; }
  void SetDoorbell(std::shared_ptr<Doorbell> bell) override { m_->video.SetDoorbell(bell); }
  void Start() override {}
  void Stop() override { ++m_->stopped; }
  void SetPaused(bool paused) override { m_->video_paused.store(paused); }
  void SetOutputRate(int32_t interval) override { m_->interval.store(interval); }
  void GetRates(int32_t& screen, int32_t& interval) override {
    screen = 30;
    interval = m_->interval.load();
  }
  int32_t TakePacket(MediaBlock& out) override { return m_->video.TakePacket(out); }
  std::string SetupNotice() const override { return m_->video_setup_notice; }

 private:
  std::shared_ptr<FakeMedia> m_;
};

class FakeSound final : public SoundSource {
 public:
  explicit FakeSound(std::shared_ptr<FakeMedia> m) : m_(std::move(m)) {}
  int SetUp() override { return m_->audio_init_result; }
  void SetDoorbell(std::shared_ptr<Doorbell> bell) override { m_->audio.SetDoorbell(bell); }
  void Start() override {}
  void Stop() override { ++m_->stopped; }
  void SetPaused(bool paused) override { m_->audio_paused.store(paused); }
  int32_t TakePacket(MediaBlock& out) override {
    ++m_->audio_requests;
    return m_->audio_init_result != 0 ? -1 : m_->audio.TakePacket(out);
  }
  std::string AudioParameterText() override { return "fake 48000 Hz stereo"; }

 private:
  std::shared_ptr<FakeMedia> m_;
};

class FakeSourceFactory final : public SourceFactory {
 public:
  explicit FakeSourceFactory(std::shared_ptr<FakeMedia> m) : m_(std::move(m)) {}
  std::unique_ptr<ScreenSource> MakeScreenCapture() override {
    return std::make_unique<FakeScreen>(m_);
  }
  std::unique_ptr<SoundSource> MakeSoundCapture() override {
    return std::make_unique<FakeSound>(m_);
  }

 private:
  std::shared_ptr<FakeMedia> m_;
};

}  // namespace kestova::testing
