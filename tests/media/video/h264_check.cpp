#include "tests/media/video/h264_check.h"

#include <algorithm>
#include <cstring>

namespace kestova::testing {
namespace {
// Keep libx264's per-encoder statistics out of the test logs.
const int kQuietFFmpeg = (av_log_set_level(AV_LOG_WARNING), 0);
}  // namespace

std::vector<int> NalTypes(const uint8_t* data, size_t size) {
  std::vector<int> types;
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      types.push_back(data[i + 3] & 0x1F);
      i += 3;
    }
  }
  return types;
}

H264StreamCheck::H264StreamCheck() : pkt_(ff::MakePacket()), frame_(ff::MakeFrame()) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  dec_.reset(avcodec_alloc_context3(codec));
  dec_->thread_count = 1;  // one picture out per packet in
  if (avcodec_open2(dec_.get(), codec, nullptr) < 0) Fail("cannot open the H.264 decoder");
}

void H264StreamCheck::Fail(const std::string& what) {
  if (first_error.empty()) first_error = "packet " + std::to_string(packets) + ": " + what;
}

void H264StreamCheck::Add(const MediaBlock& block, int32_t length) {
  ++packets;
  const uint8_t* b = block.get();
  const uint32_t payload = le::Get32(b + kPayloadLengthOffset);
  const int64_t ts = le::Get64(b + 17);
  if (le::Get32(b) != kMessageMagic || le::Get32(b + 8) != kMediaCode ||
      le::Get32(b + 4) != static_cast<uint32_t>(length) || payload + 25 != le::Get32(b + 4) ||
      (b[kKindOffset] != kKindVideo && b[kKindOffset] != kKindKeyFrame) || ts % 1000 != 0 ||
      ts < last_ts_) {
    ++header_errors;
    Fail("bad header");
  }
  last_ts_ = ts;
  const uint8_t* data = b + kMediaHeaderSize;
  const bool key = b[kKindOffset] == kKindKeyFrame;
  const auto nals = NalTypes(data, payload);
  const bool idr = std::find(nals.begin(), nals.end(), 5) != nals.end();
  if (key != idr) {
    kind_matches_idr = false;
    Fail("kind does not match the IDR slice");
  }
  if (packets == 1) first_is_key = key;
  if (key) {
    if (key_frames == 0) {
      const auto sps = std::find(nals.begin(), nals.end(), 7);
      const auto pps = std::find(nals.begin(), nals.end(), 8);
      const auto slice = std::find(nals.begin(), nals.end(), 5);
      first_key_has_sps_pps = sps < pps && pps < slice && slice != nals.end();
      if (payload > 5 && (data[4] & 0x1F) == 7) first_profile_idc = data[5];
    }
    ++key_frames;
    if (since_key_ > 0) max_key_gap = std::max(max_key_gap, since_key_);
    since_key_ = 0;
  }
  if (since_key_ >= 0) ++since_key_;

  if (av_new_packet(pkt_.get(), static_cast<int>(payload)) < 0) return;
  std::memcpy(pkt_->data, data, payload);
  if (avcodec_send_packet(dec_.get(), pkt_.get()) < 0) {
    ++decode_errors;
    Fail("decoder refused the packet");
  }
  av_packet_unref(pkt_.get());
  Receive();
}

void H264StreamCheck::Receive() {
  for (;;) {
    const int r = avcodec_receive_frame(dec_.get(), frame_.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    if (r < 0) {
      ++decode_errors;
      Fail("decoder error");
      return;
    }
    ++decoded;
    if (frame_->width != expect_width || frame_->height != expect_height) {
      ++wrong_size;
      Fail("picture of " + std::to_string(frame_->width) + "x" + std::to_string(frame_->height));
    }
    if (frame_->decode_error_flags != 0) {
      ++decode_errors;
      Fail("picture decoded with errors");
    }
    av_frame_unref(frame_.get());
  }
}

void H264StreamCheck::Finish() {
  avcodec_send_packet(dec_.get(), nullptr);
  Receive();
  if (since_key_ > 0) max_key_gap = std::max(max_key_gap, since_key_);
}

}  // namespace kestova::testing
