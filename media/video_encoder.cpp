#include "media/video_encoder.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/log.h"
#include "platform/system.h"

namespace kestova {
namespace {

constexpr std::string_view kLog = "h264 worker";

}  // namespace

int OpenH264Encoder(const H264Settings& s, ff::CodecContextPtr& ctx, std::string* reason) {
  // The options below are libx264's; take it by name where the build has other H.264
  // encoders too.
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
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
  if (r < 0) {
    if (reason != nullptr) *reason = ff::ErrorText(r);
    return -11;
  }
  ctx = std::move(c);
  return 0;
}

MediaBlock MakeVideoBlock(const uint8_t* data, uint32_t size, int64_t time_stamp) {
  MediaBlock block = MakeMediaBlock(VideoKind(data, size), size, time_stamp);
  if (size > 0) std::memcpy(block.get() + kMediaHeaderSize, data, size);
  return block;
}

int64_t PictureTimeStamp(std::chrono::steady_clock::time_point captured,
                         std::chrono::steady_clock::time_point now,
                         std::chrono::system_clock::time_point wall_now) {
  using namespace std::chrono;
  // The steady clock measures the age, so a wall-clock step while the picture was encoded
  // does not move it.
  const auto at = wall_now - duration_cast<system_clock::duration>(now - captured);
  return MediaTimeStampOfUs(duration_cast<microseconds>(at.time_since_epoch()).count());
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

VideoEncoderWorker::VideoEncoderWorker(PacketSink& sink)
    : WorkerThread("h264 encoder", ThreadPriority::kRaised), sink_(sink) {}

VideoEncoderWorker::~VideoEncoderWorker() {
  Stop();
}

int VideoEncoderWorker::Open(const AVCodecParameters& captured, const H264Settings& settings) {
  settings_ = settings;
  decoded_ = ff::MakeFrame();
  if (!decoded_) return -4;
  scaled_ = ff::MakeYuvFrame(settings.width, settings.height);
  if (!scaled_) {
    log::Write(kLog, LogLevel::kError,
               "no " + std::to_string(settings.width) + "x" + std::to_string(settings.height) +
                   " picture buffer");
    return -4;
  }
  if (const int r = UseStream(captured); r != 0) return r;
  H264Settings first = settings;
  if (settings.threads > 0 && settings.fewest_threads < settings.threads) {
    threads_ = std::make_unique<EncoderThreads>(
        settings.frame_rate, settings.fewest_threads, settings.threads,
        [settings](int32_t threads, ff::CodecContextPtr& ctx) {
          H264Settings s = settings;
          s.threads = threads;
          return OpenH264Encoder(s, ctx);
        });
    first.threads = threads_->AtStart();
  }
  std::string reason;
  const int r = OpenH264Encoder(first, encoder_, &reason);
  if (r != 0) {
    log::Write(kLog, LogLevel::kError,
               "the H.264 encoder would not open (" + std::to_string(r) + ")" +
                   (reason.empty() ? "" : ": " + reason));
    return r;
  }
  key_gap_ = encoder_->gop_size;
  encoder_threads_.store(encoder_->thread_count);
  return 0;
}

int VideoEncoderWorker::UseStream(const AVCodecParameters& captured) {
  captured_.codec_type = captured.codec_type;
  captured_.codec_id = captured.codec_id;
  captured_.format = captured.format;
  captured_.width = captured.width;
  captured_.height = captured.height;
  // The raw "decode" would be a copy of the whole picture (8 MB at 1080p) before the
  // conversion, and libswscale costs ten times libyuv for these layouts.
  direct_ = captured.codec_id == AV_CODEC_ID_RAWVIDEO &&
            PictureConverter::FastPath(static_cast<AVPixelFormat>(captured.format));
  if (direct_) {
    decoder_.reset();
    scaler_.reset();
    return 0;
  }
  return OpenDecoder(captured);
}

int VideoEncoderWorker::OpenDecoder(const AVCodecParameters& captured) {
  // Without a decoder every picture fails to decode later and is dropped there.
  const AVCodec* codec = avcodec_find_decoder(captured.codec_id);
  decoder_.reset(avcodec_alloc_context3(codec));
  if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), &captured) < 0) return -4;
  if (codec != nullptr) {
    if (const int r = avcodec_open2(decoder_.get(), codec, nullptr); r < 0) {
      log::Write(kLog, LogLevel::kError, "the picture decoder would not open: " + ff::ErrorText(r));
      return -4;
    }
  }
  // gdigrab's BMP stream names no pixel format (nor maybe a size) until a picture is decoded;
  // then the scaler is made from the first decoded picture.
  scaler_.reset();
  if (captured.format == AV_PIX_FMT_NONE || captured.width <= 0 || captured.height <= 0) return 0;
  scaler_.reset(sws_getContext(
      captured.width, captured.height, static_cast<AVPixelFormat>(captured.format), scaled_->width,
      scaled_->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler_) {
    log::Write(kLog, LogLevel::kError,
               "no scaler from " + std::to_string(captured.width) + "x" +
                   std::to_string(captured.height) + " format " + std::to_string(captured.format));
    return -4;
  }
  return 0;
}

