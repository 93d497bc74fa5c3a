#include "media/video_encoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace kestova {

int OpenH264Encoder(const H264Settings& s, ff::CodecContextPtr& ctx, const AVCodec*& codec) {
  // The options below are libx264's; take it by name where the build has other H.264
  // encoders too.
  codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return -10;
  ff::CodecContextPtr c(avcodec_alloc_context3(codec));
  if (!c) return -11;
  c->codec_id = AV_CODEC_ID_H264;
  c->codec_type = AVMEDIA_TYPE_VIDEO;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->width = s.width;
  c->height = s.height;
  c->time_base = AVRational{1, s.frame_rate};
  c->bit_rate = s.bit_rate;
  c->gop_size = s.frame_rate;
  c->qmin = 10;
  c->qmax = 51;
  // No AV_CODEC_FLAG_GLOBAL_HEADER: SPS and PPS travel in-band before every IDR picture,
  // so a console that joins late can start at any key frame.
  if (s.threads > 0) c->thread_count = s.threads;
  AVDictionary* param = nullptr;
  av_dict_set(&param, "preset", "superfast", 0);
  av_dict_set(&param, "tune", "zerolatency", 0);
  av_dict_set(&param, "profile", "high", 0);
  const int r = avcodec_open2(c.get(), codec, &param);
  const ff::DictPtr not_taken(param);
  if (r < 0) return -11;
  ctx = std::move(c);
  return 0;
}

ff::FramePtr MakeYuvFrame(int32_t width, int32_t height, ff::AvBuffer<uint8_t>& buffer) {
  ff::FramePtr frame = ff::MakeFrame();
  const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1);
  if (!frame || size <= 0) return nullptr;
  buffer.reset(static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size))));
  if (!buffer) return nullptr;
  // Alignment 1: the three planes lie packed one after the other in the buffer.
  if (av_image_fill_arrays(frame->data, frame->linesize, buffer.get(), AV_PIX_FMT_YUV420P, width,
                           height, 1) < 0) {
    return nullptr;
  }
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  return frame;
}

const uint8_t* VideoStaging::Pack(const uint8_t* data, uint32_t size, int64_t time_stamp) {
  const size_t total = static_cast<size_t>(size) + kMediaHeaderSize;
  if (total > VoutBuf.size()) {
    // Rare (a very detailed key frame); keeping the larger size avoids growing again.
    VoutBuf.assign(total, 0);
    ++grow_count_;
  }
  WriteMediaHeader(VoutBuf.data(), VideoKind(data, size), size, time_stamp);
  if (size > 0) std::memcpy(VoutBuf.data() + kMediaHeaderSize, data, size);
  return VoutBuf.data();
}

void LatencyHistogram::Add(std::chrono::microseconds d) {
  const int64_t us = std::max<int64_t>(0, d.count());
  const auto i = std::min<size_t>(static_cast<size_t>(us / kBucketUs), kBuckets - 1);
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
}

uint64_t LatencyHistogram::Count() const {
  uint64_t n = 0;
  for (const auto& b : buckets_) n += b.load(std::memory_order_relaxed);
  return n;
}

std::chrono::microseconds LatencyHistogram::Percentile(double fraction) const {
  const uint64_t n = Count();
  if (n == 0) return std::chrono::microseconds(0);
  const auto want = static_cast<uint64_t>(std::max(1.0, fraction * static_cast<double>(n)));
  uint64_t seen = 0;
  for (size_t i = 0; i < kBuckets; ++i) {
    seen += buckets_[i].load(std::memory_order_relaxed);
    if (seen >= want) return std::chrono::microseconds(static_cast<int64_t>(i + 1) * kBucketUs);
  }
  return std::chrono::microseconds(static_cast<int64_t>(kBuckets) * kBucketUs);
}

TEXTEncodeVIDEO::TEXTEncodeVIDEO(size_t staging_bytes)
    : TThread("h264 encoder"), FStaging(staging_bytes) {
  staging_capacity_.store(FStaging.Capacity());
}

TEXTEncodeVIDEO::~TEXTEncodeVIDEO() {
  Terminate();
  WaitFor();
}

