// Chunk cutting, names and texts of the sound capture, and the whole capture thread on a
// synthetic FFmpeg input (a lavfi tone paced in real time) and on an unreachable server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <numeric>
#include <thread>
#include <vector>

#include "media/ff_sound_input.h"
#include "media/sound_capture.h"
#include "tests/media/audio/audio_check.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

std::vector<int32_t> Sizes(int rate, int n, int64_t from = 0) {
  std::vector<int32_t> v;
  for (int64_t c = from; c < from + n; ++c) v.push_back(GetInSamples(rate, c));
  return v;
}

TEST(ChunkSizes, FixedCountsOfTheUsualRates) {
  EXPECT_EQ(Sizes(44100, 11),
            (std::vector<int32_t>{940, 941, 941, 941, 941, 940, 941, 941, 941, 941, 940}));
  EXPECT_EQ(Sizes(48000, 4), (std::vector<int32_t>{1024, 1024, 1024, 1024}));
  EXPECT_EQ(Sizes(16000, 7), (std::vector<int32_t>{340, 342, 342, 340, 342, 342, 340}));
  // One cycle of every row; three rows keep their listed counts, which run ahead.
  const struct {
    int rate;
    int cycle;
    int32_t sum;
  } rows[] = {{7350, 5, 784},   {8000, 3, 512},   {11025, 5, 1179}, {12000, 1, 256},
              {16000, 3, 1024}, {22050, 5, 2347}, {24000, 1, 512},  {32000, 3, 2048},
              {44100, 5, 4704}, {48000, 1, 1024}, {64000, 3, 4096}, {88200, 5, 9403},
              {96000, 1, 2048}};
  for (const auto& r : rows) {
    const auto s = Sizes(r.rate, r.cycle);
    EXPECT_EQ(std::accumulate(s.begin(), s.end(), 0), r.sum) << r.rate;
  }
}

TEST(ChunkSizes, OtherRatesFollowTheDeviceClockWithoutDrift) {
  for (int rate : {47, 1000, 22058, 37800, 50000, 176400, 192000, 384000}) {
    int64_t sum = 0;
    for (int64_t n = 0; n < 200000; ++n) {
      sum += GetInSamples(rate, n);
      ASSERT_EQ(sum, (n + 1) * 1024 * rate / 48000) << rate << " after " << n + 1;
    }
    // Far along the counter as well (about 680 years of chunks).
    const int64_t far = 1'000'000'000'000;
    int64_t far_sum = 0;
    for (int64_t n = far; n < far + 1000; ++n) far_sum += GetInSamples(rate, n);
    EXPECT_EQ(far_sum, (far + 1000) / 375 * 8 * rate - far / 375 * 8 * rate +
                           ((far + 1000) % 375 * 1024 * rate / 48000) -
                           (far % 375 * 1024 * rate / 48000))
        << rate;
  }
}

TEST(SampleFormatNames, EveryValue) {
  const std::pair<int, const char*> names[] = {{-1, "AV_SAMPLE_FMT_NONE"},
                                               {0, "AV_SAMPLE_FMT_U8"},
                                               {1, "AV_SAMPLE_FMT_S16"},
                                               {2, "AV_SAMPLE_FMT_S32"},
                                               {3, "AV_SAMPLE_FMT_FLT"},
                                               {4, "AV_SAMPLE_FMT_DBL"},
                                               {5, "AV_SAMPLE_FMT_U8P"},
                                               {6, "AV_SAMPLE_FMT_S16P"},
                                               {7, "AV_SAMPLE_FMT_S32P"},
                                               {8, "AV_SAMPLE_FMT_FLTP"},
                                               {9, "AV_SAMPLE_FMT_DBLP"},
                                               {10, "AV_SAMPLE_FMT_S64"},
                                               {11, "AV_SAMPLE_FMT_S64P"},
                                               {12, "AV_SAMPLE_FMT_NB"},
                                               {13, "No name"},
                                               {-2, "No name"}};
  for (const auto& [value, name] : names) EXPECT_EQ(SampleFmtName(value), name) << value;
}

class Chunker : public ::testing::Test {
 protected:
  void Reset(AVSampleFormat format, int channels, int rate) {
    chunker_->Reset(format, channels, rate);
  }
  std::vector<SoundChunk> cuts_;
  std::unique_ptr<SoundChunker> chunker_ = std::make_unique<SoundChunker>(
      [this](SoundChunk&& chunk) { cuts_.push_back(std::move(chunk)); });
};

