// Sound capture and chunking (SoundCapture).
//
// The capture thread reads PCM pieces from its sound input (media/sound_input.h: libpulse on
// Linux, WASAPI loopback on Windows, or an FFmpeg input), gathers the samples in one
// interleaved buffer and cuts it into chunks that each resample to exactly one 1024-sample
// AAC frame at 48000 Hz. Each chunk goes to the AAC encoder worker (AudioEncoderWorker,
// audio_encoder.h), which this object owns.
//
//   input --Read--> SoundChunker --AddChunk--> worker
//     (sound capture thread)              (aac encoder thread)
//
// While paused the thread goes on reading and throws the pieces away: the input stays open
// (a fresh record stream on an idle sound server may wait seconds for its first sound) and
// the server keeps no backlog. On resume what was captured before it is thrown away
// (ResumeDrain): by the pieces' capture times where the input gives them, else until reads
// have to wait; and an empty chunk buffer starts.
//
// An input that fails while running (the sound server went away) is closed and opened again
// at most every kReopenEvery, and at once on a resume; the status log hears of it once.
//
// Every chunk carries the wall-clock moment of its first sample: the piece's capture time,
// or where the input gives none, a read that waited ends as its last sample comes; from the
// earliest such moment on the sample count gives the time, so the stamps do not jitter with
// the reads.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "media/audio_encoder.h"
#include "media/capture.h"
#include "media/ffmpeg_ptr.h"
#include "media/sound_input.h"
#include "platform/blocking_queue.h"
#include "platform/thread.h"

namespace kestova {

// Device sample frames in chunk number `counter` (0 for the first) at `sample_rate`, so
// that each chunk becomes one 1024-sample frame at 48000 Hz. The usual rates use fixed
// counts; any other rate gets counts whose running sum is floor(n x 1024 x rate / 48000)
// after n chunks, so the chunks never drift from the device clock.
int32_t GetInSamples(int sample_rate, int64_t counter);

// The enumerator name of an FFmpeg sample format value ("AV_SAMPLE_FMT_S16"), or "No name".
std::string SampleFmtName(int format);

// Where the sound comes from: an FFmpeg input format, its input name and its options.
using SoundDevice = CaptureInput;
// What this platform's default sound output plays.
SoundDevice DefaultSoundDevice();

// After a resume, tells what the input kept during the pause from sound captured since.
// With capture times, a piece that ended before the resume is dropped and the first one
// that reaches past it is live, less its samples from before the resume (Skip); how long a
// read took says nothing then, as a busy CPU slows the reads of a backlog too. Without,
// reads that return at once came from the backlog: live sound starts with the second read
// in a row that waited (a single slow read may only be the thread waiting for a CPU), and
// the first of the two is kept meanwhile and taken with it.
class ResumeDrain {
 public:
  enum class Verdict { kDrop, kKeep, kLive };  // kDrop also drops what is kept
  struct Piece {
    int64_t first_sample_us = kNoTime;  // capture time, or kNoTime
    int64_t samples = 0;
    int rate = 0;
    bool waited = false;
  };
  // resume_us: the wall-clock moment of the resume, or kNoTime to go by the reads alone.
  void Start(int64_t resume_us = kNoTime) {
    active_ = true;
    keeping_ = false;
    resume_us_ = resume_us;
  }
  Verdict Feed(const Piece& piece);
  // Sample frames at the front of the last live piece that were captured before the resume.
  int64_t Skip() const { return skip_; }

 private:
  bool active_ = false;
  bool keeping_ = false;
  int64_t resume_us_ = kNoTime;
  int64_t skip_ = 0;
};

// Gathers interleaved device PCM and cuts it into chunks, moving each to the sink. Used by
// one thread only.
class SoundChunker {
 public:
  using Sink = std::function<void(SoundChunk&& chunk)>;
  static constexpr size_t kBufferSize = 1000001;
  static constexpr int64_t kEarlierUs = 1000;
  static constexpr int64_t kLaterUs = 60000;
  static constexpr int kLateWindowReads = 50;  // about a second of device pieces

  explicit SoundChunker(Sink sink) : sink_(std::move(sink)) {}

  // Starts over for a device format: empty buffer, chunk counter 0.
  void Reset(AVSampleFormat device_format, int channels, int sample_rate);

  // Appends interleaved PCM. Returns false, and keeps nothing of it, when it does not fit.
  bool Append(const uint8_t* data, size_t n);
  // As Append, for `n` bytes of whole sample frames whose first one came at first_sample_us
  // (as AppendFrame).
  bool AppendPcm(const uint8_t* data, size_t n, int64_t first_sample_us);
  // Appends a decoded frame in the device format, interleaving planar samples. Returns
  // false (nothing kept) when it does not fit or is not in the device format.
  // `first_sample_us` is the wall-clock moment (UTC microseconds) of the frame's first
  // sample as the reader saw it (never early, late by its wake-up), or kNoTime; the
  // buffer's time follows the sample count from the earliest such moment, and moves later
  // only when every read of a window came more than kLaterUs after the count's time.
  bool AppendFrame(const AVFrame& frame, int64_t first_sample_us = kNoTime);
  // Cuts every complete chunk from the front of the buffer; the remainder stays.
  // Returns the number of chunks cut.
  int CutChunks();

  size_t HeldBytes() const { return held_size_; }
  int64_t ChunkCount() const { return chunks_cut_; }

