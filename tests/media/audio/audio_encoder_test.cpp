// The AAC encoder worker, driven step by step on the test's thread (its own thread is not
// started), with the real AAC encoder, resampler and decoder.
#include <gtest/gtest.h>

#include <cstdlib>

#include <numeric>

#include "media/audio_encoder.h"
#include "media/sound_capture.h"
#include "tests/media/audio/audio_check.h"
#include "tests/support/log_lines.h"
#include "tests/support/test_support.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

namespace kestova {
namespace {

using testing::AacDecoder;
using testing::MakeEncoderParts;
using testing::MakeToneFrame;

TEST(AdtsHeader, EveryRateIndexAndLength) {
  const struct {
    int rate;
    int index;
  } cases[] = {{96000, 0},  {88200, 1}, {64000, 2}, {48000, 3}, {44100, 4},
               {32000, 5},  {24000, 6}, {22050, 7}, {16000, 8}, {12000, 9},
               {11025, 10}, {8000, 11}, {7350, 12}, {44000, 3}, {0, 3}};
  for (const auto& c : cases) {
    uint8_t h[7];
    MakeAdtsHeader(h, 348, c.rate);
    EXPECT_EQ(h[2], 0x40 + 4 * c.index) << c.rate;
    // The console tool reads the rate back through the same table.
    if (c.rate == 44000 || c.rate == 0) continue;
    EXPECT_EQ(AdtsSampleRate((h[2] >> 2) & 0x0F), c.rate);
  }
  for (int reserved : {13, 14, 15, -1}) EXPECT_EQ(AdtsSampleRate(reserved), 0) << reserved;
  uint8_t h[7];
  MakeAdtsHeader(h, 348, 48000);
  EXPECT_EQ(std::vector<uint8_t>(h, h + 7),
            (std::vector<uint8_t>{0xFF, 0xF9, 0x4C, 0x80, 0x2B, 0x9F, 0xFC}));
  MakeAdtsHeader(h, 0x1FFF, 48000);  // the longest frame ADTS can describe
  EXPECT_EQ(std::vector<uint8_t>(h + 3, h + 7), (std::vector<uint8_t>{0x83, 0xFF, 0xFF, 0xFC}));
}

TEST(AudioPacket, Aac341BytesMake373ByteRecord) {
  std::vector<uint8_t> aac(341);
  std::iota(aac.begin(), aac.end(), uint8_t{1});
  std::array<uint8_t, kAudioStagingSize> staging{};
  const int64_t ts = 86'400'123'000;
  ASSERT_EQ(AssembleAudioPacket(staging, aac.data(), aac.size(), ts), 373u);
  const uint8_t* p = staging.data();
  EXPECT_EQ(le::Get32(p), 0x87654321u);
  EXPECT_EQ(le::Get32(p + 4), 373u);
  EXPECT_EQ(le::Get32(p + 8), 0x90000001u);
  EXPECT_EQ(p[kKindOffset], 8);
  EXPECT_EQ(le::Get32(p + kPayloadLengthOffset), 348u);
  EXPECT_EQ(le::Get64(p + 17), ts);
  EXPECT_EQ(std::vector<uint8_t>(p + 25, p + 32),
            (std::vector<uint8_t>{0xFF, 0xF9, 0x4C, 0x80, 0x2B, 0x9F, 0xFC}));
  EXPECT_EQ(std::vector<uint8_t>(p + 32, p + 373), aac);

  SendQueue queue(SendQueue::Overflow::kAudio);
  MediaBlock record(new uint8_t[373]);
  std::copy(p, p + 373, record.get());
  queue.Add(std::move(record));
  MediaBlock block;
  ASSERT_EQ(queue.TakePacket(block), 373);
  EXPECT_EQ(std::vector<uint8_t>(block.get(), block.get() + 373), std::vector<uint8_t>(p, p + 373));
}

TEST(AudioPacket, FramesThatCannotBeCarriedAreRefusedWithoutWritingPastTheBuffer) {
  std::vector<uint8_t> aac(12000, 0x5A);
  std::array<uint8_t, kAudioStagingSize> staging{};
  // ADTS describes frames of at most 8191 bytes, header included.
  EXPECT_EQ(AssembleAudioPacket(staging, aac.data(), 8184, 0), 8216u);
  EXPECT_EQ(AssembleAudioPacket(staging, aac.data(), 8185, 0), 0u);
  EXPECT_EQ(AssembleAudioPacket(staging, aac.data(), aac.size(), 0), 0u);

  // A staging area smaller than the record: nothing written, the bytes after it intact.
  std::vector<uint8_t> buffer(132, 0xAB);
  const std::span<uint8_t> small(buffer.data(), 100);
  EXPECT_EQ(AssembleAudioPacket(small, aac.data(), 69, 0), 0u);
  EXPECT_EQ(AssembleAudioPacket(small, aac.data(), 68, 0), 100u);
  for (size_t i = 100; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xAB);
}

// The worker with the encoder and resampler for a device format, and a chunker feeding it.
class Pipeline {
 public:
  Pipeline(AVSampleFormat format, int channels, int rate)
      : format_(format), channels_(channels), rate_(rate) {
    auto parts = MakeEncoderParts(format, channels, rate);
    swr_ = parts.resampler.get();
    chunker_ = std::make_unique<SoundChunker>(
        [this](SoundChunk&& c) { EXPECT_EQ(worker_.AddChunk(std::move(c)), 0); });
    chunker_->Reset(format, channels, rate);
    worker_.SetFrameObserver([this](const AVFrame& f) { frames_.push_back(Shape(f)); });
    worker_.Initialize(std::move(parts.encoder), std::move(parts.resampler));
  }