TEST_F(Chunker, SmallPiecesGatherIntoChunksOfTheTableInOrder) {
  Reset(AV_SAMPLE_FMT_S16, 2, 44100);
  std::vector<uint8_t> stream(44100 * 4);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 7 + i / 251);
  for (size_t at = 0; at < stream.size(); at += 400) {  // device packets of 100 sample frames
    ASSERT_TRUE(chunker_->Append(stream.data() + at, std::min<size_t>(400, stream.size() - at)));
    chunker_->CutChunks();
    ASSERT_LT(chunker_->HeldBytes(), 941u * 4);
  }
  ASSERT_EQ(cuts_.size(), 46u);  // 9 cycles of 4704 frames and one of 940: 824 frames held
  EXPECT_EQ(chunker_->HeldBytes(), (44100u - 43276u) * 4);
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < cuts_.size(); ++i) {
    const SoundChunk& c = cuts_[i];
    EXPECT_EQ(c.samples, i % 5 == 0 ? 940 : 941) << i;
    EXPECT_EQ(c.pcm.size(), static_cast<size_t>(c.samples) * 4);
    joined.insert(joined.end(), cuts_[i].pcm.begin(), cuts_[i].pcm.end());
  }
  EXPECT_EQ(cuts_[1].pcm.size(), 3764u);
  EXPECT_TRUE(std::equal(joined.begin(), joined.end(), stream.begin()));
}

TEST_F(Chunker, OneLargePacketMakesSeveralChunksAndKeepsTheRest) {
  Reset(AV_SAMPLE_FMT_S16, 2, 16000);
  std::vector<uint8_t> packet(1100 * 4, 1);
  ASSERT_TRUE(chunker_->Append(packet.data(), packet.size()));
  EXPECT_EQ(chunker_->CutChunks(), 3);  // 340 + 342 + 342 = 1024 of 1100
  EXPECT_EQ(chunker_->HeldBytes(), 76u * 4);
  // The next chunk is 340 frames, but cutting starts once the size of the last one (342)
  // is held.
  ASSERT_TRUE(chunker_->Append(packet.data(), 264 * 4));
  EXPECT_EQ(chunker_->CutChunks(), 0);
  ASSERT_TRUE(chunker_->Append(packet.data(), 2 * 4));
  EXPECT_EQ(chunker_->CutChunks(), 1);
  EXPECT_EQ(cuts_.back().samples, 340);
  EXPECT_EQ(chunker_->HeldBytes(), 2u * 4);
}

TEST_F(Chunker, SamplesThatDoNotFitAreDroppedWhole) {
  Reset(AV_SAMPLE_FMT_S16, 2, 48000);
  std::vector<uint8_t> big(SoundChunker::kBufferSize - 3);
  ASSERT_TRUE(chunker_->Append(big.data(), 1000));
  EXPECT_FALSE(chunker_->Append(big.data(), big.size()));
  EXPECT_EQ(chunker_->HeldBytes(), 1000u);
}

TEST_F(Chunker, PlanarFramesAreInterleavedFromEveryPlane) {
  Reset(AV_SAMPLE_FMT_S16P, 2, 48000);
  ff::FramePtr f = testing::MakeToneFrame(AV_SAMPLE_FMT_S16P, 2, 48000, 1024, {0}, 0);
  for (int i = 0; i < 1024; ++i) {
    le::Put16(f->extended_data[0] + 2 * i, static_cast<uint16_t>(i));
    le::Put16(f->extended_data[1] + 2 * i, static_cast<uint16_t>(0x8000 + i));
  }
  ASSERT_TRUE(chunker_->AppendFrame(*f));
  ASSERT_EQ(chunker_->CutChunks(), 1);
  const auto& pcm = cuts_[0].pcm;
  ASSERT_EQ(pcm.size(), 4096u);
  for (int i = 0; i < 1024; ++i) {
    ASSERT_EQ(le::Get16(pcm.data() + 4 * i), i);
    ASSERT_EQ(le::Get16(pcm.data() + 4 * i + 2), 0x8000 + i);
  }
  // A frame in another format than the device's is not taken.
  ff::FramePtr other = testing::MakeToneFrame(AV_SAMPLE_FMT_S16, 2, 48000, 10, {0}, 0);
  EXPECT_FALSE(chunker_->AppendFrame(*other));
  EXPECT_EQ(chunker_->HeldBytes(), 0u);
}

// Chunk stamps: the moment of each chunk's first sample, from reads that end as their last
// sample comes (never early, late by the reader's wake-up). Frames of 960 samples at
// 48 kHz; per frame, how late its read came and whether the device lost 80 ms before it.
struct StampCase {
  const char* name;
  std::vector<int> late_ms;  // by frame; missing frames are on time
  int lost_before = -1;      // frame before which 80 ms of samples were lost
  size_t settled_from = 0;   // chunks from here on must be exact (within kEarlierUs)
};

