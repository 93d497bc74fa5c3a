// The WASAPI sound inputs under Wine on the test host's PulseAudio server (winepulse, one
// null sink whose monitor is the default source): a tone rendered on the default playback
// device by this process comes back through the input; a waiting read is interrupted;
// without a sound server the open fails. KESTOVA_NO_SOUND_SERVER=1 says which host it is.
//
// Loopback: Wine 8 takes AUDCLNT_STREAMFLAGS_LOOPBACK in Initialize but keeps a render
// stream, so GetService(IAudioCaptureClient) fails with AUDCLNT_E_WRONG_ENDPOINT_TYPE; those
// cases skip with that finding, and run in full where loopback works. The recording input
// (the same code but the endpoint and the flag) reads the sink's monitor under Wine.
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "media/sound_input.h"
#include "media/wasapi_ids_win.h"

namespace kestova {
namespace {

using Clock = std::chrono::steady_clock;

using namespace wasapi;

bool NoSoundServer() {
  const char* v = std::getenv("KESTOVA_NO_SOUND_SERVER");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

int TimeScale() {
  const char* v = std::getenv("KESTOVA_TIME_SCALE");
  const int s = v != nullptr ? std::atoi(v) : 1;
  return s > 0 ? s : 1;
}

// Plays a 1 kHz tone on the default playback device in the mix format, from its own thread.
class TonePlayer {
 public:
  TonePlayer() : thread_([this] { Run(); }) {}
  ~TonePlayer() {
    stop_.store(true);
    thread_.join();
  }
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;
  // Empty while it plays; else the step that failed.
  std::string Error() {
    while (!started_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return error_;
  }

 private:
  void Run() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Play();
    started_.store(true);
    CoUninitialize();
  }
  void Play() {
    IMMDeviceEnumerator* devices = nullptr;
    IMMDevice* device = nullptr;
    IAudioClient* client = nullptr;
    IAudioRenderClient* render = nullptr;
    WAVEFORMATEX* mix = nullptr;
    auto done = [&](const char* error) {
      if (error != nullptr) error_ = error;
      started_.store(true);
      if (render != nullptr) render->Release();
      if (client != nullptr) client->Release();
      if (device != nullptr) device->Release();
      if (devices != nullptr) devices->Release();
      if (mix != nullptr) CoTaskMemFree(mix);
    };
    if (FAILED(CoCreateInstance(kMMDeviceEnumerator, nullptr, CLSCTX_ALL, kIMMDeviceEnumerator,
                                reinterpret_cast<void**>(&devices))) ||
        FAILED(devices->GetDefaultAudioEndpoint(eRender, eConsole, &device)) ||
        FAILED(device->Activate(kIAudioClient, CLSCTX_ALL, nullptr,
                                reinterpret_cast<void**>(&client))) ||
        FAILED(client->GetMixFormat(&mix))) {
      return done("no playback device");
    }
    const bool is_float = mix->wBitsPerSample == 32;  // the shared mix format is float here
    if (FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 2000000, 0, mix, nullptr)) ||
        FAILED(client->GetService(kIAudioRenderClient, reinterpret_cast<void**>(&render)))) {
      return done("the render client did not open");
    }
    UINT32 size = 0;
    client->GetBufferSize(&size);
    client->Start();
    started_.store(true);
    const double step = 2 * std::numbers::pi * 1000.0 / mix->nSamplesPerSec;
    double phase = 0;
    while (!stop_.load()) {
      UINT32 padding = 0;
      client->GetCurrentPadding(&padding);
      const UINT32 n = size - padding;
      BYTE* data = nullptr;
      if (n > 0 && SUCCEEDED(render->GetBuffer(n, &data))) {
        for (UINT32 i = 0; i < n; ++i) {
          const double v = 0.5 * std::sin(phase);
          phase += step;
          for (int c = 0; c < mix->nChannels; ++c) {
            const size_t at = (size_t{i} * mix->nChannels + c);
            if (is_float) {
              reinterpret_cast<float*>(data)[at] = static_cast<float>(v);
            } else {
              reinterpret_cast<int16_t*>(data)[at] = static_cast<int16_t>(v * 32767);
            }
          }
        }
        render->ReleaseBuffer(n, 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    client->Stop();
    done(nullptr);
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};
  std::string error_;
  std::thread thread_;
};

// The first channel of interleaved pieces as floats.
void AppendMono(const SoundPiece& p, const PcmFormat& f, std::vector<float>& out) {
  const size_t bytes = static_cast<size_t>(PcmBytesPerSample(f.type));
  const size_t frame = bytes * static_cast<size_t>(f.channels);
  for (size_t at = 0; at + frame <= p.pcm.size(); at += frame) {
    const uint8_t* s = p.pcm.data() + at;
    float v = 0;
    if (f.type == PcmType::kFloat32) {
      std::memcpy(&v, s, 4);
    } else if (f.type == PcmType::kS16) {
      int16_t x;
      std::memcpy(&x, s, 2);
      v = static_cast<float>(x) / 32768.0f;
    } else {
      int32_t x;
      std::memcpy(&x, s, 4);
      v = static_cast<float>(x / 2147483648.0);
    }
    out.push_back(v);
  }
}

// Share of the signal's energy at hz (a single-bin DFT against the total).
double ToneShare(const std::vector<float>& x, size_t from, size_t to, int rate, double hz) {
  double re = 0, im = 0, total = 0;
  for (size_t i = from; i < to; ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    re += x[i] * std::cos(w);
    im += x[i] * std::sin(w);
    total += double{x[i]} * x[i];
  }
  const double n = static_cast<double>(to - from);
  return total > 0 ? 2 * (re * re + im * im) / n / total : 0;
}

struct Kind {
  const char* name;
  bool loopback;
};

class Wasapi : public ::testing::TestWithParam<Kind> {
 protected:
  std::unique_ptr<SoundInput> Make() const {
    return GetParam().loopback ? MakeDefaultSoundInput() : MakeRecordingSoundInput();
  }
  // Opens, or skips where Wine has no loopback; any other failure fails.
  void OpenOrSkip(SoundInput& input) {
    std::string error;
    const int opened = input.Open(error);
    if (opened != 0 && GetParam().loopback &&
        error.find("IAudioCaptureClient") != std::string::npos &&
        error.find("0x88890003") != std::string::npos) {
      std::printf("%s\n", error.c_str());
      GTEST_SKIP() << "this system's WASAPI has no loopback capture: " << error;
    }
    ASSERT_EQ(opened, 0) << error;
  }
};

TEST_P(Wasapi, OpensOnTheDefaultDeviceOrSaysWhyNot) {
  auto input = Make();
  if (NoSoundServer()) {
    std::string error;
    EXPECT_EQ(input->Open(error), -1);
    EXPECT_NE(error.find("cannot open WASAPI"), std::string::npos) << error;
    std::printf("without a sound server: %s\n", error.c_str());
    return;
  }
  OpenOrSkip(*input);
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  const PcmFormat f = input->Format();
  std::printf("%s format: %s, %d Hz, %d channels\n", GetParam().name, PcmTypeName(f.type), f.rate,
              f.channels);
  EXPECT_GT(f.rate, 0);
  EXPECT_GT(f.channels, 0);
  input->Close();
}

// 3 s of sound while the tone plays: pieces at the device's pace, the tone in them.
TEST_P(Wasapi, ToneRenderedOnTheOutputComesBack) {
  if (NoSoundServer()) GTEST_SKIP() << "no sound server on this host";
  auto input = Make();
  OpenOrSkip(*input);
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  const PcmFormat f = input->Format();
  TonePlayer player;
  ASSERT_EQ(player.Error(), "");

  std::vector<float> x;
  size_t pieces = 0, silent_made = 0;
  int64_t first_time = kNoTime, last_time = kNoTime;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(10 * TimeScale());
  SoundPiece p;
  while (x.size() < static_cast<size_t>(3 * f.rate) && Clock::now() < deadline) {
    ASSERT_EQ(input->Read(p), 1);
    ++pieces;
    if (first_time == kNoTime) first_time = p.first_sample_us;
    last_time = p.first_sample_us;
    const size_t before = x.size();
    AppendMono(p, f, x);
    bool all_zero = true;
    for (size_t i = before; i < x.size(); ++i) all_zero = all_zero && x[i] == 0;
    if (all_zero) ++silent_made;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  input->Close();
  const size_t onset = [&] {
    for (size_t i = 0; i < x.size(); ++i)
      if (std::fabs(x[i]) > 0.05f) return i;
    return x.size();
  }();
  std::printf(
      "%s: %zu pieces (%zu silent), %.2f s of sound in %.2f s, capture times over %.2f "
      "s, tone from %.3f s\n",
      GetParam().name, pieces, silent_made, static_cast<double>(x.size()) / f.rate, wall,
      static_cast<double>(last_time - first_time) / 1e6, static_cast<double>(onset) / f.rate);
  ASSERT_GE(x.size(), static_cast<size_t>(3 * f.rate)) << "the input fell behind the clock";
  ASSERT_LT(onset + static_cast<size_t>(f.rate), x.size()) << "no tone came back";
  // By 100 ms windows: a window is the tone, or holds gaps where Wine's render or capture
  // ran late on a busy machine (silence in the sink; on a load of 18 only 6 of 30 windows were
  // whole); samples read wrongly would leave no window clean.
  const size_t window = static_cast<size_t>(f.rate) / 10;
  int clean = 0, windows = 0;
  std::string shares;
  for (size_t from = onset; from + window <= x.size(); from += window, ++windows) {
    const double share = ToneShare(x, from, from + window, f.rate, 1000);
    if (share >= 0.9) ++clean;
    char text[8];
    std::snprintf(text, sizeof text, " %d", static_cast<int>(100 * share));
    shares += text;
  }
  std::printf("%s: %d of %d windows of 100 ms are the clean 1 kHz tone; shares (%%):%s\n",
              GetParam().name, clean, windows, shares.c_str());
  EXPECT_GE(clean, 3);
}

TEST_P(Wasapi, InterruptEndsAWaitingReadAndEveryLaterOne) {
  if (NoSoundServer()) GTEST_SKIP() << "no sound server on this host";
  auto input = Make();
  OpenOrSkip(*input);
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    input->Interrupt();
  });
  SoundPiece p;
  int last = 1;
  for (int i = 0; i < 100000 && last == 1; ++i) last = input->Read(p);
  stopper.join();
  EXPECT_EQ(last, 0);
  EXPECT_EQ(input->Read(p), 0);
  input->Close();
}

INSTANTIATE_TEST_SUITE_P(Inputs, Wasapi,
                         ::testing::Values(Kind{"loopback", true}, Kind{"recording", false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kestova
