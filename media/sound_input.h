// Where the sound capture reads its PCM: one small interface, one backend per source.
//
//   Linux    PulseSoundInput   (sound_input_linux.cpp) the monitor of the default output, through
//                              libpulse on a main loop of the reading thread's own
//   Windows  WasapiSoundInput  (sound_input_win.cpp) loopback of the default playback device
//   any      FfmpegSoundInput  (ff_sound_input.h) an FFmpeg capture input, e.g. dshow
//
// This header needs neither FFmpeg nor Qt, so that the Windows backend builds and is tested
// alone with mingw-w64.
//
// Threads: Open, Format, Read and Close run on one thread at a time (the set-up first, then
// the capture thread); Interrupt may be called from any thread at any time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestova {

inline constexpr int64_t kNoTime = INT64_MIN;

// Interleaved samples of one of these types.
enum class PcmType { kS16, kS32, kFloat32 };
int PcmBytesPerSample(PcmType type);
const char* PcmTypeName(PcmType type);  // "s16", "s32", "f32"

struct PcmFormat {
  PcmType type = PcmType::kS16;
  int channels = 0;
  int rate = 0;
  bool operator==(const PcmFormat&) const = default;
};

// The wall clock now, UTC microseconds (the clock of every capture time here).
inline int64_t WallClockUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

struct SoundPiece {
  std::vector<uint8_t> pcm;  // whole sample frames of the input's Format()
  // When the piece's first sample was captured, by the wall clock, where the input knows it
  // (from the count of samples read, or the device's position stamp); kNoTime where not.
  int64_t first_sample_us = kNoTime;
  // The read had to wait for this piece to be captured (it did not come from a backlog).
  bool waited = false;
};

class SoundInput {
 public:
  virtual ~SoundInput() = default;
  // Opens the input (again after Close or after a Read that failed). Bounded: a server that
  // does not answer fails it in seconds. On failure, error says why in one line.
  // @retval 0  opened
  // @retval -1 not opened (no sound server, no such device)
  // @retval -2 the input gave no stream information
  // @retval -3 the input gives no sound
  // @retval -4 samples this program cannot take (no decoder, no channels, an unknown
  //            sample type, a rate below 47 Hz)
  virtual int Open(std::string& error) = 0;
  // The format of every piece, after an Open that succeeded.
  virtual PcmFormat Format() const = 0;
  // Waits for the next piece.
  // @retval 1  a piece
  // @retval 0  interrupted
  // @retval -1 the input failed (the server went away, the device was removed): Close, then
  //            Open again later
  virtual int Read(SoundPiece& piece) = 0;
  // From any thread: a Read or an Open that waits returns soon, and so does every later one.
  virtual void Interrupt() = 0;
  // Never waits on the server or the device without a bound.
  virtual void Close() = 0;
  // For log lines: what is captured ("the PulseAudio monitor of the default output").
  virtual std::string Describe() const = 0;
};

// Capture times of a stream that is read without gaps, from its sample count: a read
// returns no earlier than its last sample was captured, so the earliest (arrival less the
// samples so far) anchors sample 0. When every read of a window came more than kLaterUs
// later than the count says (samples lost on the way), the anchor moves later. How long
// a read took plays no part: reads of a backlog, slow or fast, get the times of their count.
class CaptureClock {
 public:
  static constexpr int64_t kLaterUs = 60000;
  static constexpr int kWindowReads = 50;
  void Reset(int rate);
  // A piece of `samples` that was read at arrival_us: its first sample's capture time.
  int64_t Stamp(int64_t arrival_us, int64_t samples);

 private:
  int rate_ = 0;
  int64_t count_ = 0;         // samples since the anchor
  int64_t anchor_ = kNoTime;  // capture time of the anchor's sample
  int reads_ = 0;             // reads in the current window
  int64_t late_min_ = INT64_MAX;
};

// This platform's default: what the default output plays (one file per OS).
std::unique_ptr<SoundInput> MakeDefaultSoundInput();
// The default recording device instead (a microphone, or a stereo-mix device where the
// system has one): PulseAudio's default source, WASAPI's default capture endpoint.
std::unique_ptr<SoundInput> MakeRecordingSoundInput();

}  // namespace kestova