TEST_F(Chunker, ChunksAreStampedWithTheirFirstSampleAndDoNotJitterWithTheReads) {
  const std::vector<StampCase> cases = {
      {"on time", {}},
      {"the first read late: the next one on time corrects it", {15}},
      {"a busy moment: one read 100 ms late moves nothing", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100}},
      {"every read a little late by turns: the earliest counts", {3, 9, 1, 12, 0, 7, 4, 11}, -1, 4},
      {"80 ms lost: the stamps follow once a whole window of reads was late", {}, 20, 93},
  };
  constexpr int64_t kT0 = 1'700'000'000'000'000;
  for (const StampCase& c : cases) {
    cuts_.clear();
    Reset(AV_SAMPLE_FMT_S16, 2, 48000);
    int64_t shift = 0;
    for (int i = 0; i < 120; ++i) {
      if (i == c.lost_before) shift = 80000;
      const int64_t start = kT0 + shift + int64_t{i} * 20000;
      const int late =
          i < static_cast<int>(c.late_ms.size()) ? c.late_ms[static_cast<size_t>(i)] : 0;
      ff::FramePtr f = testing::MakeToneFrame(AV_SAMPLE_FMT_S16, 2, 48000, 960, {0}, 0);
      ASSERT_TRUE(chunker_->AppendFrame(*f, start + int64_t{late} * 1000)) << c.name;
      chunker_->CutChunks();
    }
    ASSERT_GT(cuts_.size(), 100u) << c.name;
    for (size_t k = c.settled_from; k < cuts_.size(); ++k) {
      const int64_t first_sample = int64_t(k) * 1024;
      const int64_t truth =
          kT0 + (c.lost_before >= 0 && first_sample >= int64_t{c.lost_before} * 960 ? 80000 : 0) +
          first_sample * 1000000 / 48000;
      EXPECT_LE(std::llabs(cuts_[k].first_sample_us - truth), SoundChunker::kEarlierUs + 2)
          << c.name << ", chunk " << k;
    }
    EXPECT_TRUE(cuts_[0].new_run) << c.name;
    EXPECT_FALSE(cuts_[1].new_run) << c.name;
  }
}

// A real FFmpeg input: a tone made by lavfi, paced to the wall clock like a device.
SoundDevice ToneDevice(const std::string& sample_fmt, const std::string& layout, int rate) {
  return {"lavfi",
          "sine=frequency=1000:sample_rate=" + std::to_string(rate) +
              ":samples_per_frame=512,aformat=sample_fmts=" + sample_fmt +
              ":channel_layouts=" + layout + ",arealtime",
          {}};
}

TEST(SoundSource, ParameterTextOfAKnownDevice) {
  SendQueue packets{SendQueue::Overflow::kAudio};
  SoundCapture capture(packets, ToneDevice("s16", "stereo", 44100));
  ASSERT_EQ(capture.SetUp(), 0);
  EXPECT_EQ(capture.AudioParameterText(),
            "源音频：AV_SAMPLE_FMT_S16, 44100, 2通道;   录制成：AV_SAMPLE_FMT_FLTP, 48000, 2通道");
  EXPECT_TRUE(capture.Paused());
}

void ExpectNoDevice(SoundCapture& capture, SendQueue& packets) {
  EXPECT_TRUE(capture.NoDevice());
  EXPECT_EQ(capture.AudioParameterText(), "");
  capture.SetPaused(false);
  EXPECT_TRUE(capture.Paused());
  capture.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  MediaBlock block;
  EXPECT_EQ(packets.TakePacket(block), -1);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(capture.ChunkCount(), 0);
  capture.Stop();
}

TEST(SoundSource, NoSoundServerMeansNoDevice) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/kestova/pulse/native", 1);
  {
    SCOPED_TRACE("libpulse");
    SendQueue packets{SendQueue::Overflow::kAudio};
    SoundCapture capture(packets);
    EXPECT_EQ(capture.SetUp(), -1);
    ExpectNoDevice(capture, packets);
  }
  {
    SCOPED_TRACE("FFmpeg's pulse input");
    SendQueue packets{SendQueue::Overflow::kAudio};
    SoundCapture capture(packets, SoundDevice{"pulse", "@DEFAULT_MONITOR@", {}});
    EXPECT_EQ(capture.SetUp(), -1);
    ExpectNoDevice(capture, packets);
  }
}

