// What the console link needs of the two capture pipelines. The real ones are
// TEncodeAV (screen, H.264) and TEncodeAudio (sound, AAC); tests may give others.
//
// Threads: initialize runs on the creating (main) thread before Start; setWorkState,
// SetInterval, GetFrameCount and GetAudioParamStr on the main thread; GetPackage on the
// console link thread; Stop on the console link thread at shutdown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/media_packet.h"

namespace kestova {

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // 0, or the code of the set-up step that failed (-9, -2, -3, -4, -10, -11).
  virtual int initialize(int32_t nFrameRate, int32_t nWidth, int32_t nHeight, int32_t nBitrate) = 0;
  // After a successful initialize: a plain-words note the user should see in the status
  // log (e.g. a capture rate that had to be assumed), or empty.
  virtual std::string SetupNotice() const { return {}; }
  virtual void Start() = 0;  // the capture thread's loop begins
  // Terminates the capture thread, waits for it, then stops and frees its encoder worker.
  virtual void Stop() = 0;
  virtual void setWorkState(bool bWorkState) = 0;  // true pauses, false runs
  virtual void SetInterval(int32_t interval) = 0;
  virtual void GetFrameCount(int32_t& screenFramerate, int32_t& interval) = 0;
  // Moves the oldest packet into out and returns its length, or -1 when none is queued.
  virtual int32_t GetPackage(MediaBlock& out) = 0;
};

class SoundCapture {
 public:
  virtual ~SoundCapture() = default;
  // 0, or the code of the set-up step that failed (-1 to -7).
  virtual int initialize() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void setWorkState(bool pause) = 0;        // true pauses; stays paused without a device
  virtual int32_t GetPackage(MediaBlock& out) = 0;  // -1 also when there is no device
  virtual std::string GetAudioParamStr() = 0;       // empty without a device
};

// Makes the capture objects for the console link's set-up.
class CaptureFactory {
 public:
  virtual ~CaptureFactory() = default;
  virtual std::unique_ptr<ScreenCapture> MakeScreenCapture() = 0;
  virtual std::unique_ptr<SoundCapture> MakeSoundCapture() = 0;
};

// The real devices of this platform (screen and sound card output).
std::unique_ptr<CaptureFactory> MakeDeviceCaptureFactory();

}  // namespace kestova
