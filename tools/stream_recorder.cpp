#include "tools/stream_recorder.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cstdio>
#include <cstring>
#include <optional>

#include "media/ffmpeg_ptr.h"
#include "media/media_packet.h"
#include "tools/received_media.h"

namespace kestova::console_tool {
namespace {

constexpr int64_t kHoldBackUs = 2'000'000;

std::string AvError(const char* what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool SetExtradata(AVCodecParameters* par, const uint8_t* data, size_t size) {
  par->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (par->extradata == nullptr) return false;
  std::memcpy(par->extradata, data, size);
  par->extradata_size = static_cast<int>(size);
  return true;
}

}  // namespace

void StreamRecorder::OutputDeleter::operator()(AVFormatContext* c) const {
  if (c->pb != nullptr) avio_closep(&c->pb);
  avformat_free_context(c);
}

StreamRecorder::StreamRecorder() = default;
StreamRecorder::~StreamRecorder() {
  Close();
}

std::string StreamRecorder::Open(const std::string& path) {
  const char* format = nullptr;
  if (EndsWith(path, ".mkv")) {
    format = "matroska";
    matroska_ = true;
  } else if (EndsWith(path, ".ts")) {
    format = "mpegts";
  } else {
    return "the output file must end in .mkv or .ts: " + path;
  }
  AVFormatContext* raw = nullptr;
  const int r = avformat_alloc_output_context2(&raw, nullptr, format, path.c_str());
  if (r < 0 || raw == nullptr) return AvError("cannot make the output", r);
  out_.reset(raw);
  path_ = path;
  const int opened = avio_open(&out_->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (opened < 0) {
    out_.reset();
    return AvError(("cannot write " + path).c_str(), opened);
  }
  return {};
}

std::string StreamRecorder::Write(const uint8_t* message, size_t size) {
  if (!out_) return "the recorder is not open";
  const uint8_t kind = message[kKindOffset];
  const int64_t stamp = le::Get64(message + 17);
  if (!have_key_) {
    if (kind != kKindKeyFrame) return {};
    have_key_ = true;
    base_stamp_ = stamp;
  }
  if (started_) return Mux(std::vector<uint8_t>(message, message + size));
  held_.emplace_back(message, message + size);
  if (kind == kKindAudio) have_audio_ = true;
  if (have_audio_ || stamp - base_stamp_ >= kHoldBackUs) return Begin();
  return {};
}

std::string StreamRecorder::Begin() {
  started_ = true;
  if (std::string e = AddVideoStream(); !e.empty()) return e;
  if (std::string e = AddAudioStream(); !e.empty()) return e;
  const int r = avformat_write_header(out_.get(), nullptr);
  if (r < 0) return AvError("cannot write the file header", r);
  std::vector<std::vector<uint8_t>> held;
  held.swap(held_);
  for (const auto& m : held) {
    const std::string e = Mux(m);
    if (!e.empty()) return e;
  }
  return {};
}

std::string StreamRecorder::AddVideoStream() {
  const std::vector<uint8_t>& key = held_.front();
  AVStream* v = avformat_new_stream(out_.get(), nullptr);
  if (v == nullptr) return "cannot add the video stream";
  v->time_base = AVRational{1, 1000};
  v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  v->codecpar->codec_id = AV_CODEC_ID_H264;
  v->codecpar->width = width_;
  v->codecpar->height = height_;
  const std::vector<uint8_t> sets =
      ParameterSets(key.data() + kMediaHeaderSize, key.size() - kMediaHeaderSize);
  if (!sets.empty() && !SetExtradata(v->codecpar, sets.data(), sets.size())) {
    return "out of memory";
  }
  video_index_ = v->index;
  return {};
}

std::string StreamRecorder::AddAudioStream() {
  std::optional<AdtsFormat> adts;
  for (const auto& m : held_) {
    if (m[kKindOffset] == kKindAudio) {
      adts = ParseAdtsHeader(m.data() + kMediaHeaderSize, m.size() - kMediaHeaderSize);
      if (adts) break;
    }
  }
  if (!adts) return {};  // no sound within the hold-back: video alone
  AVStream* a = avformat_new_stream(out_.get(), nullptr);
  if (a == nullptr) return "cannot add the audio stream";
  a->time_base = AVRational{1, 1000};
  a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  a->codecpar->codec_id = AV_CODEC_ID_AAC;
  a->codecpar->sample_rate = adts->sample_rate;
  av_channel_layout_default(&a->codecpar->ch_layout, adts->channels > 0 ? adts->channels : 2);
  a->codecpar->frame_size = 1024;
  if (matroska_) {
    const auto& asc = adts->audio_specific_config;
    if (!SetExtradata(a->codecpar, asc.data(), asc.size())) return "out of memory";
  }
  audio_index_ = a->index;
  return {};
}

std::string StreamRecorder::Mux(const std::vector<uint8_t>& message) {
  const uint8_t kind = message[kKindOffset];
  const bool audio = kind == kKindAudio;
  const int index = audio ? audio_index_ : video_index_;
  if (index < 0) return {};  // audio that came after the header was made without it
  const uint8_t* data = message.data() + kMediaHeaderSize;
  size_t size = message.size() - kMediaHeaderSize;
  if (audio && matroska_) {
    const size_t header = AdtsHeaderSize(data, size);
    if (size <= header) return {};
    data += header;
    size -= header;
  }
  ff::PacketPtr pkt = ff::MakePacket();
  if (!pkt || av_new_packet(pkt.get(), static_cast<int>(size)) < 0) return "out of memory";
  std::memcpy(pkt->data, data, size);
  // Strictly rising times per stream, in ms from the first key frame.
  int64_t pts = (le::Get64(message.data() + 17) - base_stamp_) / 1000;
  int64_t& last = last_pts_[audio ? 1 : 0];
  if (pts <= last) pts = last + 1;
  last = pts;
  pkt->stream_index = index;
  pkt->pts = pkt->dts = av_rescale_q(pts, AVRational{1, 1000}, out_->streams[index]->time_base);
  if (kind == kKindKeyFrame || audio) pkt->flags |= AV_PKT_FLAG_KEY;
  const int r = av_interleaved_write_frame(out_.get(), pkt.get());
  if (r < 0) return AvError("cannot write a packet", r);
  ++written_;
  return {};
}

std::string StreamRecorder::Close() {
  if (!out_) return {};
  std::string error;
  if (!started_ && have_key_) error = Begin();
  if (started_ && error.empty()) {
    const int r = av_write_trailer(out_.get());
    if (r < 0) error = AvError("cannot finish the file", r);
  }
  out_.reset();
  if (!started_) std::remove(path_.c_str());
  return error;
}

}  // namespace kestova::console_tool
