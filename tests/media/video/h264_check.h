// Checks a run of video media packets the way the console would see them: every
// packet's header, its payload decoded by libavcodec's H.264 decoder, the key frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/ffmpeg_ptr.h"
#include "media/media_packet.h"

namespace kestova::testing {

// NAL unit types of an Annex B payload, in order.
std::vector<int> NalTypes(const uint8_t* data, size_t size);

class H264StreamCheck {
 public:
  H264StreamCheck();
  // One packet as TakePacket handed it over.
  void Add(const MediaBlock& block, int32_t length);
  // Drains the decoder; call once after the last packet.
  void Finish();

  int packets = 0;
  int decoded = 0;        // pictures out of the decoder
  int decode_errors = 0;  // packets the decoder refused
  int wrong_size = 0;     // decoded pictures not at the expected size
  int header_errors = 0;  // magic, code, kind, lengths, time stamp
  int key_frames = 0;
  int max_key_gap = 0;  // most pictures from one key frame to the next, counting the first
  bool first_is_key = false;
  bool first_key_has_sps_pps = false;  // SPS, then PPS, before the IDR slice
  int first_profile_idc = 0;           // of the first SPS
  bool kind_matches_idr = true;        // kind 10 exactly on packets holding an IDR slice
  int expect_width = 0;
  int expect_height = 0;
  std::string first_error;

 private:
  void Receive();
  void Fail(const std::string& what);
  ff::CodecContextPtr dec_;
  ff::PacketPtr pkt_;
  ff::FramePtr frame_;
  int since_key_ = -1;
  int64_t last_ts_ = 0;
};

// Every packet that source (a send queue) holds now, checked as the console
// would see them at width x height; Finish() is called.
template <class Source>
H264StreamCheck CheckQueuedPackets(Source& source, int width, int height) {
  H264StreamCheck check;
  check.expect_width = width;
  check.expect_height = height;
  for (;;) {
    MediaBlock block;
    const int32_t n = source.TakePacket(block);
    if (n <= 0) break;
    check.Add(block, n);
  }
  check.Finish();
  return check;
}

}  // namespace kestova::testing
