#include "media/encoder_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "media/video_encoder.h"
#include "tests/media/video/synthetic_source.h"

namespace kestova {
namespace {

using Clock = EncoderThreadDemand::Clock;
using std::chrono::milliseconds;

// Pictures of `ms` each, 25 a second on the clock `t`.
void Pictures(EncoderThreadDemand& d, Clock::time_point& t, int pictures, int ms,
              bool behind_at_first = false) {
  for (int i = 0; i < pictures; ++i) {
    d.Record(milliseconds(ms), behind_at_first && i == 0, t);
    t += milliseconds(40);
  }
}

TEST(EncoderThreadDemandTest, MoreThreadsWhileBehindFewerAfterAQuietPeriod) {
  struct Step {
    const char* what;
    int pictures, ms;
    bool behind;
    int32_t wanted;
  };
  // 25 a second: an interval of 40 ms; busy above 24 ms a picture, quiet below 10 ms.
  const Step steps[] = {
      {"the first picture (key frame, libx264's set-up) is left out", 1, 67, true, 1},
      {"one thread keeps up at 15 ms", 100, 15, false, 1},
      {"a window at 25 ms a picture asks for two", 25, 25, false, 2},
      {"two, still busy (the new encoder's first left out): four", 26, 30, false, 4},
      {"never more than the most", 25, 39, false, 4},
      {"half busy is not quiet", 300, 12, false, 4},
      {"quiet, but not yet for 10 s", 200, 5, false, 4},
      {"quiet for 10 s: half", 75, 5, false, 2},
      {"so is a new encoder's first", 1, 67, true, 2},
      {"a picture that fell behind asks at once", 1, 5, true, 4},
  };
  EncoderThreadDemand d(25, 1, 4);
  EXPECT_EQ(d.Wanted(), 1);
  Clock::time_point t{};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    Pictures(d, t, s.pictures, s.ms, s.behind);
    EXPECT_EQ(d.Wanted(), s.wanted);
    if (d.Wanted() != d.Current()) d.Switched(d.Wanted(), t);
  }
}

TEST(EncoderThreadDemandTest, ABusyWindowRestartsTheQuietPeriod) {
  EncoderThreadDemand d(25, 1, 4);
  Clock::time_point t{};
  d.Switched(2, t);
  Pictures(d, t, 200, 5);  // 8 s quiet
  Pictures(d, t, 25, 15);  // one ordinary second
  Pictures(d, t, 200, 5);  // 8 s quiet again: 16 s in all, but not in a row
  EXPECT_EQ(d.Wanted(), 2);
  Pictures(d, t, 75, 5);
  EXPECT_EQ(d.Wanted(), 1);
}

// The source picture behind each encoded one, converted as the worker converts it.
ff::FramePtr Reference(int w, int h, int index) {
  AVCodecParameters par{};
  par.codec_type = AVMEDIA_TYPE_VIDEO;
  par.codec_id = AV_CODEC_ID_RAWVIDEO;
  par.width = w;
  par.height = h;
  par.format = AV_PIX_FMT_BGR0;
  const ff::PacketPtr pkt = testing::SyntheticPicture(w, h, index);
  const auto in = PictureFromRawPacket(*pkt, par);
  ff::FramePtr out = testing::YuvFrame(w, h);
  PictureConverter converter;
  if (!in || !converter.Convert(*in, *out)) throw std::runtime_error("reference");
  return out;
}

TEST(EncoderThreadsTest, ThreadCountChangesAtAKeyFrameAndTheStreamDecodesWithoutAJump) {
  constexpr int kW = 640, kH = 360, kPictures = 100;
  testing::WorkerRig rig(kW, kH, kW, kH, 25);
  VideoEncoderWorker& w = *rig.worker;
  rig.packets.SetFrameRate(1000);  // no overflow cut here
  ASSERT_EQ(w.EncoderThreadCount(), kEncoderThreadsAtStart);
  std::vector<int> source;  // source picture of each encoded one
  auto feed = [&](int index) {
    ASSERT_TRUE(w.HandOver({testing::SyntheticPicture(kW, kH, index), Clock::now()}));
    ASSERT_TRUE(w.EncodeStep());
    source.push_back(index);
  };
  int index = 0;
  for (; index < 10; ++index) feed(index);
  // The capture hands in two before the worker takes one: it fell behind.
  ASSERT_TRUE(w.HandOverNewest({testing::SyntheticPicture(kW, kH, index++), Clock::now()}));
  ASSERT_TRUE(w.HandOverNewest({testing::SyntheticPicture(kW, kH, index), Clock::now()}));
  ASSERT_TRUE(w.EncodeStep());
  source.push_back(index++);
  while (static_cast<int>(source.size()) < kPictures) feed(index++);
  EXPECT_EQ(w.EncoderSwitches(), 1u);
  EXPECT_EQ(w.EncoderThreadCount(), 2);

  // Decoded as the console decodes: every picture, at the size, the key frames where a
  // group of 25 begins and nowhere else, and each picture as close to its source after the
  // change as before it.
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  ff::CodecContextPtr dec(avcodec_alloc_context3(codec));
  ASSERT_EQ(avcodec_open2(dec.get(), codec, nullptr), 0);
  ff::PacketPtr pkt = ff::MakePacket();
  ff::FramePtr frame = ff::MakeFrame();
  std::vector<double> psnr;
  std::vector<int> keys;
  for (int n = 0;; ++n) {
    MediaBlock block;
    const int32_t length = rig.packets.TakePacket(block);
    if (length <= 0) break;
    if (block[12] == kKindKeyFrame) keys.push_back(n);
    pkt->data = block.get() + kMediaHeaderSize;
    pkt->size = length - kMediaHeaderSize;
    ASSERT_EQ(avcodec_send_packet(dec.get(), pkt.get()), 0) << "picture " << n;
    ASSERT_EQ(avcodec_receive_frame(dec.get(), frame.get()), 0) << "picture " << n;
    ASSERT_EQ(frame->width, kW);
    ASSERT_EQ(frame->height, kH);
    const ff::FramePtr ref = Reference(kW, kH, source[static_cast<size_t>(n)]);
    const PictureRect all{0, 0, kW, kH};
    psnr.push_back(testing::PlanePsnr(*frame, all, *ref, all, 0));
    av_frame_unref(frame.get());
  }
  ASSERT_EQ(psnr.size(), static_cast<size_t>(kPictures));
  EXPECT_EQ(keys, (std::vector<int>{0, 25, 50, 75}));
  auto mean = [&](int from, int to) {
    double sum = 0;
    for (int i = from; i < to; ++i) sum += psnr[static_cast<size_t>(i)];
    return sum / (to - from);
  };
  const double before = mean(15, 25), after = mean(25, 35);
  for (size_t i = 0; i < psnr.size(); ++i) EXPECT_GT(psnr[i], 30.0) << "picture " << i;
  EXPECT_LT(std::abs(after - before), 3.0) << "before " << before << " dB, after " << after;
}

}  // namespace
}  // namespace kestova
