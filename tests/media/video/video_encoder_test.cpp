#include "media/video_encoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "tests/media/video/h264_check.h"
#include "tests/media/video/synthetic_source.h"
#include "tests/support/log_lines.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

using testing::CheckQueuedPackets;
using testing::H264StreamCheck;
using testing::RawStream;
using testing::SyntheticPicture;
using testing::WorkerRig;

// Hands `count` pictures to the worker one at a time, encoding each on this thread.
void Feed(VideoEncoderWorker& w, int cw, int ch, int count, bool noise = false, int first = 0) {
  for (int i = first; i < first + count; ++i) {
    ASSERT_TRUE(w.HandOver({SyntheticPicture(cw, ch, i, noise), VideoEncoderWorker::Clock::now()}));
    w.EncodeStep();
  }
}

TEST(H264SettingsTest, EncoderRunsWithTheProgramSettings) {
  struct Case {
    int w, h, requested_rate, time_base_den;
  } cases[] = {{1920, 1080, 30, 25}, {1280, 720, 3, 5}, {1280, 720, 25, 25}};
  for (const auto& c : cases) {
    WorkerRig rig(c.w, c.h, c.w, c.h, c.requested_rate);
    const AVCodecContext* e = rig.encoder;
    EXPECT_STREQ(e->codec->name, "libx264");
    EXPECT_EQ(e->time_base.num, 1);
    EXPECT_EQ(e->time_base.den, c.time_base_den);
    EXPECT_EQ(e->gop_size, c.time_base_den);
    EXPECT_EQ(e->qmin, 10);
    EXPECT_EQ(e->qmax, 51);
    EXPECT_EQ(e->pix_fmt, AV_PIX_FMT_YUV420P);
    // libx264 keeps whole kbit/s.
    EXPECT_EQ(e->bit_rate / 1000, (c.h >= 1080 ? 3145728 : 2097152) / 1000);
    EXPECT_EQ(e->flags & AV_CODEC_FLAG_GLOBAL_HEADER, 0);
    EXPECT_EQ(e->max_b_frames, 0) << "zero latency: no pictures held back";
    EXPECT_EQ(e->thread_count, kEncoderThreadsAtStart) << "more only by demand";
  }
}

TEST(H264SettingsTest, EncoderThatCannotOpenGivesMinusEleven) {
  H264Settings s;  // 0 x 0
  ff::CodecContextPtr ctx;
  std::string reason;
  EXPECT_EQ(OpenH264Encoder(s, ctx, &reason), -11);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_NE(reason, "") << "FFmpeg's reason comes back";
}

TEST(VideoWorkerTest, NewestPictureReplacesTheWaitingOneWithoutWaiting) {
  WorkerRig rig(320, 240, 320, 240, 25);
  VideoEncoderWorker& w = *rig.worker;  // not started: nobody takes the pictures
  const auto start = VideoEncoderWorker::Clock::now();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(w.HandOverNewest({SyntheticPicture(320, 240, i), start + std::chrono::seconds(i)}));
  }
  EXPECT_EQ(w.ReplacedPictures(), 2u);
  EXPECT_TRUE(w.EncodeStep());
  EXPECT_FALSE(w.EncodeStep()) << "only the newest waited";
  EXPECT_EQ(w.EncodedPictures(), 1u);
  w.Stop();
  EXPECT_FALSE(w.HandOverNewest({SyntheticPicture(320, 240, 3), start})) << "refused once stopped";
  EXPECT_EQ(w.ReplacedPictures(), 2u);
}

TEST(VideoWorkerTest, StopReleasesACaptureThreadWaitingToHandOver) {
  WorkerRig rig(320, 240, 320, 240, 25);
  VideoEncoderWorker& w = *rig.worker;  // not started: nobody takes the pictures
  ASSERT_TRUE(w.HandOver({SyntheticPicture(320, 240, 0), VideoEncoderWorker::Clock::now()}));
  std::thread capture([&] {
    EXPECT_FALSE(w.HandOver({SyntheticPicture(320, 240, 1), VideoEncoderWorker::Clock::now()}))
        << "refused once the worker stops";
  });
  w.Stop();
  capture.join();
}

