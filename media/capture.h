// What the live session needs of the two capture pipelines. The real ones are
// ScreenCapture (screen, H.264) and SoundCapture (sound, AAC); tests may give others.
//
// Threads: SetUp, SetDoorbell and SetReport run on the main thread before Start; SetPaused,
// SetOutputRate, GetRates, AudioParameterText and Stop on the main thread; TakePacket on
// the console link's sender thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/media_packet.h"
#include "platform/system.h"

namespace kestova {

// A plain-words line for the status log; callable from any thread.
using StatusReport = std::function<void(const std::string&)>;

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // 0, or the code of the set-up step that failed (-9, -2, -3, -4, -10, -11).
  virtual int SetUp(int32_t frame_rate, int32_t width, int32_t height, int32_t bit_rate) = 0;
  // After a successful SetUp: a plain-words note the user should see in the status log
  // (e.g. a capture rate that had to be assumed), or empty.
  virtual std::string SetupNotice() const { return {}; }
  virtual void SetReport(StatusReport) {}
  // The monitor to capture; nullopt for the whole desktop (the default). Before SetUp it
  // chooses what SetUp opens; while running the capture reopens on it at its next step.
  virtual void SetScreenRect(const std::optional<ScreenRect>&) {}
  // Rung for every packet queued.
  virtual void SetDoorbell(std::shared_ptr<Doorbell> bell) = 0;
  virtual void Start() = 0;  // the capture thread's loop begins, paused
  // Ends the capture thread and its encoder worker, also when they wait.
  virtual void Stop() = 0;
  virtual void SetPaused(bool paused) = 0;
  virtual void SetOutputRate(int32_t rate) = 0;
  virtual void GetRates(int32_t& capture_rate, int32_t& output_rate) = 0;
  // Moves the oldest packet into out and returns its length, or -1 when none is queued.
  virtual int32_t TakePacket(MediaBlock& out) = 0;
  // Drops what is queued; the next picture is encoded as a key frame.
  virtual void StartAfresh() {}
};

class SoundSource {
 public:
  virtual ~SoundSource() = default;
  // 0, or the code of the set-up step that failed (-1 to -7).
  virtual int SetUp() = 0;
  virtual void SetDoorbell(std::shared_ptr<Doorbell> bell) = 0;
  // Where a sound input that fails and comes back is reported, once each.
  virtual void SetReport(StatusReport) {}
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void SetPaused(bool paused) = 0;          // stays paused without a device
  virtual int32_t TakePacket(MediaBlock& out) = 0;  // -1 also when there is no device
  virtual std::string AudioParameterText() = 0;     // empty without a device
  virtual void StartAfresh() {}                     // drops what is queued
};

// Makes the capture objects for the live session's set-up.
class SourceFactory {
 public:
  virtual ~SourceFactory() = default;
  virtual std::unique_ptr<ScreenSource> MakeScreenCapture() = 0;
  virtual std::unique_ptr<SoundSource> MakeSoundCapture() = 0;
};

// The real devices of this platform (screen and sound card output); the screen through the
// X server's input (x11grab, gdigrab on Windows).
std::unique_ptr<SourceFactory> MakeDeviceSourceFactory();
// The same, with the screen source the session and the settings file's [Capture] Screen
// choose (on a Wayland session the ScreenCast portal, whose token the file keeps), and the
// sound input sound_device names (media/ff_sound_input.h MakeSoundInput; empty for this
// platform's default).
std::unique_ptr<SourceFactory> MakeDeviceSourceFactory(const std::string& settings_path,
                                                       const std::string& sound_device = {});

// The screen source for settings_path, one file per OS (media/session_screen_*.cpp).
std::unique_ptr<ScreenSource> MakeSessionScreenSource(const std::string& settings_path);
// The program is ending during its start-up: a question the screen source put to the
// desktop (the Wayland portal's) is withdrawn, and none is asked any more. Main thread.
void WithdrawScreenQuestions();

}  // namespace kestova
