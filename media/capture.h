// What the live session needs of the two capture pipelines. The real ones are
// ScreenCapture (screen, H.264) and SoundCapture (sound, AAC); tests may give others. Each
// is made with the send queue its encoder worker fills (the live session owns both queues
// and the console link's sender takes from them).
//
// Threads: SetUp and Start run on the main thread, once, in this order; SetPaused,
// SetOutputRate, GetRates, AudioParameterText, StartAfresh and Stop on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/send_queue.h"
#include "platform/screen_choice.h"
#include "platform/system.h"

namespace kestova {

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // 0, or the code of the set-up step that failed (-9, -2, -3, -4, -10, -11).
  virtual int SetUp(int32_t frame_rate, int32_t width, int32_t height, int32_t bit_rate) = 0;
  // After a successful SetUp: plain-words notes the user should see in the status log
  // (e.g. a capture rate that had to be assumed).
  virtual std::vector<std::string> SetupNotices() const { return {}; }
  // Whether [Capture] Monitor chooses what is captured (not on the Wayland portal, where the
  // desktop lets the teacher pick).
  virtual bool MonitorChoiceApplies() const { return true; }
  // The monitor to capture; nullopt for the whole desktop (the default). Before SetUp it
  // chooses what SetUp opens; while running the capture reopens on it at its next step.
  virtual void SetScreenRect(const std::optional<ScreenRect>&) {}
  virtual void Start() = 0;  // the capture thread's loop begins, paused
  // Ends the capture thread and its encoder worker, also when they wait.
  virtual void Stop() = 0;
  virtual void SetPaused(bool paused) = 0;
  virtual void SetOutputRate(int32_t rate) = 0;
  virtual void GetRates(int32_t& capture_rate, int32_t& output_rate) = 0;
  // Drops what is queued; the next picture is encoded as a key frame.
  virtual void StartAfresh() {}
};

class SoundSource {
 public:
  virtual ~SoundSource() = default;
  // 0, or the code of the set-up step that failed (-1 to -7).
  virtual int SetUp() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void SetPaused(bool paused) = 0;       // stays paused without a device
  virtual std::string AudioParameterText() = 0;  // empty without a device
  virtual void StartAfresh() {}                  // drops what is queued
};

// Makes the capture objects for the live session's set-up, each with the queue its worker
// fills (which outlives it).
class SourceFactory {
 public:
  virtual ~SourceFactory() = default;
  virtual std::unique_ptr<ScreenSource> MakeScreenCapture(SendQueue& packets) = 0;
  virtual std::unique_ptr<SoundSource> MakeSoundCapture(SendQueue& packets) = 0;
};

// What app/ read from the settings file for the captures, and where a new restore token of
// the Wayland portal goes back to be kept (main thread).
struct CaptureSettings {
  ScreenSetting screen = ScreenSetting::kAuto;  // [Capture] Screen
  bool screen_unknown = false;                  // Screen had a value that is none of the three
  std::string restore_token;                    // [Capture] RestoreToken
  std::function<void(const std::string&)> keep_token;
  // The sound input (media/ff_sound_input.h MakeSoundInput; empty for this platform's default).
  std::string sound_device;
};

// The real devices of this platform (screen and sound card output); the screen through the
// FFmpeg screen device (x11grab, gdigrab on Windows).
std::unique_ptr<SourceFactory> MakeDeviceSourceFactory();
// The same, with the screen source the session and `settings` choose (on a Wayland session
// the ScreenCast portal) and the sound input settings.sound_device names.
std::unique_ptr<SourceFactory> MakeDeviceSourceFactory(CaptureSettings settings);

// The screen source for `settings`, one file per OS (media/session_screen_*.cpp).
std::unique_ptr<ScreenSource> MakeSessionScreenSource(const CaptureSettings& settings,
                                                      SendQueue& packets);
// The program is ending during its start-up: a question the screen source put to the
// desktop (the Wayland portal's) is withdrawn, and none is asked any more. Main thread.
void WithdrawScreenQuestions();

}  // namespace kestova