bool VideoEncoderWorker::HandOver(CapturedPicture picture) {
  return pictures_.PushWhenBelow(std::move(picture), 1);
}

bool VideoEncoderWorker::HandOverNewest(CapturedPicture picture) {
  bool replaced = false;
  const bool taken =
      pictures_.Push(std::move(picture), [&](size_t waiting, const CapturedPicture&) {
        replaced = waiting > 0;
        return true;
      });
  if (replaced) replaced_.fetch_add(1);
  return taken;
}

void VideoEncoderWorker::Stop() {
  pictures_.Close();
  WaitFor();
}

void VideoEncoderWorker::Execute() {
  while (std::optional<CapturedPicture> picture = pictures_.Pop()) Encode(*picture);
}

void VideoEncoderWorker::Rest() {
  CapturedPicture rest;
  rest.rest = true;
  pictures_.Push(std::move(rest));
}

bool VideoEncoderWorker::Reopen() {
  if (!scaled_) scaled_ = ff::MakeYuvFrame(settings_.width, settings_.height);
  if (!scaled_) return false;
  if (encoder_) return true;
  // With a thread count by demand, the key-frame switch opens it.
  if (threads_) return true;
  return OpenH264Encoder(settings_, encoder_) == 0;
}

bool VideoEncoderWorker::EncodeStep() {
  std::optional<CapturedPicture> picture = pictures_.TryPop();
  if (!picture) return false;
  Encode(*picture);
  return true;
}

void VideoEncoderWorker::Encode(CapturedPicture& picture) {
  if (picture.rest) {
    encoder_.reset();
    scaled_.reset();
    ReturnFreedMemory();
    return;
  }
  if (!Reopen()) {
    CountDropped("no encoder or picture buffer after the pause");
    return;
  }
  const AVCodecParameters* stream = picture.stream.get();
  if (stream != nullptr &&
      (stream->width != captured_.width || stream->height != captured_.height ||
       stream->format != captured_.format || stream->codec_id != captured_.codec_id)) {
    // Another monitor: the output size stays, the picture is fitted into it.
    dark_stream_ = UseStream(*stream) != 0;
    if (dark_stream_) {
      decoder_.reset();
      direct_ = false;
    }
  }
  if (dark_stream_) {
    CountDark();
    return;
  }
  if (!picture.packet || !(direct_ || decoder_)) return;
  const Clock::time_point began = Clock::now();
  const std::string failed = EncodeInto(picture);
  if (!failed.empty()) CountDropped(failed);
  if (threads_) {
    // Replaced while this one was converted and encoded: the worker did not keep the rate.
    const uint64_t replaced = replaced_.load();
    threads_->Record(Clock::now() - began, replaced != seen_replaced_);
    seen_replaced_ = replaced;
  }
  picture.packet.reset();
  av_frame_unref(decoded_.get());
}

void VideoEncoderWorker::CountDropped(const std::string& reason) {
  dropped_.fetch_add(1);
  log::Write(kLog, LogLevel::kWarning, "a screen picture was lost: " + reason);
  log::Status(kLog, LogLevel::kWarning, "有屏幕画面未能编码，已丢弃");
}

void VideoEncoderWorker::CountDark() {
  dropped_.fetch_add(1);
  dark_.fetch_add(1);
  log::Write(kLog, LogLevel::kError,
             "the pictures of the new monitor cannot be used (" + std::to_string(captured_.width) +
                 "x" + std::to_string(captured_.height) + " format " +
                 std::to_string(captured_.format) + "): every picture is lost");
  log::Status(kLog, LogLevel::kError, "无法处理新显示器的画面，直播画面已中断");
}