TEST(VideoWorkerTest, PicturesBecomeDecodablePacketsAtTheOutputSize) {
  struct Case {
    int cw, ch, ow, oh;
  } cases[] = {{1280, 720, 1280, 720}, {1920, 1080, 1280, 720}, {640, 360, 1920, 1080}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cw) + "x" + std::to_string(c.ch) + " -> " + std::to_string(c.ow) +
                 "x" + std::to_string(c.oh));
    WorkerRig rig(c.cw, c.ch, c.ow, c.oh, 30);
    rig.packets.SetFrameRate(1000);  // no overflow cut here
    Feed(*rig.worker, c.cw, c.ch, 60);
    EXPECT_EQ(rig.worker->EncodedPictures(), 60u);
    const H264StreamCheck check = CheckQueuedPackets(rig.packets, c.ow, c.oh);
    EXPECT_EQ(check.first_error, "");
    EXPECT_EQ(check.packets, 60);
    EXPECT_EQ(check.first_profile_idc, 100) << "profile high";
    EXPECT_EQ(check.decoded, 60);
    EXPECT_TRUE(check.first_is_key);
    EXPECT_TRUE(check.first_key_has_sps_pps);
    EXPECT_GE(check.key_frames, 3);
    EXPECT_LE(check.max_key_gap, 25) << "request of 30 runs at 25: key frames at most 25 apart";
  }
}

TEST(VideoWorkerTest, FailedPictureQueuesNothingAndTheNextIsEncoded) {
  WorkerRig rig(320, 240, 320, 240, 25);
  VideoEncoderWorker& w = *rig.worker;
  const testing::LogLines log;
  for (int i = 0; i < 3; ++i) {
    ff::PacketPtr bad = SyntheticPicture(320, 240, 0);
    bad->size /= 2;  // not a whole picture: the conversion refuses it
    ASSERT_TRUE(w.HandOver({std::move(bad), VideoEncoderWorker::Clock::now()}));
    w.EncodeStep();
  }
  EXPECT_FALSE(w.EncodeStep()) << "nothing waits";
  EXPECT_EQ(rig.packets.Count(), 0u);
  EXPECT_EQ(w.DroppedPictures(), 3u);
  EXPECT_EQ(w.DarkPictures(), 0u);
  EXPECT_EQ(log.Status(), std::vector<std::string>{"有屏幕画面未能编码，已丢弃"})
      << "at most one line a second";
  ASSERT_EQ(log.LinesWith("too short"), 1u);

  Feed(w, 320, 240, 1, false, 1);
  EXPECT_EQ(rig.packets.Count(), 1u);
  const H264StreamCheck check = CheckQueuedPackets(rig.packets, 320, 240);
  EXPECT_EQ(check.first_error, "");
  EXPECT_EQ(check.decoded, 1);
}

TEST(VideoWorkerTest, PictureOfAnotherSizeThanTheOpenedStreamIsEncodedAtTheOutputSize) {
  // A reopened input may give another size; each picture is converted by its own.
  WorkerRig rig(1920, 1080, 1280, 720, 25);
  VideoEncoderWorker& w = *rig.worker;
  rig.packets.SetFrameRate(1000);
  const struct {
    int width, height;
  } sizes[] = {{1280, 1024}, {1920, 1080}, {800, 600}, {1920, 1200}};
  int i = 0;
  for (const auto& size : sizes) {
    std::shared_ptr<AVCodecParameters> stream(
        avcodec_parameters_alloc(), [](AVCodecParameters* par) { avcodec_parameters_free(&par); });
    stream->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codec_id = AV_CODEC_ID_RAWVIDEO;
    stream->format = AV_PIX_FMT_BGR0;
    stream->width = size.width;
    stream->height = size.height;
    CapturedPicture p{SyntheticPicture(size.width, size.height, i++),
                      VideoEncoderWorker::Clock::now(), stream};
    ASSERT_TRUE(w.HandOver(std::move(p)));
    w.EncodeStep();
  }
  EXPECT_EQ(w.DroppedPictures(), 0u);
  const H264StreamCheck check = CheckQueuedPackets(rig.packets, 1280, 720);
  EXPECT_EQ(check.first_error, "");
  EXPECT_EQ(check.decoded, 4);
}