  struct FrameShape {
    int samples, format, channels, rate;
    uint64_t layout;
  };
  static FrameShape Shape(const AVFrame& f) {
    return {f.nb_samples, f.format, f.ch_layout.nb_channels, f.sample_rate,
            f.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? f.ch_layout.u.mask : 0};
  }

  // Plays `seconds` of tone through chunker, worker and decoder in device pieces of 441
  // sample frames (any size would do).
  void PlayTone(const std::vector<double>& hz, double seconds) {
    const auto total = static_cast<int64_t>(seconds * rate_);
    for (int64_t at = 0; at < total; at += 441) {
      auto frame = MakeToneFrame(format_, channels_, rate_, 441, hz, at);
      ASSERT_TRUE(chunker_->AppendFrame(*frame));
      chunker_->CutChunks();
      Drive();
    }
  }

  // Runs passes until every chunk is in and no packet is ready; decodes what was queued.
  void Drive() {
    while (worker_.QueuedChunks() > 0) worker_.EncodeStep();
    while (worker_.EncodeStep()) {
    }
    MediaBlock block;
    int32_t n;
    while ((n = queue_.TakePacket(block)) > 0) {
      ++packets_;
      ASSERT_TRUE(decoder_.Decode(block.get(), static_cast<size_t>(n))) << decoder_.Error();
    }
  }

  AudioEncoderWorker& Worker() { return worker_; }
  SwrContext* Swr() { return swr_; }
  const std::vector<FrameShape>& Frames() const { return frames_; }
  const AacDecoder& Decoder() const { return decoder_; }
  int Packets() const { return packets_; }
  int64_t Chunks() const { return chunker_->ChunkCount(); }

