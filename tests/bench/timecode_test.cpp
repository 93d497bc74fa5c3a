// The benchmark's latency figures rest on reading the time code back exactly from what
// the console receives: pictures scaled like the program scales them and encoded at the
// program's bit rates.
#include "bench/live/timecode.h"

#include <gtest/gtest.h>

#include <random>

#include "media/ffmpeg_ptr.h"
#include "media/video_encoder.h"
#include "tests/media/video/synthetic_source.h"

namespace kestova::bench {
namespace {

// A 1920x1080 screen picture in yuv420p: busy noise everywhere, then the time code.
void DrawScreen(AVFrame* f, int64_t ms, std::mt19937& rng) {
  std::uniform_int_distribution<int> d(0, 255);
  for (int y = 0; y < f->height; ++y) {
    for (int x = 0; x < f->width; ++x) {
      f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(d(rng));
    }
  }
  for (int p = 1; p < 3; ++p) {
    for (int y = 0; y < f->height / 2; ++y) {
      for (int x = 0; x < f->width / 2; ++x) {
        f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(d(rng));
      }
    }
  }
  const auto cells = EncodeTimeCode(ms);
  for (int i = 0; i < kTimeCodeCells; ++i) {
    const CellRect r = TimeCodeCell(i);
    const uint8_t v = cells[static_cast<size_t>(i)] ? 235 : 16;
    for (int y = static_cast<int>(r.y0 * f->height); y < static_cast<int>(r.y1 * f->height); ++y) {
      for (int x = static_cast<int>(r.x0 * f->width); x < static_cast<int>(r.x1 * f->width); ++x) {
        f->data[0][y * f->linesize[0] + x] = v;
      }
    }
  }
}

TEST(TimeCodeTest, EncodeDecodeRoundTripOnAClearPicture) {
  ff::FramePtr f = testing::YuvFrame(1920, 1080);
  std::mt19937 rng(1);
  for (int64_t ms : {int64_t{0}, int64_t{1}, int64_t{1766250000123}, (int64_t{1} << 42) - 1}) {
    DrawScreen(f.get(), ms, rng);
    auto got = DecodeTimeCode(f->data[0], f->linesize[0], f->width, f->height);
    ASSERT_TRUE(got.has_value()) << ms;
    EXPECT_EQ(*got, ms);
  }
  // A picture without a code reads as nothing, not as a wrong time.
  std::fill(f->data[0], f->data[0] + f->linesize[0] * f->height, uint8_t{128});
  EXPECT_FALSE(DecodeTimeCode(f->data[0], f->linesize[0], f->width, f->height).has_value());
}

struct Output {
  int width, height, bit_rate;
};

class TimeCodeThroughH264 : public ::testing::TestWithParam<Output> {};

TEST_P(TimeCodeThroughH264, ReadsExactlyAfterScalingAndEncoding) {
  const Output out = GetParam();
  // The program's own encoder settings, so the figures hold for what it sends.
  const H264Settings settings{
      .width = out.width, .height = out.height, .frame_rate = 25, .bit_rate = out.bit_rate};
  ff::CodecContextPtr ectx;
  ASSERT_EQ(OpenH264Encoder(settings, ectx), 0);

  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
  ff::CodecContextPtr dctx(avcodec_alloc_context3(dec));
  ASSERT_EQ(avcodec_open2(dctx.get(), dec, nullptr), 0);

  ff::SwsPtr sws(sws_getContext(1920, 1080, AV_PIX_FMT_YUV420P, out.width, out.height,
                                AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
  ff::FramePtr screen = testing::YuvFrame(1920, 1080);
  ff::FramePtr scaled = testing::YuvFrame(out.width, out.height);
  ff::PacketPtr pkt = ff::MakePacket();
  ff::FramePtr decoded = ff::MakeFrame();
  std::mt19937 rng(7);
  const int64_t base = 1766250000000;
  int checked = 0;
  for (int i = 0; i < 30; ++i) {
    const int64_t drawn = base + i * 40 + (i * 7919) % 37;
    DrawScreen(screen.get(), drawn, rng);
    sws_scale(sws.get(), screen->data, screen->linesize, 0, 1080, scaled->data, scaled->linesize);
    scaled->pts = i;
    ASSERT_EQ(avcodec_send_frame(ectx.get(), scaled.get()), 0);
    while (avcodec_receive_packet(ectx.get(), pkt.get()) == 0) {
      ASSERT_EQ(avcodec_send_packet(dctx.get(), pkt.get()), 0);
      av_packet_unref(pkt.get());
      while (avcodec_receive_frame(dctx.get(), decoded.get()) == 0) {
        // Zero-latency encoding: the picture that comes out is the one just drawn.
        auto got =
            DecodeTimeCode(decoded->data[0], decoded->linesize[0], decoded->width, decoded->height);
        ASSERT_TRUE(got.has_value()) << "picture " << i;
        EXPECT_EQ(*got, drawn) << "picture " << i;
        ++checked;
        av_frame_unref(decoded.get());
      }
    }
  }
  EXPECT_EQ(checked, 30);
}

INSTANTIATE_TEST_SUITE_P(ProgramOutputs, TimeCodeThroughH264,
                         ::testing::Values(Output{1920, 1080, 3145728}, Output{1280, 720, 2097152}),
                         [](const ::testing::TestParamInfo<Output>& p) {
                           return std::to_string(p.param.height) + "p";
                         });

}  // namespace
}  // namespace kestova::bench