 private:
  Sink sink_;
  AVSampleFormat sample_fmt_ = AV_SAMPLE_FMT_NONE;
  int32_t channels = 0;
  int32_t sample_rate = 0;
  int32_t sample_size = 0;
  int32_t frame_bytes_ = 0;
  int32_t next_chunk_samples_ = 0;  // sample frames of the next chunk
  int64_t chunks_cut_ = 0;          // chunks cut so far
  // Wall clock of the first held sample: the anchor plus the samples cut since it.
  int64_t HeldStartUs() const;
  int64_t anchor_us_ = kNoTime;
  int64_t anchor_samples_ = 0;
  void Reanchor(int64_t start_us);
  void Stamp(int64_t first_sample_us);
  int late_reads_ = 0;               // reads in the current window
  int64_t late_min_us_ = INT64_MAX;  // least lateness against the count in the window
  size_t held_size_ = 0;             // bytes held in held_pcm_; less than one chunk after a cut
  std::array<uint8_t, kBufferSize> held_pcm_{};
};

// Codes of SoundCapture::SetUp:
//   0 set up, capture ready (paused until SetPaused(false))
//  -1 the sound input could not be opened (no sound server, no such device)
//  -2 the input gave no stream information
//  -3 the input gives no sound
//  -4 samples no chunk can be cut from (no decoder, no channels, an unknown sample type, a
//     rate below 47 Hz)
//  -5 no AAC encoder in this FFmpeg
//  -6 the resampler did not initialise
//  -7 the AAC encoder did not open
class SoundCapture final : public SoundSource, private WorkerThread {
 public:
  // A failed input is tried again at most this often while running.
  static constexpr std::chrono::seconds kReopenEvery{3};

  // packets: where the AAC worker puts its packets; it must outlive the capture.
  explicit SoundCapture(SendQueue& packets,
                        std::unique_ptr<SoundInput> input = MakeDefaultSoundInput());
  // Through FFmpeg's input (ff_sound_input.h).
  SoundCapture(SendQueue& packets, SoundDevice device);
  // As Stop().
  ~SoundCapture() override;

  // Main thread, once, before Start: paused, empty buffer; opens the input (the capture
  // thread takes it over open), then opens the AAC encoder and resampler and starts the
  // worker. On failure the object stays in the no-device state for good.
  int SetUp() override;
  void Start() override;
  // Main thread: ends the capture thread (also while it waits for the input), then stops
  // and frees the worker with its queued chunks. Never waits on the sound server.
  void Stop() override;
  void SetPaused(bool pause) override;
  void StartAfresh() override;
  // "源音频：<format>, <rate>, <n>通道;   录制成：<format>, <rate>, <n>通道" (UTF-8).
  std::string AudioParameterText() override;

  bool Paused() const { return paused_.load(); }
  bool NoDevice() const { return no_device_.load(); }
  bool InputOpen() const { return input_open_.load(); }
  int64_t ChunkCount() const { return chunk_count_.load(); }
  size_t HeldBytes() const { return held_bytes_.load(); }
  // Reads that failed while running (each closes the input for a reopen; logged, the same
  // line at most once a second).
  uint64_t FailedReads() const { return failed_reads_.load(); }
  // Reopens of a failed input that failed too (the first of a row is logged).
  uint64_t FailedReopens() const { return failed_reopens_.load(); }

 private:
  void Execute() override;
  bool Reopen();
  void Resume();
  void Take(SoundPiece& piece, int64_t read_us);

  // Opened by SetUp and by the capture thread; Interrupt from Stop on the main thread.
  const std::unique_ptr<SoundInput> input_;
  SendQueue& packets_;  // the worker's sink

  // Capture thread only once started.
  SoundPiece piece_;
  SoundPiece kept_;  // a read that the drain keeps
  int64_t kept_read_us_ = 0;
  std::unique_ptr<SoundChunker> chunker_;
  int64_t chunks_before_run_ = 0;  // chunks cut before the last resume or reopen
  ResumeDrain drain_;              // throws away what the pause kept
  std::chrono::steady_clock::time_point last_open_{};
  bool failure_reported_ = false;

  // The input's format and the encoder's: written by SetUp, then read only.
  PcmFormat format_;
  AVSampleFormat sample_fmt_ = AV_SAMPLE_FMT_NONE;
  int32_t out_format_ = AV_SAMPLE_FMT_NONE;
  int32_t out_rate_ = 0;
  int32_t out_channels_ = 0;

  // The worker: made by SetUp, freed by Stop, both on the main thread; the capture thread
  // hands it chunks (Stop stops the worker before it joins that thread).
  std::unique_ptr<AudioEncoderWorker> worker_;

  // The main thread's pause states for the capture thread; closed by Stop, which is the
  // capture thread's one signal to end.
  BlockingQueue<bool> pause_states_;
  std::atomic<bool> paused_{true};  // written by the main thread, read by the capture thread
  std::atomic<int64_t> resumed_us_{kNoTime};  // main thread: the moment of the last resume
  std::atomic<bool> no_device_{false};        // written by SetUp only
  std::atomic<bool> input_open_{false};       // written by the capture thread, for watching
  std::atomic<int64_t> chunk_count_{0};       // written by the capture thread, for watching
  std::atomic<size_t> held_bytes_{0};         // written by the capture thread, for watching
  std::atomic<uint64_t> failed_reads_{0};     // written by the capture thread
  std::atomic<uint64_t> failed_reopens_{0};   // written by the capture thread
};

}  // namespace kestova
