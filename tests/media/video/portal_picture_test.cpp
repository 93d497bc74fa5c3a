// A Wayland screen picture on its way to the H.264 worker: as a raw-video packet (in place
// when its rows are packed, copied packed when its stride is longer) with the stream
// parameters of its form, which the worker follows when they change.
#include <gtest/gtest.h>

#include <memory>

#include "media/portal_backend.h"
#include "tests/media/video/h264_check.h"
#include "tests/media/video/synthetic_source.h"

namespace kestova {
namespace {

std::shared_ptr<ScreenPicture> Picture(int width, int height, int stride, PixelFormat format) {
  auto p = std::make_shared<ScreenPicture>();
  p->format = format;
  p->width = width;
  p->height = height;
  p->stride = stride;
  p->pixels.resize(static_cast<size_t>(stride) * height);
  for (size_t i = 0; i < p->pixels.size(); ++i) p->pixels[i] = static_cast<uint8_t>(i * 7 + 3);
  return p;
}

TEST(PortalPictureTest, PacketHoldsThePackedRowsInPlaceOrCopied) {
  struct Case {
    const char* what;
    int stride;
    bool in_place;
  };
  for (const Case& c :
       {Case{"packed rows", 3 * 4, true}, Case{"longer stride", 3 * 4 + 8, false}}) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<ScreenPicture> p = Picture(3, 2, c.stride, PixelFormat::kBGRx);
    ff::PacketPtr pkt = RawVideoPacket(p);
    ASSERT_TRUE(pkt);
    ASSERT_EQ(pkt->size, 3 * 4 * 2);
    EXPECT_EQ(pkt->data == p->pixels.data(), c.in_place);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 12; ++x) {
        EXPECT_EQ(pkt->data[y * 12 + x], p->pixels[static_cast<size_t>(y) * c.stride + x]);
      }
    }
    // The packet keeps the shared picture alive as long as it reads from it.
    const std::weak_ptr<ScreenPicture> watch = p;
    p.reset();
    EXPECT_EQ(watch.expired(), !c.in_place);
    pkt.reset();
    EXPECT_TRUE(watch.expired());
  }
}

TEST(PortalPictureTest, StreamParametersFollowThePictureForm) {
  struct Case {
    PixelFormat format;
    AVPixelFormat want;
  };
  for (const Case& c :
       {Case{PixelFormat::kBGRx, AV_PIX_FMT_BGR0}, Case{PixelFormat::kBGRA, AV_PIX_FMT_BGRA},
        Case{PixelFormat::kRGBx, AV_PIX_FMT_RGB0}, Case{PixelFormat::kRGBA, AV_PIX_FMT_RGBA}}) {
    SCOPED_TRACE(PixelFormatName(c.format));
    const auto par = RawVideoStream(*Picture(64, 32, 256, c.format));
    ASSERT_TRUE(par);
    EXPECT_EQ(par->codec_id, AV_CODEC_ID_RAWVIDEO);
    EXPECT_EQ(par->format, c.want);
    EXPECT_EQ(par->width, 64);
    EXPECT_EQ(par->height, 32);
  }
}

// The worker was opened for 640x360 BGRx; pictures of another size and stride and another
// format come (a reopened stream, another monitor): each is encoded at the output size.
TEST(PortalPictureTest, WorkerFollowsPicturesOfAnotherForm) {
  testing::WorkerRig rig(640, 360, 640, 360, 25);
  VideoEncoderWorker& w = *rig.worker;
  rig.packets.SetFrameRate(1000);  // the pattern hardly compresses: keep every packet queued
  const std::shared_ptr<ScreenPicture> pictures[] = {
      Picture(640, 360, 640 * 4, PixelFormat::kBGRx),
      Picture(320, 256, 320 * 4 + 64, PixelFormat::kBGRx),
      Picture(320, 256, 320 * 4, PixelFormat::kRGBA),
  };
  for (const auto& p : pictures) {
    ASSERT_TRUE(
        w.HandOver({RawVideoPacket(p), VideoEncoderWorker::Clock::now(), RawVideoStream(*p)}));
    w.EncodeStep();
  }
  EXPECT_EQ(w.DroppedPictures(), 0u);
  EXPECT_EQ(w.EncodedPictures(), 3u);
  const testing::H264StreamCheck check = testing::CheckQueuedPackets(rig.packets, 640, 360);
  EXPECT_EQ(check.decoded, 3) << check.first_error;
  EXPECT_EQ(check.wrong_size, 0);
}

}  // namespace
}  // namespace kestova