void TEXTEncodeVIDEO::initialize(ff::CodecContextPtr ApCodecCtx, ff::CodecContextPtr ApH264CodecCtx,
                                 const AVCodec* ApH264Codec, ff::FramePtr ApFrame,
                                 ff::FramePtr ApFrameYUV, ff::SwsPtr Aimg_convert_ctx,
                                 uint16_t nFrameRate, uint16_t nWidth, uint16_t nHeight) {
  pCodecCtx = std::move(ApCodecCtx);
  pH264CodecCtx = std::move(ApH264CodecCtx);
  pH264Codec = ApH264Codec;
  pFrame = std::move(ApFrame);
  pFrameYUV = std::move(ApFrameYUV);
  img_convert_ctx = std::move(Aimg_convert_ctx);
  nCompressFrameRate = nFrameRate;
  nCompressWidth = nWidth;
  nCompressHeight = nHeight;
  std::lock_guard lock(FFrameLock);
  bNeedAddYUV.store(true);
}

int TEXTEncodeVIDEO::addYUV(ff::PacketPtr& newPacket, Clock::time_point captured) {
  std::lock_guard lock(FFrameLock);
  if (!bNeedAddYUV.load()) return -1;
  packet = std::move(newPacket);
  captured_at = captured;
  bNeedAddYUV.store(false);
  return 1;
}

bool TEXTEncodeVIDEO::GetIfNeedYUV() {
  std::lock_guard lock(FFrameLock);
  return bNeedAddYUV.load();
}

void TEXTEncodeVIDEO::SetInterval(int32_t interval) {
  nDstFrameCount.store(interval);
  FSend.SetFrameRate(interval);
}

void TEXTEncodeVIDEO::Execute() {
  while (!Terminated()) {
    SleepMs(2);
    if (!bNeedAddYUV.load()) EncodeStep();
  }
}

void TEXTEncodeVIDEO::EncodeStep() {
  ff::PacketPtr pkt;
  Clock::time_point captured;
  {
    std::lock_guard lock(FFrameLock);
    if (bNeedAddYUV.load()) return;
    pkt = std::move(packet);
    captured = captured_at;
  }
  // A busy worker without a picture would never become ready again; treat it as done.
  if (pkt && pCodecCtx && !EncodeInto(pkt.get(), captured)) nDropped.fetch_add(1);
  pkt.reset();
  if (pFrame) av_frame_unref(pFrame.get());
  std::lock_guard lock(FFrameLock);
  bNeedAddYUV.store(true);
}

bool TEXTEncodeVIDEO::EncodeInto(AVPacket* pkt, Clock::time_point captured) {
  if (avcodec_send_packet(pCodecCtx.get(), pkt) < 0) return false;
  if (avcodec_receive_frame(pCodecCtx.get(), pFrame.get()) != 0) return false;
  if (sws_scale(img_convert_ctx.get(), pFrame->data, pFrame->linesize, 0, pCodecCtx->height,
                pFrameYUV->data, pFrameYUV->linesize) <= 0) {
    return false;
  }
  // Nothing downstream reads these; they only keep the encoder's time line monotonic.
  pFrameYUV->pts = next_pts_++;
  if (avcodec_send_frame(pH264CodecCtx.get(), pFrameYUV.get()) < 0) return false;
  // The packet that carried the captured picture now receives the encoded one.
  av_packet_unref(pkt);
  for (;;) {
    const int r = avcodec_receive_packet(pH264CodecCtx.get(), pkt);
    if (r == AVERROR(EAGAIN)) return true;  // zero latency: the picture's packet came already
    if (r < 0) return false;
    const auto size = static_cast<uint32_t>(pkt->size);
    const uint8_t* record = FStaging.Pack(pkt->data, size, MediaTimeStampNow());
    staging_capacity_.store(FStaging.Capacity());
    FSend.AddPackage_Send(record, size + static_cast<size_t>(kMediaHeaderSize));
    nEncoded.fetch_add(1);
    FLatency.Add(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - captured));
    av_packet_unref(pkt);
  }
}

}  // namespace kestova