// What [CaptureAudio] Device= chooses.
TEST(SoundInputChoice, NamesPickTheInput) {
  const std::pair<const char*, const char*> rows[] = {
      {"", "the PulseAudio source \"@DEFAULT_MONITOR@\""},
      {"recording", "the PulseAudio source \"@DEFAULT_SOURCE@\""},
      {"dshow", "FFmpeg's dshow input \"audio=virtual-audio-capturer\""},
      {"pulse", "FFmpeg's pulse input \"@DEFAULT_MONITOR@\""},
      {"dshow:audio=Stereo Mix (Realtek)", "FFmpeg's dshow input \"audio=Stereo Mix (Realtek)\""},
      {"lavfi:sine=frequency=1000", "FFmpeg's lavfi input \"sine=frequency=1000\""},
      {"Stereo Mix (Realtek Audio)", "FFmpeg's dshow input \"audio=Stereo Mix (Realtek Audio)\""},
  };
  for (const auto& [name, what] : rows) EXPECT_EQ(MakeSoundInput(name)->Describe(), what) << name;
}

// Capture times from the count of 480-sample reads at 48 kHz (10 ms each), captured from
// t = 0 on; per read, how late it came (ms) and whether 80 ms were lost before it.
TEST(CaptureClockTest, TimesFollowTheCountNotTheReads) {
  const struct {
    const char* name;
    std::vector<int> late_ms;  // by read; missing reads on time
    int lost_before = -1;
    size_t settled_from = 0;  // reads from here on exact
  } cases[] = {
      {"on time", {}},
      {"the first read late: the next on time corrects it", {15}, -1, 1},
      {"a busy moment: one read 100 ms late moves nothing", {0, 0, 0, 0, 0, 100}},
      {"a backlog after a stall: ten reads at once get the times of their count",
       {0, 0, 0, 90, 80, 70, 60, 50, 40, 30, 20, 10, 0}},
      {"80 ms lost: the times follow once a whole window of reads was late", {}, 10, 101},
  };
  for (const auto& c : cases) {
    CaptureClock clock;
    clock.Reset(48000);
    int64_t shift = 0;
    for (int i = 0; i < 120; ++i) {
      if (i == c.lost_before) shift = 80000;
      const int64_t captured = shift + int64_t{i} * 10000;  // first sample of read i
      const int late =
          i < static_cast<int>(c.late_ms.size()) ? c.late_ms[static_cast<size_t>(i)] : 0;
      const int64_t got = clock.Stamp(captured + 10000 + int64_t{late} * 1000, 480);
      if (static_cast<size_t>(i) >= c.settled_from) {
        EXPECT_EQ(got, captured) << c.name << ", read " << i;
      }
    }
  }
}

TEST(SoundSource, InputWithoutSoundIsRefused) {
  SendQueue packets{SendQueue::Overflow::kAudio};
  SoundCapture capture(packets, SoundDevice{"lavfi", "testsrc=size=32x32:rate=5", {}});
  EXPECT_EQ(capture.SetUp(), -3);
  ExpectNoDevice(capture, packets);
}

std::vector<MediaBlock> Drain(SendQueue& packets, std::vector<int32_t>* lengths = nullptr) {
  std::vector<MediaBlock> out;
  MediaBlock block;
  int32_t n;
  while ((n = packets.TakePacket(block)) > 0) {
    out.push_back(std::move(block));
    if (lengths != nullptr) lengths->push_back(n);
  }
  return out;
}