 private:
  AVSampleFormat format_;
  int channels_, rate_;
  SwrContext* swr_ = nullptr;  // owned by the worker
  SendQueue queue_{SendQueue::Overflow::kAudio};
  AudioEncoderWorker worker_{queue_};
  std::unique_ptr<SoundChunker> chunker_;
  std::vector<FrameShape> frames_;
  AacDecoder decoder_;
  int packets_ = 0;
};

struct DeviceFormat {
  AVSampleFormat format;
  int channels;
  int rate;
  std::vector<double> hz;  // per channel
};
void PrintTo(const DeviceFormat& d, std::ostream* os) {
  *os << av_get_sample_fmt_name(d.format) << " " << d.channels << " ch " << d.rate << " Hz";
}

class EncoderFormats : public ::testing::TestWithParam<DeviceFormat> {};

// Whatever the device gives, the encoder gets 1024 stereo samples of planar float at
// 48 kHz a frame, and the sound survives the trip (both planes of planar input).
TEST_P(EncoderFormats, EveryFrameIs1024StereoPlanarFloatAt48k) {
  const DeviceFormat& d = GetParam();
  Pipeline p(d.format, d.channels, d.rate);
  p.PlayTone(d.hz, 2.0);

  ASSERT_GE(p.Chunks(), 90);
  ASSERT_EQ(static_cast<int64_t>(p.Frames().size()), p.Chunks());
  for (const auto& f : p.Frames()) {
    ASSERT_EQ(f.samples, 1024);
    ASSERT_EQ(f.format, AV_SAMPLE_FMT_FLTP);
    ASSERT_EQ(f.channels, 2);
    ASSERT_EQ(f.rate, 48000);
    ASSERT_EQ(f.layout, AV_CH_LAYOUT_STEREO);
  }
  // The encoder holds back one frame.
  EXPECT_GE(p.Packets(), p.Chunks() - 2);
  EXPECT_EQ(p.Worker().DroppedPackets(), 0u);

  for (int c = 0; c < 2; ++c) {
    const auto& x = p.Decoder().Channel(c);
    const double want = d.channels == 1 ? d.hz[0] : d.hz[static_cast<size_t>(c) % d.hz.size()];
    const size_t from = testing::FirstLoud(x) + 2048;
    ASSERT_LT(from + 48000, x.size());
    const size_t to = x.size() - 1024;
    EXPECT_NEAR(testing::ToneFrequency(x, from, to, 48000), want, want * 0.005) << "channel " << c;
    EXPECT_GT(testing::ToneShare(x, from, to, 48000, want), 0.9) << "channel " << c;
    EXPECT_LT(testing::LongestQuietRun(x, from, to), 64u) << "channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(DeviceFormats, EncoderFormats,
                         ::testing::Values(DeviceFormat{AV_SAMPLE_FMT_S16, 2, 44100, {1000}},
                                           DeviceFormat{AV_SAMPLE_FMT_S16, 1, 48000, {1000}},
                                           DeviceFormat{AV_SAMPLE_FMT_FLT, 2, 32000, {1000}},
                                           DeviceFormat{AV_SAMPLE_FMT_FLTP, 2, 44100, {1000, 500}},
                                           DeviceFormat{AV_SAMPLE_FMT_S16P, 2, 48000, {500, 1000}},
                                           DeviceFormat{AV_SAMPLE_FMT_S16, 2, 37800, {1000}}),
                         [](const auto& p) {
                           return std::string(av_get_sample_fmt_name(p.param.format)) + "_" +
                                  std::to_string(p.param.channels) + "ch_" +
                                  std::to_string(p.param.rate);
                         });

// A chunk of full-scale s16 stereo at 48 kHz (no rate change: samples map one to one).
SoundChunk LoudChunk(int samples) {
  SoundChunk chunk;
  chunk.samples = samples;
  chunk.pcm.resize(static_cast<size_t>(samples) * 4);
  for (int i = 0; i < samples * 2; ++i) le::Put16(chunk.pcm.data() + 2 * i, 0x7000);
  return chunk;
}

TEST(EncoderWorker, SamplesTheResamplerDidNotFillAreSilence) {
  auto parts = MakeEncoderParts(AV_SAMPLE_FMT_S16, 2, 48000);
  std::vector<std::vector<float>> left;
  SendQueue packets{SendQueue::Overflow::kAudio};
  AudioEncoderWorker worker(packets);
  worker.SetFrameObserver([&](const AVFrame& f) {
    const auto* s = reinterpret_cast<const float*>(f.extended_data[0]);
    left.emplace_back(s, s + f.nb_samples);
  });
  worker.Initialize(std::move(parts.encoder), std::move(parts.resampler));

  for (int samples : {1024, 100}) {  // a full frame first, so stale samples would show
    const auto chunk = LoudChunk(samples);
    ASSERT_EQ(worker.AddChunk(chunk), 0);
    worker.EncodeStep();
  }
  ASSERT_EQ(left.size(), 2u);
  for (float v : left[0]) ASSERT_NEAR(v, 0x7000 / 32768.0, 1e-4);
  for (int i = 0; i < 100; ++i) ASSERT_NEAR(left[1][i], 0x7000 / 32768.0, 1e-4);
  for (int i = 100; i < 1024; ++i) ASSERT_EQ(left[1][i], 0.0f) << i;
}

TEST(EncoderWorker, MoreThanAFramePendingInTheResamplerDropsOneFrame) {
  auto parts = MakeEncoderParts(AV_SAMPLE_FMT_S16, 2, 48000);
  SwrContext* swr = parts.resampler.get();
  SendQueue packets{SendQueue::Overflow::kAudio};
  AudioEncoderWorker worker(packets);
  worker.Initialize(std::move(parts.encoder), std::move(parts.resampler));

  // 1500 samples in, 1024 out per chunk: 476 more pending each time until the rule cuts.
  std::vector<int64_t> pending;
  for (int i = 0; i < 6; ++i) {
    const auto chunk = LoudChunk(1500);
    ASSERT_EQ(worker.AddChunk(chunk), 0);
    worker.EncodeStep();
    pending.push_back(swr_get_out_samples(swr, 0));
  }
  EXPECT_EQ(pending, (std::vector<int64_t>{476, 952, 404, 880, 332, 808}));
}

TEST(EncoderWorker, FrameQueueIsClearedAboveOneHundredChunks) {
  auto parts = MakeEncoderParts(AV_SAMPLE_FMT_S16, 2, 48000);
  std::vector<int> lengths;
  SendQueue packets{SendQueue::Overflow::kAudio};
  AudioEncoderWorker worker(packets);
  worker.SetFrameObserver([&](const AVFrame& f) {
    const auto* s = reinterpret_cast<const float*>(f.extended_data[0]);
    int filled = 0;
    while (filled < f.nb_samples && s[filled] != 0.0f) ++filled;
    lengths.push_back(filled);
  });
  testing::LogLines log;
  const auto chunk = LoudChunk(1024);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(worker.AddChunk(chunk), 0);
  EXPECT_EQ(worker.QueuedChunks(), 100u);
  ASSERT_EQ(worker.AddChunk(chunk), 0);
  EXPECT_EQ(worker.QueuedChunks(), 101u);
  EXPECT_EQ(worker.DroppedChunks(), 0u);
  const auto marked = LoudChunk(333);  // the one that must survive
  ASSERT_EQ(worker.AddChunk(marked), 0);
  EXPECT_EQ(worker.QueuedChunks(), 1u);
  EXPECT_EQ(worker.DroppedChunks(), 101u);
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{
                "aac worker: warning: the encoder does not keep up: stale sound dropped"});

  // A chunk with a negative count is refused; one that claims more samples than it
  // carries is read only as far as it goes.
  SoundChunk negative = LoudChunk(10);
  negative.samples = -1;
  EXPECT_EQ(worker.AddChunk(negative), -1);
  EXPECT_EQ(worker.QueuedChunks(), 1u);
  SoundChunk overclaiming = LoudChunk(200);
  overclaiming.samples = 5000;
  ASSERT_EQ(worker.AddChunk(overclaiming), 0);

  worker.Initialize(std::move(parts.encoder), std::move(parts.resampler));
  for (int i = 0; i < 3; ++i) worker.EncodeStep();
  EXPECT_EQ(lengths, (std::vector<int>{333, 200}));
  EXPECT_EQ(worker.QueuedChunks(), 0u);
}

// A chunk that cannot be encoded is lost and counted; a burst of such chunks writes one
// line, not one per chunk.
TEST(EncoderWorker, FailedChunksAreCountedAndLoggedOnceForABurst) {
  const struct {
    const char* name;
    void (*spoil)(testing::EncoderParts& parts);
    const char* line;
  } cases[] = {
      {"resampler closed", [](testing::EncoderParts& p) { swr_close(p.resampler.get()); },
       "aac worker: error: resampling failed: "},
      {"encoder already flushed",
       [](testing::EncoderParts& p) { ASSERT_EQ(avcodec_send_frame(p.encoder.get(), nullptr), 0); },
       "aac worker: error: the encoder refused a frame: End of file"},
  };
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_QUIET);  // FFmpeg's own complaint about the closed resampler
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogLines log;
    auto parts = MakeEncoderParts(AV_SAMPLE_FMT_S16, 2, 48000);
    c.spoil(parts);
    SendQueue packets{SendQueue::Overflow::kAudio};
    AudioEncoderWorker worker(packets);
    worker.Initialize(std::move(parts.encoder), std::move(parts.resampler));
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(worker.AddChunk(LoudChunk(1024)), 0);
      EXPECT_FALSE(worker.EncodeStep());
    }
    EXPECT_EQ(worker.FailedChunks(), 5u);
    MediaBlock block;
    EXPECT_EQ(packets.TakePacket(block), -1);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
  }
  av_log_set_level(level);
}

