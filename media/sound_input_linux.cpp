// The monitor of the default output, read through libpulse (PulseAudio, or PipeWire's pulse
// server). The main loop is a plain pa_mainloop iterated by the reading thread itself, with
// a bounded wait each round: no second thread inside libpulse, so nothing in it can hold a
// lock that a close then waits for (FFmpeg's pulse input, on a threaded main loop, could wait
// for ever in its close once the server had died). Every peeked fragment is dropped before
// the read returns, so no memory block of the server stays in use across calls either.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "media/sound_input.h"

namespace kestova {
namespace {

using Clock = std::chrono::steady_clock;

constexpr pa_sample_spec kSpec{PA_SAMPLE_S16LE, 48000, 2};
constexpr size_t kFrameBytes = 4;
// Each round of the loop waits at most this long, so that nothing waits unbounded even if a
// wake-up were lost.
constexpr int kRoundMs = 100;
// A server that accepts the connection but does not answer fails the open after this long.
constexpr auto kOpenTimeout = std::chrono::seconds(3);

class PulseSoundInput final : public SoundInput {
 public:
  explicit PulseSoundInput(std::string source) : source_(std::move(source)) {}
  ~PulseSoundInput() override { Close(); }
  PulseSoundInput(const PulseSoundInput&) = delete;
  PulseSoundInput& operator=(const PulseSoundInput&) = delete;

  int Open(std::string& error) override;
  PcmFormat Format() const override { return {PcmType::kS16, kSpec.channels, int(kSpec.rate)}; }
  int Read(SoundPiece& piece) override;
  void Interrupt() override;
  void Close() override;
  std::string Describe() const override { return "the PulseAudio source \"" + source_ + "\""; }

 private:
  // One round of the loop, waiting at most kRoundMs. false when the loop itself failed.
  bool Iterate();
  bool Broken() const;
  int Fail(std::string& error, const std::string& why);

  const std::string source_;
  // Owned by the thread that opens and reads; loop_ also read by Interrupt under wake_lock_.
  std::mutex wake_lock_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::atomic<bool> interrupted_{false};
  CaptureClock clock_;
};

int PulseSoundInput::Fail(std::string& error, const std::string& why) {
  error = "cannot open " + Describe() + ": " + why;
  Close();
  return -1;
}

int PulseSoundInput::Open(std::string& error) {
  Close();
  pa_mainloop* loop = pa_mainloop_new();
  if (loop == nullptr) return Fail(error, "no main loop");
  {
    std::lock_guard lock(wake_lock_);
    loop_ = loop;
  }
  context_ = pa_context_new(pa_mainloop_get_api(loop_), "Kestova桌面直播");
  if (context_ == nullptr) return Fail(error, "no context");
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return Fail(error, pa_strerror(pa_context_errno(context_)));
  }
  const auto deadline = Clock::now() + kOpenTimeout;
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return Fail(error, pa_strerror(pa_context_errno(context_)));
    if (interrupted_.load()) return Fail(error, "interrupted");
    if (Clock::now() > deadline) return Fail(error, "the sound server does not answer");
    if (!Iterate()) return Fail(error, "the main loop failed");
  }

  stream_ = pa_stream_new(context_, "sound for the console", &kSpec, nullptr);
  if (stream_ == nullptr) return Fail(error, pa_strerror(pa_context_errno(context_)));
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &kSpec));  // 10 ms pieces
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(stream_, source_.c_str(), &attr, flags) < 0) {
    return Fail(error, pa_strerror(pa_context_errno(context_)));
  }
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) return Fail(error, pa_strerror(pa_context_errno(context_)));
    if (interrupted_.load()) return Fail(error, "interrupted");
    if (Clock::now() > deadline) return Fail(error, "the sound server does not answer");
    if (!Iterate()) return Fail(error, "the main loop failed");
  }
  clock_.Reset(static_cast<int>(kSpec.rate));
  return 0;
}

bool PulseSoundInput::Iterate() {
  if (pa_mainloop_prepare(loop_, kRoundMs * 1000) < 0) return false;
  if (pa_mainloop_poll(loop_) < 0) return false;
  return pa_mainloop_dispatch(loop_) >= 0;
}

bool PulseSoundInput::Broken() const {
  return stream_ == nullptr || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
         pa_stream_get_state(stream_) != PA_STREAM_READY;
}

int PulseSoundInput::Read(SoundPiece& piece) {
  bool waited = false;
  for (;;) {
    if (interrupted_.load()) return 0;
    if (Broken()) return -1;
    const size_t readable = pa_stream_readable_size(stream_);
    if (readable == static_cast<size_t>(-1)) return -1;
    if (readable > 0) {
      const void* data = nullptr;
      size_t n = 0;
      if (pa_stream_peek(stream_, &data, &n) < 0) return -1;
      if (n > 0 && data != nullptr) {
        // The server's latency of a monitor source is no guide to a sample's age (on a null
        // sink it stays near 0.7 s while pieces come as they are captured): the count is.
        piece.first_sample_us = clock_.Stamp(WallClockUs(), static_cast<int64_t>(n / kFrameBytes));
        const auto* bytes = static_cast<const uint8_t*>(data);
        piece.pcm.assign(bytes, bytes + n);
        piece.waited = waited;
        pa_stream_drop(stream_);
        return 1;
      }
      // A hole (samples the server lost) is skipped; nothing at all needs a new round.
      if (n > 0) {
        pa_stream_drop(stream_);
        continue;
      }
    }
    waited = true;
    if (!Iterate()) return -1;
  }
}

void PulseSoundInput::Interrupt() {
  interrupted_.store(true);
  std::lock_guard lock(wake_lock_);
  if (loop_ != nullptr) pa_mainloop_wakeup(loop_);
}

void PulseSoundInput::Close() {
  // Neither call waits for the server: they drop the connection on this side.
  if (stream_ != nullptr) {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  pa_mainloop* loop = nullptr;
  {
    std::lock_guard lock(wake_lock_);
    loop = loop_;
    loop_ = nullptr;
  }
  if (loop != nullptr) pa_mainloop_free(loop);
}

}  // namespace

std::unique_ptr<SoundInput> MakeDefaultSoundInput() {
  return std::make_unique<PulseSoundInput>("@DEFAULT_MONITOR@");
}

std::unique_ptr<SoundInput> MakeRecordingSoundInput() {
  return std::make_unique<PulseSoundInput>("@DEFAULT_SOURCE@");
}

}  // namespace kestova
