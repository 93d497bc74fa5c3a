// H.264 encoder worker: turns captured pictures into video media packets, which it hands to
// the sink it was made with (the live session's video send queue).
//
// The worker opens and owns its converter, decoder, scaler, frames and encoder. ScreenCapture
// hands each kept picture over with HandOverNewest, which never waits: a picture still waiting
// is replaced, so at most one waits and one is encoded, and the newest goes next. A raw 32-bit
// RGB picture (x11grab, gdigrab, the portal) is converted straight from the captured packet's
// bytes to YUV 4:2:0 at the output size (libyuv, letterboxed by the picture's own size); any
// other input is decoded and scaled with libswscale, from the decoded picture's own format and
// size (gdigrab's BMP stream names no pixel format). The worker encodes it (zero-latency
// libx264: one packet per picture, from the same call) and puts the packet behind its 25-byte
// header, stamped with the moment the picture was captured, into the sink. A picture that
// fails is counted and goes to the log (which writes the same line at most once a second).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "media/encoder_threads.h"
#include "media/ffmpeg_ptr.h"
#include "media/media_packet.h"
#include "media/picture_converter.h"
#include "media/send_queue.h"
#include "platform/blocking_queue.h"
#include "platform/thread.h"

namespace kestova {

// The most libx264 threads (slices under zerolatency) the encoder takes by demand, from
// kEncoderThreadsAtStart. Measured: its own count (one per core and a half) costs about half
// as much CPU again on 15 cores as 4, and 1 falls behind at 1080p on a busy PC; 4 keeps up
// on 2 cores.
inline constexpr int32_t kEncoderThreads = 4;

// Settings of the H.264 encoder, all others left at FFmpeg's defaults.
struct H264Settings {
  int32_t width = 0;
  int32_t height = 0;
  int32_t frame_rate = 25;  // already clamped to 5..25: time base and GOP size
  int32_t bit_rate = 0;
  // The most threads; 0 leaves libx264's own count. Other values than the default only for
  // measuring.
  int32_t threads = kEncoderThreads;
  // The worker starts with these and takes more, up to `threads`, while it cannot keep the
  // rate; at `threads` or above the count is fixed. OpenH264Encoder opens with `threads`.
  int32_t fewest_threads = kEncoderThreadsAtStart;
};

// Finds and opens the libx264 encoder with the program's settings ("superfast",
// "zerolatency", "high", qmin 10, qmax 51, no global header).
// @retval 0   opened; ctx is set
// @retval -10 no H.264 encoder available
// @retval -11 the encoder would not open with these settings
int OpenH264Encoder(const H264Settings& s, ff::CodecContextPtr& ctx, std::string* reason = nullptr);

// The video media packet of one encoded picture (kind 10 when it begins with an SPS, else 9),
// built in one block. A picture of any size is carried whole.
MediaBlock MakeVideoBlock(const uint8_t* data, uint32_t size, int64_t time_stamp);

// Distribution of capture-to-queued times, lock-free: 100 us buckets up to 1 s, and one
// bucket for everything slower.
class LatencyHistogram {
 public:
  void Add(std::chrono::microseconds d);
  uint64_t Count() const;
  // Upper edge of the bucket holding the given fraction (0..1) of the samples.
  std::chrono::microseconds Percentile(double fraction) const;

 private:
  static constexpr int64_t kBucketUs = 100;
  static constexpr size_t kBuckets = 10001;
  std::array<std::atomic<uint64_t>, kBuckets> buckets_{};
};

// One picture as the screen input gave it, and when it was read.
struct CapturedPicture {
  using Clock = std::chrono::steady_clock;
  ff::PacketPtr packet;
  std::chrono::steady_clock::time_point captured;
  // The stream the picture came from, when the input was reopened (another monitor, another
  // size) and may differ from the one the worker was opened with; null otherwise.
  std::shared_ptr<const AVCodecParameters> stream = nullptr;
  // No picture: the capture pauses (see VideoEncoderWorker::Rest).
  bool rest = false;
};

// The media time stamp (MediaTimeStamp's formula and clock) of the wall-clock moment that
// lies `now - captured` before `wall_now`: the moment the picture was captured.
int64_t PictureTimeStamp(std::chrono::steady_clock::time_point captured,
                         std::chrono::steady_clock::time_point now,
                         std::chrono::system_clock::time_point wall_now);

class VideoEncoderWorker final : public WorkerThread {
 public:
  using Clock = std::chrono::steady_clock;
  // sink: where every encoded picture goes; it must outlive the worker.
  explicit VideoEncoderWorker(PacketSink& sink);
  ~VideoEncoderWorker() override;

