#include "media/audio_encoder.h"

#include <chrono>
#include <cstring>
#include <iterator>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include "platform/log.h"

namespace kestova {
namespace {

constexpr const char* kLog = "aac worker";

}  // namespace

size_t AssembleAudioPacket(std::span<uint8_t> staging, const uint8_t* aac, size_t aac_size,
                           int64_t time_stamp) {
  const size_t frame_length = aac_size + kAdtsHeaderSize;
  const size_t total = aac_size + kAudioPacketOverhead;
  if (frame_length > kAdtsMaxFrameLength || total > staging.size()) return 0;
  uint8_t* p = staging.data();
  WriteMediaHeader(p, kKindAudio, static_cast<uint32_t>(frame_length), time_stamp);
  MakeAdtsHeader(p + kMediaHeaderSize, static_cast<int>(frame_length), kAacRate);
  if (aac_size > 0) std::memcpy(p + kAudioPacketOverhead, aac, aac_size);
  return total;
}

int64_t MediaClockNowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

ff::CodecContextPtr MakeAacEncoderContext(const AVCodec* encoder) {
  ff::CodecContextPtr ctx(avcodec_alloc_context3(encoder));
  if (!ctx) return ctx;
  ctx->codec_type = AVMEDIA_TYPE_AUDIO;
  ctx->sample_fmt = kAacFormat;
  ctx->sample_rate = kAacRate;
  av_channel_layout_uninit(&ctx->ch_layout);
  av_channel_layout_from_mask(&ctx->ch_layout, AV_CH_LAYOUT_STEREO);
  ctx->bit_rate = kAacBitRate;
  // Frame and packet pts count output samples.
  ctx->time_base = AVRational{1, kAacRate};
  return ctx;
}

int InitResampler(ff::SwrPtr& swr, const AVCodecContext& encoder, AVSampleFormat device_format,
                  int device_channels, int device_rate) {
  AVChannelLayout in_layout{};
  AVChannelLayout out_layout{};
  av_channel_layout_default(&in_layout, device_channels);
  if (av_channel_layout_copy(&out_layout, &encoder.ch_layout) < 0) return AVERROR(ENOMEM);
  SwrContext* s = swr.release();
  int r = swr_alloc_set_opts2(&s, &out_layout, encoder.sample_fmt, encoder.sample_rate, &in_layout,
                              av_get_packed_sample_fmt(device_format), device_rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  swr.reset(s);  // freed and cleared by FFmpeg when the call failed
  if (r < 0) return r;
  if (!swr) return AVERROR(ENOMEM);
  r = swr_init(swr.get());
  return r < 0 ? r : 0;
}

AudioEncoderWorker::AudioEncoderWorker(PacketSink& sink)
    : WorkerThread("aac encoder", ThreadPriority::kRaised),
      sink_(sink),
      frame_(ff::MakeFrame()),
      packet_(ff::MakePacket()) {}

AudioEncoderWorker::~AudioEncoderWorker() {
  Stop();
}

void AudioEncoderWorker::Stop() {
  // The closed queue ends the thread's loop; nothing else signals it.
  chunks_.Close();
  WaitFor();
}

void AudioEncoderWorker::Initialize(ff::CodecContextPtr encoder, ff::SwrPtr resampler) {
  encoder_ = std::move(encoder);
  resampler_ = std::move(resampler);
  AVSampleFormat in_format = AV_SAMPLE_FMT_NONE;
  AVChannelLayout in_layout{};
  if (resampler_ && av_opt_get_sample_fmt(resampler_.get(), "in_sample_fmt", 0, &in_format) >= 0 &&
      av_opt_get_chlayout(resampler_.get(), "in_chlayout", 0, &in_layout) >= 0 && in_format >= 0) {
    in_frame_bytes_ = av_get_bytes_per_sample(in_format) * in_layout.nb_channels;
  }
  av_channel_layout_uninit(&in_layout);
  ready_.store(encoder_ && resampler_ && frame_ && packet_ && in_frame_bytes_ > 0,
               std::memory_order_release);
}

int AudioEncoderWorker::Open(AVSampleFormat device_format, int channels, int rate) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return -5;
  ff::CodecContextPtr enc = MakeAacEncoderContext(codec);
  if (!enc) return -7;
  ff::SwrPtr swr;
  if (const int r = InitResampler(swr, *enc, device_format, channels, rate); r != 0) {
    log::Write(kLog, LogLevel::kError, "no resampler: " + ff::ErrorText(r));
    return -6;
  }
  if (const int r = avcodec_open2(enc.get(), codec, nullptr); r < 0) {
    log::Write(kLog, LogLevel::kError, "the AAC encoder would not open: " + ff::ErrorText(r));
    return -7;
  }
  Initialize(std::move(enc), std::move(swr));
  return 0;
}

int AudioEncoderWorker::AddChunk(SoundChunk chunk) {
  if (chunk.samples < 0) return -1;
  // More than 100 waiting: stale sound is dropped, not delayed.
  size_t cleared = 0;
  chunks_.Push(std::move(chunk), [&cleared](size_t queued, const SoundChunk&) {
    if (queued > 100) cleared = queued;
    return queued > 100;
  });
  if (cleared > 0) {
    dropped_chunks_.fetch_add(cleared);
    log::Write(kLog, LogLevel::kWarning, "the encoder does not keep up: stale sound dropped");
  }
  return 0;
}

void AudioEncoderWorker::Execute() {
  if (!ready_.load(std::memory_order_acquire)) return;
  while (std::optional<SoundChunk> chunk = chunks_.Pop()) {
    if (!EncodeChunk(*chunk)) failed_chunks_.fetch_add(1);
    while (ReceivePacket()) {
    }
  }
}

bool AudioEncoderWorker::EncodeStep() {
  if (!ready_.load(std::memory_order_acquire)) return false;
  if (std::optional<SoundChunk> chunk = chunks_.TryPop()) {
    if (!EncodeChunk(*chunk)) failed_chunks_.fetch_add(1);
  }
  return ReceivePacket();
}

bool AudioEncoderWorker::EncodeChunk(const SoundChunk& chunk) {
  if (!WritableFrame() || (chunk.new_run && !StartNewRun())) return false;
  // The frame's first sample waited in the resampler for its delay.
  const int64_t first_us = chunk.first_sample_us == kNoTime
                               ? MediaClockNowUs()
                               : chunk.first_sample_us - swr_get_delay(resampler_.get(), 1000000);
  AVFrame* f = frame_.get();
  if (!Resample(chunk, *f)) return false;

  f->pts = next_pts_;
  next_pts_ += kAacSamples;
  frame_times_.push_back({f->pts, first_us});
  if (frame_times_.size() > 16) frame_times_.pop_front();

  if (observer_) observer_(*f);
  // A refused frame is lost; the pass goes on to collect packets.
  if (const int r = avcodec_send_frame(encoder_.get(), f); r < 0) {
    log::Write(kLog, LogLevel::kError, "the encoder refused a frame: " + ff::ErrorText(r));
    return false;
  }

  // More than a frame's worth waiting in the resampler means the input runs ahead of the
  // output; drop one frame of it so the delay stays bounded.
  if (swr_get_out_samples(resampler_.get(), 0) > kAacSamples)
    swr_drop_output(resampler_.get(), kAacSamples);
  return true;
}

bool AudioEncoderWorker::WritableFrame() {
  AVFrame* f = frame_.get();
  if (f->buf[0] != nullptr) {
    // The encoder may still hold a reference to the last frame's buffer.
    if (av_frame_make_writable(f) < 0) {
      log::Write(kLog, LogLevel::kError, "no writable frame buffer");
      return false;
    }
    return true;
  }
  const AVCodecContext& enc = *encoder_;
  f->nb_samples = kAacSamples;
  f->format = enc.sample_fmt;
  f->sample_rate = enc.sample_rate;
  if (av_channel_layout_copy(&f->ch_layout, &enc.ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0) {
    av_frame_unref(f);
    log::Write(kLog, LogLevel::kError, "no frame buffer");
    return false;
  }
  return true;
}

bool AudioEncoderWorker::StartNewRun() {
  if (next_pts_ == 0) return true;  // nothing came before it
  // Sound from before the reopen: the resampler's rest is dropped and so is what the
  // encoder still holds of it.
  swr_close(resampler_.get());
  if (const int r = swr_init(resampler_.get()); r < 0) {
    log::Write(kLog, LogLevel::kError, "the resampler would not start again: " + ff::ErrorText(r));
    return false;
  }
  run_start_pts_ = next_pts_;
  return true;
}

bool AudioEncoderWorker::Resample(const SoundChunk& chunk, AVFrame& f) {
  // Whatever the resampler does not fill (its filter filling up, a short chunk) is silence.
  av_samples_set_silence(f.extended_data, 0, f.nb_samples, f.ch_layout.nb_channels,
                         static_cast<AVSampleFormat>(f.format));
  // Never let the resampler read past the chunk, whatever its count claims.
  const int in_samples = std::min(
      chunk.samples, static_cast<int32_t>(chunk.pcm.size() / static_cast<size_t>(in_frame_bytes_)));
  const uint8_t* in[1] = {chunk.pcm.data()};
  if (const int r =
          swr_convert(resampler_.get(), f.extended_data, f.nb_samples, in, std::max(in_samples, 0));
      r < 0) {
    log::Write(kLog, LogLevel::kError, "resampling failed: " + ff::ErrorText(r));
    return false;
  }
  return true;
}

int64_t AudioEncoderWorker::PacketStamp(int64_t pts) {
  int64_t us = MediaClockNowUs();
  if (pts != AV_NOPTS_VALUE && !frame_times_.empty()) {
    // The newest frame that begins at or before the packet; the encoder's priming packet
    // lies before the first.
    auto it = frame_times_.rbegin();
    while (std::next(it) != frame_times_.rend() && it->pts > pts) ++it;
    us = it->first_sample_us + av_rescale(pts - it->pts, 1000000, kAacRate);
  }
  int64_t stamp = MediaTimeStampOfUs(us);
  // Strictly increasing, by the format's 1 ms steps.
  if (last_stamp_ != INT64_MIN && stamp <= last_stamp_) stamp = last_stamp_ + 1000;
  last_stamp_ = stamp;
  return stamp;
}

bool AudioEncoderWorker::ReceivePacket() {
  if (avcodec_receive_packet(encoder_.get(), packet_.get()) != 0) return false;
  if (run_start_pts_ > 0 && packet_->pts != AV_NOPTS_VALUE && packet_->pts < run_start_pts_) {
    av_packet_unref(packet_.get());  // the end of the sound before a reopen
    return true;
  }
  // Built once, in the block that is queued.
  const auto aac_size = static_cast<size_t>(packet_->size);
  const size_t total = aac_size + kAudioPacketOverhead;
  MediaBlock block(new uint8_t[total]);
  const size_t length = AssembleAudioPacket(std::span<uint8_t>(block.get(), total), packet_->data,
                                            aac_size, PacketStamp(packet_->pts));
  av_packet_unref(packet_.get());
  if (length == 0) {
    dropped_packets_.fetch_add(1);
    return false;
  }
  sink_.Add(std::move(block));
  return true;
}

}  // namespace kestova
