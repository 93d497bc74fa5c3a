// H.264 encoder worker (TEXTEncodeVIDEO): turns one captured picture at a time into a
// media packet on its send queue.
//
// Hand-over: the capture thread asks GetIfNeedYUV and then gives the picture with
// addYUV; from then on the worker owns it. The worker decodes it, scales it to YUV
// 4:2:0 at the output size, encodes it (zero-latency libx264: one packet per picture,
// from the same call), packs it behind the 25-byte header in its staging buffer and
// appends a copy to the send queue. Then it is ready for the next picture. There is
// never more than one picture in the worker.
//
// Locks: FFrameLock guards bNeedAddYUV (writes) and packet; the send queue has its own
// lock. The worker never holds both.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/ffmpeg_ptr.h"
#include "media/media_packet.h"
#include "platform/thread.h"

namespace kestova {

// Staging buffer size: header and encoded picture of the usual size.
inline constexpr size_t kVoutBufSize = 2800001;

// Settings of the H.264 encoder, all others left at FFmpeg's defaults.
struct H264Settings {
  int32_t width = 0;
  int32_t height = 0;
  int32_t frame_rate = 25;  // already clamped to 5..25: time base and GOP size
  int32_t bit_rate = 0;
  // 0 leaves FFmpeg's default (the program's choice); other values only for measuring.
  int32_t threads = 0;
};

// Finds and opens the libx264 encoder with the program's settings ("superfast",
// "zerolatency", "high", qmin 10, qmax 51, no global header).
// @retval 0   opened; ctx and codec are set
// @retval -10 no H.264 encoder available
// @retval -11 the encoder would not open with these settings
int OpenH264Encoder(const H264Settings& s, ff::CodecContextPtr& ctx, const AVCodec*& codec);

// A YUV 4:2:0 frame at the given size whose planes point into `buffer`, which it
// allocates; the frame is usable as long as the buffer lives. Null on failure.
ff::FramePtr MakeYuvFrame(int32_t width, int32_t height, ff::AvBuffer<uint8_t>& buffer);

// Builds a media packet in a staging buffer that the producer keeps. A picture larger
// than the buffer makes it grow (the picture is never cut or dropped); the buffer keeps
// its largest size, so growing is rare.
class VideoStaging {
 public:
  explicit VideoStaging(size_t bytes = kVoutBufSize) : VoutBuf(bytes) {}
  // Writes header + payload; returns the record (totalLength bytes) in the buffer.
  const uint8_t* Pack(const uint8_t* data, uint32_t size, int64_t time_stamp);
  size_t Capacity() const { return VoutBuf.size(); }
  uint32_t GrowCount() const { return grow_count_; }

 private:
  std::vector<uint8_t> VoutBuf;
  uint32_t grow_count_ = 0;
};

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

class TEXTEncodeVIDEO final : public TThread {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TEXTEncodeVIDEO(size_t staging_bytes = kVoutBufSize);
  ~TEXTEncodeVIDEO() override;

  // Takes ownership of the objects it uses. ApFrameYUV's planes point into a buffer the
  // caller keeps alive until this worker is destroyed. Call before Start().
  void initialize(ff::CodecContextPtr ApCodecCtx, ff::CodecContextPtr ApH264CodecCtx,
                  const AVCodec* ApH264Codec, ff::FramePtr ApFrame, ff::FramePtr ApFrameYUV,
                  ff::SwsPtr Aimg_convert_ctx, uint16_t nFrameRate, uint16_t nWidth,
                  uint16_t nHeight);

  // Capture thread. 1: the worker took newPacket (moved out). -1: busy, newPacket is left
  // untouched. `captured` is when the picture was read, for the latency figures.
  int addYUV(ff::PacketPtr& newPacket, Clock::time_point captured = Clock::now());
  // Capture thread: true when the worker is ready for a picture.
  bool GetIfNeedYUV();
  // Output frame rate: only the send queue's overflow threshold.
  void SetInterval(int32_t interval);

  int32_t GetPackage(MediaBlock& out) { return FSend.GetPackage(out); }
  void DeleteHead_Send() { FSend.DeleteHead_Send(); }
  size_t QueuedPackets() const { return FSend.Count(); }

  // Runs one encode step on the calling thread (what Execute does every 2 ms).
  void EncodeStep();

  // Figures, readable from any thread.
  uint64_t EncodedPictures() const { return nEncoded.load(); }
  uint64_t DroppedPictures() const { return nDropped.load(); }  // decode/scale/encode failed
  const LatencyHistogram& Latency() const { return FLatency; }
  size_t StagingCapacity() const { return staging_capacity_.load(); }

 protected:
  void Execute() override;

 private:
  bool EncodeInto(AVPacket* pkt, Clock::time_point captured);

  // Written by the main thread (SetInterval), read by the worker for the overflow rule.
  std::atomic<int32_t> nDstFrameCount{0};

  // Set in initialize, then used by the worker thread alone.
  ff::CodecContextPtr pCodecCtx;
  ff::CodecContextPtr pH264CodecCtx;
  const AVCodec* pH264Codec = nullptr;
  ff::SwsPtr img_convert_ctx;
  ff::FramePtr pFrame;
  ff::FramePtr pFrameYUV;
  uint16_t nCompressFrameRate = 0;
  uint16_t nCompressWidth = 0;
  uint16_t nCompressHeight = 0;
  int64_t next_pts_ = 0;
  VideoStaging FStaging;

  // Guards packet, captured_at and every write of bNeedAddYUV. bNeedAddYUV is also read
  // without the lock by Execute, as a hint only.
  std::mutex FFrameLock;
  std::atomic<bool> bNeedAddYUV{true};
  ff::PacketPtr packet;
  Clock::time_point captured_at;

  SendQueue FSend{SendQueue::Overflow::kVideo};  // own lock; worker appends, link takes

  // Worker writes, any thread reads.
  std::atomic<uint64_t> nEncoded{0};
  std::atomic<uint64_t> nDropped{0};
  std::atomic<size_t> staging_capacity_{0};
  LatencyHistogram FLatency;
};

}  // namespace kestova
