// AAC encoder worker: turns PCM chunks of the sound capture into audio media packets.
//
// The capture thread hands over one SoundChunk (interleaved device PCM and its sample
// count, moved, never copied) per 1024-sample output frame (AddChunk). The worker, which
// opens its own resampler and encoder for the device's format, resamples each chunk into
// exactly one frame of 1024 stereo samples of planar float at 48000 Hz, encodes it with
// FFmpeg's AAC encoder, and queues every encoded packet behind an ADTS header in an audio
// media packet (kind 8), which it hands to the sink it was made with. The worker
// sleeps while no chunk waits.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "media/adts.h"
#include "media/ffmpeg_ptr.h"
#include "media/media_packet.h"
#include "media/send_queue.h"
#include "media/sound_input.h"
#include "platform/blocking_queue.h"
#include "platform/thread.h"

namespace kestova {

// The encoder's fixed output format.
inline constexpr int kAacSamples = 1024;
inline constexpr int kAacRate = 48000;
inline constexpr int kAacChannels = 2;
inline constexpr AVSampleFormat kAacFormat = AV_SAMPLE_FMT_FLTP;
inline constexpr int64_t kAacBitRate = 131072;

// An audio media packet is the 25-byte header, the ADTS header and the AAC frame.
inline constexpr int kAudioPacketOverhead = kMediaHeaderSize + kAdtsHeaderSize;
inline constexpr size_t kAudioStagingSize = 10001;

// One chunk of interleaved device PCM: `samples` sample frames of the device's format;
// `first_sample_us`, the wall-clock moment (UTC microseconds) of its first sample, or
// kNoTime; `new_run` on the first chunk after the device was (re)opened.
struct SoundChunk {
  std::vector<uint8_t> pcm;
  int32_t samples = 0;
  int64_t first_sample_us = kNoTime;
  bool new_run = false;
};

// The wall clock now, UTC microseconds (the clock of the pulse input's packet pts).
int64_t MediaClockNowUs();

// Builds the audio media packet for one AAC frame in `staging`: media header (kind 8),
// ADTS header for 48000 Hz, then the frame. Returns the record length (AAC size + 32), or
// 0 when the frame cannot be carried: longer than ADTS can describe or than `staging`
// holds. Nothing is written past the end of `staging`.
size_t AssembleAudioPacket(std::span<uint8_t> staging, const uint8_t* aac, size_t aac_size,
                           int64_t time_stamp);

// An AAC encoder context with the fixed settings (planar float, 48000 Hz, stereo, 131072
// bit/s; profile, frame size and time base left to FFmpeg), not opened. Null when
// allocation fails.
ff::CodecContextPtr MakeAacEncoderContext(const AVCodec* encoder);

// Sets up `swr` (allocating it when null) to convert interleaved device PCM of the given
// format, channel count and rate to the encoder's format. A planar device format is taken
// as its packed counterpart, because the chunks carry interleaved samples. Returns 0, or
// a negative FFmpeg error.
int InitResampler(ff::SwrPtr& swr, const AVCodecContext& encoder, AVSampleFormat device_format,
                  int device_channels, int device_rate);

class AudioEncoderWorker final : public WorkerThread {
 public:
  // sink: where every audio packet goes; it must outlive the worker.
  explicit AudioEncoderWorker(PacketSink& sink);
  // Stops the thread, then frees the queued chunks and packets, the encoder and the
  // resampler.
  ~AudioEncoderWorker() override;

  // Opens the AAC encoder and a resampler from the device's format. Call once, before Start.
  // @retval 0  ready
  // @retval -5 no AAC encoder in this FFmpeg
  // @retval -6 the resampler did not initialise
  // @retval -7 the AAC encoder did not open
  int Open(AVSampleFormat device_format, int channels, int rate);
  // Takes over an opened encoder and an initialised resampler (what Open makes). Call once,
  // before Start.
  void Initialize(ff::CodecContextPtr encoder, ff::SwrPtr resampler);
  const AVCodecContext* Encoder() const { return encoder_.get(); }

  // Queues one chunk. When more than 100 chunks are queued they are all dropped first
  // (stale sound is dropped, not delayed). Returns 0, or -1 for a chunk with a negative
  // sample count (nothing queued).
  int AddChunk(SoundChunk chunk);

  // Ends the thread, also while it waits for a chunk; chunks are refused from then on.
  void Stop();

  size_t QueuedChunks() const { return chunks_.Size(); }
  // Encoded frames that could not be carried in a media packet (see AssembleAudioPacket).
  uint64_t DroppedPackets() const { return dropped_packets_.load(); }
  // Chunks that became no frame for the encoder (no buffer, the resampler or the encoder
  // failed). Each failure is also logged, the same line at most once a second.
  uint64_t FailedChunks() const { return failed_chunks_.load(); }
  // Chunks cleared unencoded by the rule of AddChunk (logged likewise).
  uint64_t DroppedChunks() const { return dropped_chunks_.load(); }

  // One pass of the loop: takes at most one chunk in and one packet out. The worker's own
  // thread runs it; when the thread is not started a single caller may drive it.
  // Returns true when a packet was queued.
  bool EncodeStep();

  // Called on the encoding thread with every frame just before it goes to the encoder;
  // for measurement. Set it before Initialize.
  void SetFrameObserver(std::function<void(const AVFrame&)> observer) {
    observer_ = std::move(observer);
  }

 protected:
  void Execute() override;

 private:
  bool EncodeChunk(const SoundChunk& chunk);
  // The steps of EncodeChunk; each false after it logged why.
  bool WritableFrame();  // the reused frame, made or made writable again
  bool StartNewRun();    // after a reopen: what the resampler and encoder hold is dropped
  bool Resample(const SoundChunk& chunk, AVFrame& f);
  bool ReceivePacket();

  // The capture thread appends chunks, the worker takes them.
  BlockingQueue<SoundChunk> chunks_;

  PacketSink& sink_;

  // Encoder and resampler: owned here after Initialize, used by the worker only.
  ff::CodecContextPtr encoder_;
  ff::SwrPtr resampler_;
  std::atomic<bool> ready_{false};
  int in_frame_bytes_ = 0;  // bytes per device sample frame, from the resampler's input

  // Worker only: one frame and one packet reused for every pass.
  ff::FramePtr frame_;
  ff::PacketPtr packet_;

  // Worker only. Each output packet's pts (48 kHz samples, less the encoder's delay) maps
  // back to the frame it starts in, and so to that frame's first-sample moment.
  struct FrameTime {
    int64_t pts;
    int64_t first_sample_us;
  };
  int64_t PacketStamp(int64_t pts);
  int64_t next_pts_ = 0;
  int64_t run_start_pts_ = 0;  // packets before it hold sound from before the last reopen
  int64_t last_stamp_ = INT64_MIN;
  std::deque<FrameTime> frame_times_;

  std::function<void(const AVFrame&)> observer_;  // set before Initialize, then read only
  std::atomic<uint64_t> dropped_packets_{0};
  std::atomic<uint64_t> failed_chunks_{0};
  std::atomic<uint64_t> dropped_chunks_{0};
};

}  // namespace kestova
