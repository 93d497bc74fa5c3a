// The last picture of a recording (or of an image file), decoded with libavformat and
// libavcodec and turned into packed RGB24.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media/ffmpeg_ptr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace kestova::testing {

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
  std::string error;         // empty when decoded
};

// width and height: the size to scale it to; 0 keeps its own.
inline RgbPicture LastPictureRgb(const std::string& path, int width = 0, int height = 0) {
  RgbPicture r;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) != 0) {
    r.error = "cannot open " + path;
    return r;
  }
  const ff::InputContextPtr in(fmt);
  avformat_find_stream_info(fmt, nullptr);
  const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v < 0) {
    r.error = "no video in " + path;
    return r;
  }
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[v]->codecpar->codec_id);
  ff::CodecContextPtr dec(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(dec.get(), fmt->streams[v]->codecpar);
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) {
    r.error = "no decoder";
    return r;
  }
  ff::PacketPtr pkt = ff::MakePacket();
  ff::FramePtr frame = ff::MakeFrame();
  ff::FramePtr last = ff::MakeFrame();
  auto drain = [&] {
    while (avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      av_frame_unref(last.get());
      av_frame_move_ref(last.get(), frame.get());
    }
  };
  while (av_read_frame(fmt, pkt.get()) >= 0) {
    if (pkt->stream_index == v) avcodec_send_packet(dec.get(), pkt.get());
    av_packet_unref(pkt.get());
    drain();
  }
  avcodec_send_packet(dec.get(), nullptr);
  drain();
  if (last->width == 0) {
    r.error = "no picture decoded from " + path;
    return r;
  }
  r.width = width > 0 ? width : last->width;
  r.height = height > 0 ? height : last->height;
  const bool same = r.width == last->width && r.height == last->height;
  const ff::SwsPtr sws(sws_getContext(
      last->width, last->height, static_cast<AVPixelFormat>(last->format), r.width, r.height,
      AV_PIX_FMT_RGB24, same ? SWS_POINT : SWS_AREA, nullptr, nullptr, nullptr));
  r.rgb.resize(static_cast<size_t>(r.width) * r.height * 3);
  uint8_t* dst[1] = {r.rgb.data()};
  int dst_stride[1] = {r.width * 3};
  sws_scale(sws.get(), last->data, last->linesize, 0, last->height, dst, dst_stride);
  return r;
}

}  // namespace kestova::testing