TEST(VideoWorkerTest, StreamOfAnotherMonitorThatCannotBeUsedIsCountedAndSaysTheStreamIsDark) {
  WorkerRig rig(320, 240, 320, 240, 25);
  VideoEncoderWorker& w = *rig.worker;
  rig.packets.SetFrameRate(1000);
  const testing::LogLines log;
  // No scaler takes a hardware surface's format: the worker cannot use the new stream.
  const auto unusable = RawStream(AV_PIX_FMT_CUDA, 320, 240);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(w.HandOver({SyntheticPicture(320, 240, i), VideoEncoderWorker::Clock::now(),
                            i == 0 ? unusable : nullptr}));
    w.EncodeStep();
  }
  EXPECT_EQ(w.DarkPictures(), 4u) << "every picture of the stream is lost, and counted";
  EXPECT_EQ(w.DroppedPictures(), 4u);
  EXPECT_EQ(rig.packets.Count(), 0u);
  EXPECT_EQ(log.StatusWith("直播画面已中断"), 1u) << "said once, not for every picture";
  EXPECT_EQ(log.LinesWith("every picture is lost"), 1u);

  // A usable stream again (the monitor came back): the pictures are encoded.
  ASSERT_TRUE(w.HandOver({SyntheticPicture(320, 240, 5), VideoEncoderWorker::Clock::now(),
                          RawStream(AV_PIX_FMT_BGR0, 320, 240)}));
  w.EncodeStep();
  EXPECT_EQ(w.DarkPictures(), 4u);
  EXPECT_EQ(CheckQueuedPackets(rig.packets, 320, 240).decoded, 1);
}

// The pictures as a BMP-coded screen input gives them (gdigrab): each packet one BMP file.
std::vector<ff::PacketPtr> BmpPictures(int width, int height, int count) {
  std::vector<ff::PacketPtr> out;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_BMP);
  if (codec == nullptr) return out;
  ff::CodecContextPtr enc(avcodec_alloc_context3(codec));
  enc->width = width;
  enc->height = height;
  enc->pix_fmt = AV_PIX_FMT_BGRA;
  enc->time_base = AVRational{1, 25};
  if (avcodec_open2(enc.get(), codec, nullptr) < 0) return out;
  ff::FramePtr frame = ff::MakeFrame();
  frame->format = AV_PIX_FMT_BGRA;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return out;
  for (int i = 0; i < count; ++i) {
    const ff::PacketPtr raw = SyntheticPicture(width, height, i);
    for (int y = 0; y < height; ++y) {
      uint8_t* line = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
      std::memcpy(line, raw->data + static_cast<ptrdiff_t>(y) * width * 4, width * 4);
      for (int x = 0; x < width; ++x) line[x * 4 + 3] = 255;
    }
    ff::PacketPtr pkt = ff::MakePacket();
    if (avcodec_send_frame(enc.get(), frame.get()) < 0 ||
        avcodec_receive_packet(enc.get(), pkt.get()) < 0) {
      return {};
    }
    out.push_back(std::move(pkt));
  }
  return out;
}

TEST(VideoWorkerTest, BmpPicturesOfAStreamThatNamesNoPixelFormatBecomeH264) {
  // gdigrab reopened without probing: its stream says BMP and names no pixel format.
  struct Case {
    const char* name;
    bool at_open;  // else the worker starts on raw pictures and the stream arrives with one
    int format;
    int stream_width, stream_height;
  } cases[] = {
      {"opened, no format", true, AV_PIX_FMT_NONE, 640, 360},
      {"opened, no format nor size", true, AV_PIX_FMT_NONE, 0, 0},
      {"opened, format named", true, AV_PIX_FMT_BGRA, 640, 360},
      {"reopened, no format", false, AV_PIX_FMT_NONE, 640, 360},
      {"reopened, no format nor size", false, AV_PIX_FMT_NONE, 0, 0},
  };
  const std::vector<ff::PacketPtr> bmp = BmpPictures(640, 360, 30);
  ASSERT_EQ(bmp.size(), 30u) << "libavcodec's BMP encoder";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<AVCodecParameters> stream(
        avcodec_parameters_alloc(), [](AVCodecParameters* par) { avcodec_parameters_free(&par); });
    stream->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codec_id = AV_CODEC_ID_BMP;
    stream->format = c.format;
    stream->width = c.stream_width;
    stream->height = c.stream_height;
    WorkerRig raw(640, 360, 1280, 720, 25);
    SendQueue opened_packets{SendQueue::Overflow::kVideo};
    VideoEncoderWorker opened(opened_packets);
    VideoEncoderWorker* w = raw.worker.get();
    SendQueue* packets = &raw.packets;
    if (c.at_open) {
      H264Settings s;
      s.width = 1280;
      s.height = 720;
      s.bit_rate = 2097152;
      ASSERT_EQ(opened.Open(*stream, s), 0);
      w = &opened;
      packets = &opened_packets;
    }
    packets->SetFrameRate(1000);
    for (const ff::PacketPtr& p : bmp) {
      ff::PacketPtr copy(av_packet_clone(p.get()));
      ASSERT_TRUE(w->HandOver(
          {std::move(copy), VideoEncoderWorker::Clock::now(), c.at_open ? nullptr : stream}));
      w->EncodeStep();
    }
    EXPECT_EQ(w->DroppedPictures(), 0u);
    const H264StreamCheck check = CheckQueuedPackets(*packets, 1280, 720);
    EXPECT_EQ(check.first_error, "");
    EXPECT_EQ(check.decoded, 30);
    EXPECT_TRUE(check.first_is_key);
  }
}