std::string VideoEncoderWorker::Convert(const CapturedPicture& picture) {
  // The encoder may still hold the last picture's buffer.
  if (int r = av_frame_make_writable(scaled_.get()); r < 0) return "scaling: " + ff::ErrorText(r);
  if (direct_) {
    const std::optional<SourcePicture> in = PictureFromRawPacket(*picture.packet, captured_);
    if (!in) return "converting: a packet too short for its picture";
    return converter_.Convert(*in, *scaled_) ? std::string() : "converting failed";
  }
  if (int r = avcodec_send_packet(decoder_.get(), picture.packet.get()); r < 0) {
    return "decoding: " + ff::ErrorText(r);
  }
  if (int r = avcodec_receive_frame(decoder_.get(), decoded_.get()); r != 0) {
    return "decoding: " + ff::ErrorText(r);
  }
  // The decoded picture's own layout, not the stream's: the stream may name none, and a
  // decoder may give another. The context stays when nothing changed.
  const auto format = static_cast<AVPixelFormat>(decoded_->format);
  scaler_.reset(sws_getCachedContext(scaler_.release(), decoded_->width, decoded_->height, format,
                                     scaled_->width, scaled_->height, AV_PIX_FMT_YUV420P,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler_) {
    return "scaling: no scaler from " + std::to_string(decoded_->width) + "x" +
           std::to_string(decoded_->height) + " format " + std::to_string(decoded_->format);
  }
  if (sws_scale(scaler_.get(), decoded_->data, decoded_->linesize, 0, decoded_->height,
                scaled_->data, scaled_->linesize) <= 0) {
    return "scaling failed";
  }
  return {};
}

std::string VideoEncoderWorker::EncodeInto(CapturedPicture& picture) {
  if (std::string failed = Convert(picture); !failed.empty()) return failed;
  AVPacket* pkt = picture.packet.get();
  const Clock::time_point captured = picture.captured;
  // The captured picture (8 MB at 1080p) goes back to the device before the encode, the
  // longest step, so fewer of them are alive at once; its packet receives the encoded one.
  av_packet_unref(pkt);
  av_frame_unref(decoded_.get());
  // Nothing downstream reads these; they only keep the encoder's time line monotonic.
  scaled_->pts = next_pts_++;
  // A key frame asked for at a console's start, so it need not wait for the next one.
  const bool key_wanted = key_frame_wanted_.exchange(false);
  scaled_->pict_type = key_wanted ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  // Another thread count takes over where a key frame comes anyway: the new encoder's
  // first picture is an IDR with SPS and PPS in front.
  if (threads_ && (key_wanted || since_key_ + 1 >= key_gap_ || !encoder_) &&
      threads_->SwitchAtKeyFrame(encoder_)) {
    if (const int was = encoder_threads_.load(); was != encoder_->thread_count && was > 0) {
      log::Write(kLog, LogLevel::kInfo,
                 "libx264 threads " + std::to_string(was) + " -> " +
                     std::to_string(encoder_->thread_count) + " (" + threads_->Reason() + ")");
    }
    encoder_threads_.store(encoder_->thread_count);
    encoder_switches_.store(threads_->Switches());
  }
  if (!encoder_) return "encoding: the encoder would not open again";
  if (int r = avcodec_send_frame(encoder_.get(), scaled_.get()); r < 0) {
    return "encoding: " + ff::ErrorText(r);
  }
  for (;;) {
    const int r = avcodec_receive_packet(encoder_.get(), pkt);
    if (r == AVERROR(EAGAIN)) return {};  // zero latency: the picture's packet came already
    if (r < 0) return "encoding: " + ff::ErrorText(r);
    // The moment of capture, as the sound is stamped, so that the console lines both up;
    // never before the last one (the wall clock may be set back).
    const Clock::time_point now = Clock::now();
    last_stamp_ =
        std::max(last_stamp_, PictureTimeStamp(captured, now, std::chrono::system_clock::now()));
    since_key_ = (pkt->flags & AV_PKT_FLAG_KEY) != 0 ? 0 : since_key_ + 1;
    sink_.Add(MakeVideoBlock(pkt->data, static_cast<uint32_t>(pkt->size), last_stamp_));
    encoded_.fetch_add(1);
    latency_.Add(std::chrono::duration_cast<std::chrono::microseconds>(now - captured));
    av_packet_unref(pkt);
  }
}

}  // namespace kestova