TEST(EncoderWorker, NoPacketMeansNothingQueued) {
  auto parts = MakeEncoderParts(AV_SAMPLE_FMT_S16, 2, 48000);
  SendQueue packets{SendQueue::Overflow::kAudio};
  AudioEncoderWorker worker(packets);
  MediaBlock block;
  EXPECT_FALSE(worker.EncodeStep());  // before Initialize: idle
  worker.Initialize(std::move(parts.encoder), std::move(parts.resampler));
  EXPECT_FALSE(worker.EncodeStep());
  EXPECT_EQ(packets.TakePacket(block), -1);
  EXPECT_EQ(block, nullptr);
}

// The worker's own thread, and its destruction with chunks and packets still queued.
TEST(EncoderWorker, ThreadEncodesQueuedChunksAndStopsCleanly) {
  auto parts = MakeEncoderParts(AV_SAMPLE_FMT_S16, 2, 48000);
  SendQueue packets{SendQueue::Overflow::kAudio};
  auto worker = std::make_unique<AudioEncoderWorker>(packets);
  worker->Initialize(std::move(parts.encoder), std::move(parts.resampler));
  worker->Start();
  const auto chunk = LoudChunk(1024);
  for (int i = 0; i < 20; ++i) worker->AddChunk(chunk);
  ASSERT_TRUE(testing::WaitUntil([&] { return packets.Count() >= 19; }));
  for (int i = 0; i < 50; ++i) worker->AddChunk(chunk);
  worker.reset();  // ASan reports anything left behind
}