int64_t StampOf(const MediaBlock& block) {
  return le::Get64(block.get() + 17);
}

TEST(VideoWorkerTest, PacketsAreStampedWithTheMomentOfCaptureAndNeverGoBack) {
  using std::chrono::milliseconds;
  const auto now = VideoEncoderWorker::Clock::now();
  const auto wall = std::chrono::system_clock::now();
  const int64_t wall_ms = std::chrono::duration_cast<milliseconds>(wall.time_since_epoch()).count();
  EXPECT_EQ(PictureTimeStamp(now - milliseconds(40), now, wall),
            MediaTimeStamp(wall_ms - 40, LocalUtcOffsetSeconds((wall_ms - 40) / 1000)));

  WorkerRig rig(320, 240, 320, 240, 25);
  VideoEncoderWorker& w = *rig.worker;
  rig.packets.SetFrameRate(1000);
  // Captured 300 ms ago, then one that claims to be older still: its stamp does not go back.
  const auto start = VideoEncoderWorker::Clock::now();
  const int64_t before = MediaTimeStampNow();
  for (const auto age : {milliseconds(300), milliseconds(900), milliseconds(0)}) {
    ASSERT_TRUE(w.HandOver({SyntheticPicture(320, 240, 0), start - age}));
    w.EncodeStep();
  }
  std::vector<int64_t> stamps;
  for (;;) {
    MediaBlock block;
    if (rig.packets.TakePacket(block) <= 0) break;
    stamps.push_back(StampOf(block));
  }
  ASSERT_EQ(stamps.size(), 3u);
  EXPECT_LE(stamps[0], before - 300'000 + 1'000) << "the capture's moment, not the encoder's exit";
  EXPECT_GE(stamps[0], before - 300'000 - 50'000);
  EXPECT_EQ(stamps[1], stamps[0]);
  EXPECT_GE(stamps[2], before);
}

TEST(VideoWorkerTest, LargePicturesAreQueuedWhole) {
  // Noise does not compress: every picture is far above the usual size.
  WorkerRig rig(640, 360, 640, 360, 25);
  rig.packets.SetFrameRate(1000);
  Feed(*rig.worker, 640, 360, 8, true);
  const H264StreamCheck check = CheckQueuedPackets(rig.packets, 640, 360);
  EXPECT_EQ(check.first_error, "");
  EXPECT_EQ(check.packets, 8);
  EXPECT_EQ(check.decoded, 8);
}

TEST(VideoBlockTest, TheRecordCarriesThePictureWholeBehindItsHeader) {
  const std::vector<uint8_t> small = {0, 0, 0, 1, 0x41};
  MediaBlock r = MakeVideoBlock(small.data(), 5, 7000);
  EXPECT_EQ(le::Get32(r.get() + 4), 30u);
  EXPECT_EQ(r[kKindOffset], kKindVideo);

  std::vector<uint8_t> big(3'000'000, 0x5A);  // above any usual picture
  big[4] = 0x67;
  r = MakeVideoBlock(big.data(), static_cast<uint32_t>(big.size()), 8000);
  EXPECT_EQ(le::Get32(r.get() + 4), big.size() + 25);
  EXPECT_EQ(le::Get32(r.get() + kPayloadLengthOffset), big.size());
  EXPECT_EQ(r[kKindOffset], kKindKeyFrame);
  EXPECT_EQ(le::Get64(r.get() + 17), 8000);
  EXPECT_EQ(std::vector<uint8_t>(r.get() + 25, r.get() + 25 + big.size()), big);
}