  // Opens what the worker uses: the decoder of the captured pictures (`captured`), its
  // frame of the output size, the scaler and the H.264 encoder. Call once, before Start.
  // @retval 0   ready
  // @retval -4  the decoder, the frame or the scaler could not be set up
  // @retval -10 no H.264 encoder available
  // @retval -11 the H.264 encoder would not open
  int Open(const AVCodecParameters& captured, const H264Settings& settings);
  // Gives the picture to the worker and never waits: a picture still waiting is replaced (and
  // counted), so the newest is encoded next. False when the worker is stopping (the picture
  // is freed).
  bool HandOverNewest(CapturedPicture picture);
  // As HandOverNewest, but waits while a picture is already waiting: for a feeder that must
  // lose none (the tests that count every picture; the capture never uses it). False when the
  // worker is stopping.
  bool HandOver(CapturedPicture picture);
  // The next picture encoded becomes a key frame (with SPS and PPS in front).
  void RequestKeyFrame() { key_frame_wanted_.store(true); }
  // The capture pauses (no console): after the picture still waiting, the worker gives back
  // the encoder and its output picture (about 35 MB at 1080p), which the next picture opens
  // again; that picture is a key frame.
  void Rest();
  // Ends the thread (also one waiting for a picture) and refuses further pictures.
  void Stop();

  // Encodes the waiting picture on the calling thread, if there is one; for a caller that
  // drives a worker that is not started.
  bool EncodeStep();

  // Figures, readable from any thread.
  uint64_t EncodedPictures() const { return encoded_.load(); }
  // Lost: decoding, scaling or encoding failed, or the stream of another monitor could not be
  // used (then every picture of it is lost: the stream is dark).
  uint64_t DroppedPictures() const { return dropped_.load(); }
  uint64_t DarkPictures() const { return dark_.load(); }  // of those, for an unusable stream
  uint64_t ReplacedPictures() const { return replaced_.load(); }  // by a newer, not encoded
  const LatencyHistogram& Latency() const { return latency_; }
  const AVCodecContext* Encoder() const { return encoder_.get(); }
  int32_t EncoderThreadCount() const { return encoder_threads_.load(); }
  uint64_t EncoderSwitches() const { return encoder_switches_.load(); }

 protected:
  void Execute() override;

 private:
  // How pictures of `captured` reach the output frame: converted in place, or decoded and
  // scaled (libswscale for layouts the converter does not take).
  int UseStream(const AVCodecParameters& captured);
  int OpenDecoder(const AVCodecParameters& captured);
  void Encode(CapturedPicture& picture);
  // Empty on success, else why the picture was lost.
  std::string EncodeInto(CapturedPicture& picture);
  // Fills scaled_ from the picture; empty on success, else why it failed.
  std::string Convert(const CapturedPicture& picture);
  void CountDropped(const std::string& reason);
  // Opens the encoder again after a rest, with the count the demand wants.
  bool Reopen();
  void CountDark();

  // Opened by Open, then used by the worker thread alone; the encoder and the output frame
  // are null during a rest.
  H264Settings settings_;
  ff::CodecContextPtr decoder_;
  ff::CodecContextPtr encoder_;
  ff::SwsPtr scaler_;
  ff::FramePtr decoded_;
  ff::FramePtr scaled_;
  // Raw 32-bit RGB input: converted from the packet, the decoder and scaler stay unused.
  bool direct_ = false;
  AVCodecParameters captured_{};  // codec, format and size the worker was opened with
  bool dark_stream_ = false;      // the stream of the last change could not be used
  PictureConverter converter_;
  int64_t next_pts_ = 0;
  // Thread count by demand (null when fixed); the new count takes over at a key frame.
  std::unique_ptr<EncoderThreads> threads_;
  int32_t key_gap_ = 0;         // the encoder's key-frame gap
  int32_t since_key_ = 0;       // pictures since the last key frame came out
  uint64_t seen_replaced_ = 0;  // replaced_ when the last picture was encoded
  int64_t last_stamp_ = 0;

  PacketSink& sink_;
  BlockingQueue<CapturedPicture> pictures_;  // capture thread hands in, worker takes
  std::atomic<bool> key_frame_wanted_{false};

  // Worker writes, any thread reads.
  std::atomic<uint64_t> encoded_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> dark_{0};
  std::atomic<uint64_t> replaced_{0};
  std::atomic<int32_t> encoder_threads_{0};
  std::atomic<uint64_t> encoder_switches_{0};
  LatencyHistogram latency_;
};

}  // namespace kestova
