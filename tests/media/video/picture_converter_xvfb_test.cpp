// The converter on what the screen device really delivers (the test host's own Xvfb at
// 1920x1080 with the moving scene): the captured packet, read in place, converts like the
// worker's decode and libswscale scale of the same packet.
#include <gtest/gtest.h>

#include <QProcess>

#include "media/capture_devices.h"
#include "media/picture_converter.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "tests/media/video/synthetic_source.h"
#include "tests/support/test_support.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace kestova {
namespace {

TEST(PictureConverterXvfbTest, CapturedPacketConvertsInPlaceLikeDecodeAndScale) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X server in this test host";
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  QProcess scene;
  scene.setProcessEnvironment(env);
  scene.start(QString::fromStdString(testing::BuiltProgram("bench/bench-scene")), {});
  ASSERT_TRUE(scene.waitForStarted(5000));
  SleepMs(800);

  std::string error;
  ASSERT_TRUE(RegisterCaptureDevices(error)) << error;
  const CaptureInput input = ScreenCaptureInput();
  AVFormatContext* raw = nullptr;
  ASSERT_EQ(avformat_open_input(&raw, input.url.c_str(), av_find_input_format(input.format.c_str()),
                                nullptr),
            0);
  ff::InputContextPtr in(raw);
  ASSERT_GE(avformat_find_stream_info(in.get(), nullptr), 0);
  const AVCodecParameters& par = *in->streams[0]->codecpar;
  ff::PacketPtr pkt = ff::MakePacket();
  ASSERT_GE(av_read_frame(in.get(), pkt.get()), 0);
  scene.kill();
  scene.waitForFinished(3000);

  const auto picture = PictureFromRawPacket(*pkt, par);
  ASSERT_TRUE(picture) << "codec " << avcodec_get_name(par.codec_id) << ", packet " << pkt->size;
  EXPECT_EQ(picture->format, AV_PIX_FMT_BGR0);
  EXPECT_EQ(picture->width, 1920);
  EXPECT_EQ(picture->height, 1080);
  EXPECT_EQ(picture->stride[0], 1920 * 4);
  EXPECT_TRUE(PictureConverter::FastPath(picture->format));

  // The worker's road today: rawvideo decode, then libswscale bicubic.
  const AVCodec* codec = avcodec_find_decoder(par.codec_id);
  ff::CodecContextPtr dec(avcodec_alloc_context3(codec));
  ASSERT_GE(avcodec_parameters_to_context(dec.get(), &par), 0);
  ASSERT_GE(avcodec_open2(dec.get(), codec, nullptr), 0);
  ASSERT_GE(avcodec_send_packet(dec.get(), pkt.get()), 0);
  ff::FramePtr decoded = ff::MakeFrame();
  ASSERT_EQ(avcodec_receive_frame(dec.get(), decoded.get()), 0);

  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1280, 720}}) {
    ff::SwsPtr sws(sws_getContext(decoded->width, decoded->height,
                                  static_cast<AVPixelFormat>(decoded->format), w, h,
                                  AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    ff::FramePtr ref = testing::YuvFrame(w, h);
    sws_scale(sws.get(), decoded->data, decoded->linesize, 0, decoded->height, ref->data,
              ref->linesize);
    PictureConverter conv;
    ff::FramePtr out = testing::YuvFrame(w, h);
    ASSERT_TRUE(conv.Convert(*picture, *out));
    // The scene's text and 8 px bands scale softer in libyuv's bilinear than in bicubic.
    const PictureRect all{0, 0, w, h};
    EXPECT_GE(testing::PlanePsnr(*out, all, *ref, all, 0), w == 1920 ? 45 : 30) << w << "x" << h;
  }
}

}  // namespace
}  // namespace kestova