// Each packet is stamped with the moment of its first sample: the encoder's pts (output
// samples less its delay) maps back to the chunk that sample came in. The first packet
// (the encoder's priming) lies one frame before the first chunk; after it one frame each,
// strictly increasing; a reopen's new run drops the encoder's rest of the old sound.
TEST(EncoderWorker, PacketStampsAreTheMomentOfTheirFirstSample) {
  auto parts = MakeEncoderParts(AV_SAMPLE_FMT_S16, 2, 48000);
  SendQueue packets{SendQueue::Overflow::kAudio};
  AudioEncoderWorker worker(packets);
  worker.Initialize(std::move(parts.encoder), std::move(parts.resampler));
  constexpr int64_t kT0 = 1'700'000'000'000'000;
  auto feed = [&](int64_t first_us, int n, bool new_run) {
    for (int i = 0; i < n; ++i) {
      SoundChunk chunk = LoudChunk(1024);
      chunk.first_sample_us = first_us + int64_t{i} * 1024 * 1000000 / 48000;
      chunk.new_run = new_run && i == 0;
      ASSERT_EQ(worker.AddChunk(std::move(chunk)), 0);
      worker.EncodeStep();
      while (worker.EncodeStep()) {
      }
    }
  };
  auto stamps = [&] {
    std::vector<int64_t> out;
    MediaBlock block;
    while (packets.TakePacket(block) > 0)
      out.push_back(static_cast<int64_t>(le::Get64(block.get() + 17)));
    return out;
  };
  feed(kT0, 10, true);
  const std::vector<int64_t> first = stamps();
  ASSERT_GE(first.size(), 8u);
  for (size_t k = 0; k < first.size(); ++k) {
    const int64_t us = kT0 + (static_cast<int64_t>(k) - 1) * 1024 * 1000000 / 48000;
    EXPECT_LE(std::llabs(first[k] - MediaTimeStampOfUs(us)), 1000) << k;
    if (k > 0) {
      EXPECT_GT(first[k], first[k - 1]) << k;
    }
  }

  // Resumed 10 s later: the old run's last frame is not sent; the new one starts at its
  // own moment.
  feed(kT0 + 10'000'000, 5, true);
  const std::vector<int64_t> second = stamps();
  ASSERT_FALSE(second.empty());
  EXPECT_LE(std::llabs(second[0] - MediaTimeStampOfUs(kT0 + 10'000'000)), 1000);
  for (size_t k = 1; k < second.size(); ++k) EXPECT_GT(second[k], second[k - 1]) << k;
}

}  // namespace
}  // namespace kestova