TEST(VideoWorkerTest, TheQueuesFrameRateOnlyMovesTheOverflowCut) {
  // Output rate 1: more than 2 packets queued and a key frame arrives -> the queue is cut.
  WorkerRig rig(320, 240, 320, 240, 25);
  rig.packets.SetFrameRate(1);
  Feed(*rig.worker, 320, 240, 30);
  EXPECT_EQ(rig.worker->EncodedPictures(), 30u) << "every picture handed over is encoded";
  EXPECT_LE(rig.packets.Count(), 25u);
  EXPECT_GT(rig.packets.Overflowed(), 0u);
  MediaBlock head;
  ASSERT_GT(rig.packets.TakePacket(head), 0);
  EXPECT_EQ(head[kKindOffset], kKindKeyFrame) << "the queue is only ever cut at a key frame";
}

TEST(VideoWorkerTest, RunningWorkerEncodesEveryPictureHandedOver) {
  WorkerRig rig(640, 360, 640, 360, 25);
  VideoEncoderWorker& w = *rig.worker;
  rig.packets.SetFrameRate(1000);
  w.Start();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(w.HandOver({SyntheticPicture(640, 360, i), VideoEncoderWorker::Clock::now()}));
  }
  ASSERT_TRUE(testing::WaitUntil([&] { return w.EncodedPictures() == 20; }));
  EXPECT_EQ(w.Latency().Count(), 20u);
  EXPECT_GT(w.Latency().Percentile(0.5).count(), 0);
  const H264StreamCheck check = CheckQueuedPackets(rig.packets, 640, 360);
  EXPECT_EQ(check.first_error, "");
  EXPECT_EQ(check.decoded, 20);
}

// A pause gives the encoder back; the stream after it goes on at a key frame, for a thread
// count by demand and a fixed one.
TEST(VideoWorkerTest, ARestGivesBackTheEncoderAndTheNextPictureBeginsAKeyFrame) {
  for (const int32_t fewest : {1, 2}) {
    SCOPED_TRACE(fewest == 1 ? "threads by demand" : "two threads, fixed");
    SendQueue packets{SendQueue::Overflow::kVideo};
    packets.SetFrameRate(1000);
    VideoEncoderWorker w(packets);
    H264Settings s;
    s.width = 640;
    s.height = 360;
    s.bit_rate = 2097152;
    s.fewest_threads = fewest;
    s.threads = 2;
    ASSERT_EQ(w.Open(*RawStream(AV_PIX_FMT_BGR0, 640, 360), s), 0);
    Feed(w, 640, 360, 10);
    // Still waiting when the capture pauses: encoded before the rest.
    ASSERT_TRUE(w.HandOver({SyntheticPicture(640, 360, 10), VideoEncoderWorker::Clock::now()}));
    w.Rest();
    EXPECT_TRUE(w.EncodeStep());
    EXPECT_NE(w.Encoder(), nullptr);
    EXPECT_TRUE(w.EncodeStep());
    EXPECT_EQ(w.Encoder(), nullptr);
    Feed(w, 640, 360, 10, false, 11);
    ASSERT_NE(w.Encoder(), nullptr);
    EXPECT_EQ(w.EncodedPictures(), 21u);
    EXPECT_EQ(w.DroppedPictures(), 0u);
    EXPECT_EQ(w.ReplacedPictures(), 0u);
    const H264StreamCheck check = CheckQueuedPackets(packets, 640, 360);
    EXPECT_EQ(check.first_error, "");
    EXPECT_EQ(check.decoded, 21);
    EXPECT_EQ(check.key_frames, 2) << "the first and the first after the rest";
    EXPECT_TRUE(check.kind_matches_idr);
  }
}

TEST(LatencyHistogramTest, PercentilesComeFromTheBuckets) {
  LatencyHistogram h;
  EXPECT_EQ(h.Percentile(0.5).count(), 0);
  for (int i = 0; i < 98; ++i) h.Add(std::chrono::microseconds(250));
  h.Add(std::chrono::microseconds(5'000));
  h.Add(std::chrono::seconds(3));  // beyond the last bucket
  EXPECT_EQ(h.Count(), 100u);
  EXPECT_EQ(h.Percentile(0.5).count(), 300);
  EXPECT_EQ(h.Percentile(0.99).count(), 5'100);
  EXPECT_GE(h.Percentile(1.0).count(), 1'000'000);
}

}  // namespace
}  // namespace kestova
