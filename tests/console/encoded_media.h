// Real H.264 and AAC packets made with libavcodec (a moving test pattern and a tone),
// wrapped as the encoder workers wrap them, for feeding the link through fake captures.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "media/ffmpeg_ptr.h"
#include "media/media_packet.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace kestova::testing {

// Payloads only; the caller adds the media header with the time it sends them.
struct EncodedMedia {
  std::vector<std::vector<uint8_t>> pictures;  // Annex B, SPS/PPS in-band before each IDR
  std::vector<std::vector<uint8_t>> audio;     // ADTS header + raw AAC frame
};

inline void Drain(AVCodecContext* c, AVPacket* p, std::vector<std::vector<uint8_t>>& out,
                  bool adts) {
  while (avcodec_receive_packet(c, p) == 0) {
    const size_t head = adts ? 7 : 0;
    const size_t len = static_cast<size_t>(p->size) + head;
    std::vector<uint8_t> b(len);
    if (adts) {
      // AAC LC, 48 kHz (index 3), 2 channels, no CRC.
      const uint8_t h[7] = {0xFF,
                            0xF1,
                            static_cast<uint8_t>((1 << 6) | (3 << 2)),
                            static_cast<uint8_t>((2 << 6) | (len >> 11)),
                            static_cast<uint8_t>(len >> 3),
                            static_cast<uint8_t>(((len & 7) << 5) | 0x1F),
                            0xFC};
      std::memcpy(b.data(), h, 7);
    }
    std::memcpy(b.data() + head, p->data, static_cast<size_t>(p->size));
    out.push_back(std::move(b));
    av_packet_unref(p);
  }
}

// `pictures` pictures of 320x240 at 25 fps (a key frame every 10) and the AAC frames of
// the same duration. Empty on failure (no libx264).
inline EncodedMedia EncodeTestMedia(int pictures) {
  EncodedMedia m;
  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (h264 == nullptr || aac == nullptr) return m;
  ff::PacketPtr pkt = ff::MakePacket();

  ff::CodecContextPtr v(avcodec_alloc_context3(h264));
  v->width = 320;
  v->height = 240;
  v->time_base = AVRational{1, 25};
  v->pix_fmt = AV_PIX_FMT_YUV420P;
  v->gop_size = 10;
  v->max_b_frames = 0;
  av_opt_set(v->priv_data, "preset", "ultrafast", 0);
  av_opt_set(v->priv_data, "tune", "zerolatency", 0);
  if (avcodec_open2(v.get(), h264, nullptr) < 0) return m;
  ff::FramePtr f = ff::MakeFrame();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = 320;
  f->height = 240;
  av_frame_get_buffer(f.get(), 0);
  for (int i = 0; i < pictures; ++i) {
    av_frame_make_writable(f.get());
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x)
        f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x + y + 4 * i);
    }
    for (int y = 0; y < 120; ++y) {
      std::memset(f->data[1] + y * f->linesize[1], 128, 160);
      std::memset(f->data[2] + y * f->linesize[2], 128, 160);
    }
    f->pts = i;
    avcodec_send_frame(v.get(), f.get());
    Drain(v.get(), pkt.get(), m.pictures, false);
  }
  avcodec_send_frame(v.get(), nullptr);
  Drain(v.get(), pkt.get(), m.pictures, false);

  ff::CodecContextPtr a(avcodec_alloc_context3(aac));
  a->sample_rate = 48000;
  a->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&a->ch_layout, 2);
  a->bit_rate = 128000;
  a->time_base = AVRational{1, 48000};
  if (avcodec_open2(a.get(), aac, nullptr) < 0) return m;
  ff::FramePtr af = ff::MakeFrame();
  af->format = AV_SAMPLE_FMT_FLTP;
  af->nb_samples = a->frame_size;
  av_channel_layout_copy(&af->ch_layout, &a->ch_layout);
  af->sample_rate = 48000;
  av_frame_get_buffer(af.get(), 0);
  const int frames = pictures * 48000 / 25 / a->frame_size;
  for (int i = 0; i < frames; ++i) {
    av_frame_make_writable(af.get());
    for (int ch = 0; ch < 2; ++ch) {
      auto* s = reinterpret_cast<float*>(af->data[ch]);
      for (int k = 0; k < af->nb_samples; ++k) {
        s[k] = 0.3f *
               static_cast<float>(std::sin(2 * M_PI * 440 * (i * af->nb_samples + k) / 48000.0));
      }
    }
    af->pts = static_cast<int64_t>(i) * af->nb_samples;
    avcodec_send_frame(a.get(), af.get());
    Drain(a.get(), pkt.get(), m.audio, true);
  }
  return m;
}

inline std::vector<uint8_t> Wrap(uint8_t kind, const std::vector<uint8_t>& payload, int64_t stamp) {
  std::vector<uint8_t> r(kMediaHeaderSize + payload.size());
  WriteMediaHeader(r.data(), kind, static_cast<uint32_t>(payload.size()), stamp);
  std::memcpy(r.data() + kMediaHeaderSize, payload.data(), payload.size());
  return r;
}

}  // namespace kestova::testing