// Pieces read after a resume at t = 1 s, each with its capture time (or none) and whether
// its read waited. With capture times only the sound's own time counts: what was captured
// before the resume is dropped, slow reads or not; a piece across the resume loses its
// samples from before it. Without, what the pause kept is dropped until two reads in a row
// wait, and the first of those two is taken, not lost.
TEST(ResumeDrainTest, BacklogEndsByCaptureTimeOrElseBySecondReadThatWaited) {
  constexpr auto D = ResumeDrain::Verdict::kDrop;
  constexpr auto K = ResumeDrain::Verdict::kKeep;
  constexpr auto L = ResumeDrain::Verdict::kLive;
  constexpr int64_t kResume = 1'000'000;
  constexpr int64_t kNone = kNoTime;
  struct Read {
    int64_t first_us;  // capture time of the first of 480 samples at 48 kHz (10 ms)
    bool waited;
  };
  const struct {
    const char* name;
    std::vector<Read> reads;
    std::vector<ResumeDrain::Verdict> verdicts;
    int64_t last_skip = 0;  // of the last read
  } cases[] = {
      {"times: a backlog, then live",
       {{-5'000'000, false}, {990'000, false}, {1'000'000, true}, {1'010'000, true}},
       {D, D, L, L}},
      {"times: a slow CPU makes every read of the backlog wait",
       {{200'000, true}, {210'000, true}, {220'000, true}, {1'003'000, true}},
       {D, D, D, L}},
      {"times: a piece across the resume keeps what came after it",
       {{980'000, false}, {995'000, false}},
       {D, L},
       240},
      {"times: nothing kept, the first piece is live", {{1'000'500, true}}, {L}},
      {"no times: a backlog, then live",
       {{kNone, false},
        {kNone, false},
        {kNone, false},
        {kNone, true},
        {kNone, true},
        {kNone, false}},
       {D, D, D, K, L, L}},
      {"no times: a read of the backlog slowed by a busy CPU",
       {{kNone, false}, {kNone, true}, {kNone, false}, {kNone, true}, {kNone, true}},
       {D, K, D, K, L}},
      {"no times: nothing kept", {{kNone, true}, {kNone, true}, {kNone, false}}, {K, L, L}},
  };
  for (const auto& c : cases) {
    ResumeDrain drain;
    drain.Start(kResume);
    std::vector<ResumeDrain::Verdict> got;
    for (const Read& r : c.reads) got.push_back(drain.Feed({r.first_us, 480, 48000, r.waited}));
    EXPECT_EQ(got, c.verdicts) << c.name;
    EXPECT_EQ(drain.Skip(), c.last_skip) << c.name;
  }

  ResumeDrain drain;
  EXPECT_EQ(drain.Feed({0, 480, 48000, false}), L) << "before any resume every read is live";
  drain.Start();
  EXPECT_EQ(drain.Feed({5, 480, 48000, false}), D) << "a resume without a time goes by reads";
  EXPECT_EQ(drain.Feed({kNone, 480, 48000, true}), K);
  drain.Start();
  EXPECT_EQ(drain.Feed({kNone, 480, 48000, false}), D) << "a new resume forgets the read it kept";
  EXPECT_EQ(drain.Feed({kNone, 480, 48000, true}), K);
}

// The whole thread on a device of 16-bit mono at 48 kHz: packets of a 1 kHz tone, a pause
// that reads nothing and holds its bytes, and a resume without a backlog.
TEST(SoundSource, CapturesPausesAndResumes) {
  SendQueue packets{SendQueue::Overflow::kAudio};
  SoundCapture capture(packets, ToneDevice("s16", "mono", 48000));
  ASSERT_EQ(capture.SetUp(), 0);
  capture.SetPaused(false);
  capture.Start();

  testing::AacDecoder decoder;
  auto decode = [&](std::vector<MediaBlock> blocks, const std::vector<int32_t>& lengths) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      ASSERT_TRUE(decoder.Decode(blocks[i].get(), static_cast<size_t>(lengths[i])))
          << decoder.Error();
    }
  };
  std::vector<int32_t> lengths;
  std::vector<MediaBlock> got;
  ASSERT_TRUE(testing::WaitUntil([&] {
    auto more = Drain(packets, &lengths);
    for (auto& b : more) got.push_back(std::move(b));
    return got.size() >= 40;
  }));
  decode(std::move(got), lengths);
  const auto& x = decoder.Channel(0);
  const size_t from = testing::FirstLoud(x) + 2048;
  ASSERT_LT(from + 20000, x.size());
  EXPECT_NEAR(testing::ToneFrequency(x, from, x.size() - 1024, 48000), 1000, 5);

  capture.SetPaused(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int64_t chunks = capture.ChunkCount();
  const size_t held = capture.HeldBytes();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(capture.ChunkCount(), chunks);
  EXPECT_EQ(capture.HeldBytes(), held);
  Drain(packets);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Drain(packets).empty());

  // Resumed: what the input kept during the pause is thrown away, so chunks come at the
  // device's pace, not as a burst of the 600 ms that played during the pause.
  capture.SetPaused(false);
  const auto resumed = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::WaitUntil([&] { return capture.ChunkCount() > chunks; }));
  std::this_thread::sleep_for(resumed + std::chrono::milliseconds(200) -
                              std::chrono::steady_clock::now());
  EXPECT_LE(capture.ChunkCount() - chunks, 14);  // 200 ms is ~9.4 chunks, plus one piece
  EXPECT_GE(capture.ChunkCount() - chunks, 5);
  capture.Stop();
  Drain(packets);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Drain(packets).empty()) << "nothing comes after the stop";
}

}  // namespace
}  // namespace kestova
