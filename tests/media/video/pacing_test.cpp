#include "media/pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace kestova {
namespace {

// The counting rule the pacing is defined with: the picture just read (counted in read_count)
// is kept when no more than the target were kept before it; the first is always kept.
bool CountingKeeps(uint32_t read_count, uint32_t handed_count, int32_t output_rate,
                   int32_t capture_rate) {
  return static_cast<int64_t>(handed_count) <= PacingTarget(read_count, output_rate, capture_rate);
}

// Numbers (1-based) of the pictures the counting rule keeps among the first `pictures` read
// after a reset.
std::vector<uint32_t> Kept(int32_t interval, int32_t capture_rate, uint32_t pictures) {
  std::vector<uint32_t> kept;
  uint32_t encoded = 0;
  for (uint32_t total = 1; total <= pictures; ++total) {
    if (CountingKeeps(total, encoded, interval, capture_rate)) {
      kept.push_back(total);
      ++encoded;
    }
  }
  return kept;
}

std::vector<uint32_t> AllBut(uint32_t n, std::vector<uint32_t> skipped) {
  std::vector<uint32_t> v;
  for (uint32_t i = 1; i <= n; ++i) {
    if (std::find(skipped.begin(), skipped.end(), i) == skipped.end()) v.push_back(i);
  }
  return v;
}

TEST(PacingTest, SequencesAtCaptureRateThirty) {
  struct Case {
    int32_t interval;
    std::vector<uint32_t> first30;
  } cases[] = {
      {15, {1, 2, 3, 6, 7, 10, 11, 14, 15, 18, 19, 22, 23, 26, 27, 30}},
      {25, AllBut(30, {10, 15, 22, 27})},
      {0, {1}},
      {30, AllBut(30, {})},
      {60, AllBut(30, {})},
      {1000, AllBut(30, {})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Kept(c.interval, 30, 30), c.first30) << "interval " << c.interval;
  }
}

TEST(PacingTest, LongRunsSettleOnTheOutputRate) {
  struct Case {
    int32_t interval;
    int32_t capture;
    uint32_t pictures;
    size_t kept;
  } cases[] = {
      {15, 30, 60, 31},  // 16 in the first 30, then 15 of every 30
      {15, 30, 600, 301}, {25, 30, 300, 251}, {5, 30, 300, 51},
      {0, 30, 300, 1},    {60, 30, 300, 300},  // the state after initialize
      {25, 25, 100, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Kept(c.interval, c.capture, c.pictures).size(), c.kept)
        << c.interval << "/" << c.capture << " over " << c.pictures;
  }
}

TEST(PacingTest, KeptCountIsTargetPlusOneCappedByPicturesRead) {
  for (const int32_t capture : {15, 29, 30, 60}) {
    for (const int32_t interval : {0, 1, 5, 10, 15, 20, 25, 30}) {
      uint32_t encoded = 0;
      for (uint32_t n = 1; n <= 400; ++n) {
        if (CountingKeeps(n, encoded, interval, capture)) ++encoded;
        const int64_t want = std::min<int64_t>(n, PacingTarget(n, interval, capture) + 1);
        ASSERT_EQ(encoded, want) << interval << "/" << capture << " after " << n;
      }
    }
  }
}

using Clock = FramePacer::Clock;

// Numbers (1-based) of the pictures a FramePacer keeps of a device whose n-th picture comes
// at `at(n)` seconds; counted at the rounded 30 a second of a device of `device` rate.
template <class At>
std::vector<uint32_t> KeptByTime(int32_t output, AVRational device, uint32_t pictures, At at) {
  FramePacer pacer;
  const Clock::time_point t0{};
  std::vector<uint32_t> kept;
  for (uint32_t n = 1; n <= pictures; ++n) {
    const auto t =
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at(n)));
    if (pacer.Keep(t, output, 30, device)) kept.push_back(n);
  }
  return kept;
}

TEST(PacingTest, ByCaptureTimeTheNominalRateKeepsTheCountingSequence) {
  for (const AVRational device : {AVRational{30, 1}, AVRational{30000, 1001}}) {
    for (const int32_t interval : {0, 1, 5, 10, 15, 20, 25, 30, 60}) {
      const auto on_time = [&](uint32_t n) { return (n - 1) * av_q2d(av_inv_q(device)); };
      // A few ms late now and then, as a busy thread reads: still the same pictures.
      const auto jittered = [&](uint32_t n) { return on_time(n) + (n % 7 == 0 ? 0.012 : 0.0); };
      EXPECT_EQ(KeptByTime(interval, device, 900, on_time), Kept(interval, 30, 900))
          << interval << " of " << device.num << "/" << device.den;
      EXPECT_EQ(KeptByTime(interval, device, 900, jittered), Kept(interval, 30, 900))
          << interval << " of " << device.num << "/" << device.den << ", late reads";
    }
  }
}

TEST(PacingTest, ByCaptureTimeADeviceDeliveringFewerGivesTheAskedRateUpToWhatItDelivers) {
  struct Case {
    int32_t interval;
    double delivered;  // pictures a second, of a nominal 30
    size_t kept;       // over 10 s
  } cases[] = {
      {25, 25, 250}, {25, 20, 200}, {25, 22.1, 221}, {25, 29, 250}, {25, 27, 250},
      {15, 25, 150}, {15, 10, 100}, {5, 25, 50},     {5, 12, 50},   {10, 20, 100},
  };
  for (const auto& c : cases) {
    const auto pictures = static_cast<uint32_t>(c.delivered * 10);
    const auto kept = KeptByTime(c.interval, {30, 1}, pictures,
                                 [&](uint32_t n) { return (n - 1) / c.delivered; });
    EXPECT_NEAR(static_cast<double>(kept.size()), static_cast<double>(c.kept), 1)
        << c.interval << " asked, " << c.delivered << " delivered";
  }
}

TEST(PacingTest, ByCaptureTimeAStallIsNotMadeUpForWithABurst) {
  // 30 a second, then nothing for 2 s, then the device delivers the 60 it missed at once
  // (as x11grab does) and paces on.
  const auto at = [](uint32_t n) {
    if (n <= 30) return (n - 1) / 30.0;
    if (n <= 90) return 3.0;
    return 3.0 + (n - 90) / 30.0;
  };
  const std::vector<uint32_t> kept = KeptByTime(25, {30, 1}, 150, at);
  const auto in = [&](uint32_t from, uint32_t to) {
    return std::count_if(kept.begin(), kept.end(),
                         [&](uint32_t n) { return n >= from && n <= to; });
  };
  EXPECT_EQ(in(1, 30), 26);
  EXPECT_EQ(in(31, 90), 1) << "one picture of the burst";
  EXPECT_NEAR(static_cast<double>(in(91, 150)), 50, 1) << "then the asked rate again";
}

TEST(PacingTest, TargetRoundsHalvesToEven) {
  // 15/30 = 0.5: 1 -> 0.5 -> 0, 3 -> 1.5 -> 2, 5 -> 2.5 -> 2, 7 -> 3.5 -> 4.
  const std::pair<uint32_t, int64_t> cases[] = {{1, 0}, {3, 2}, {5, 2}, {7, 4}, {9, 4}};
  for (const auto& [total, target] : cases) EXPECT_EQ(PacingTarget(total, 15, 30), target) << total;
}

TEST(PacingTest, CompressFrameRateIsClampedToFiveToTwentyFive) {
  const std::pair<int32_t, int32_t> cases[] = {{30, 25}, {3, 5}, {25, 25}, {5, 5},
                                               {26, 25}, {0, 5}, {-1, 5},  {12, 12}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ClampEncoderFrameRate(in), out) << in;
}

TEST(PacingTest, CaptureRateFallsBackToTheNominalRateWhenUnusable) {
  struct Case {
    AVRational stream;
    AVRational nominal;
    int32_t rounded;
    bool assumed;
  } cases[] = {
      {{30000, 1001}, {30000, 1001}, 30, false},
      {{25, 1}, {30000, 1001}, 25, false},
      {{59, 2}, {30000, 1001}, 30, false},  // 29.5 -> 30 (even)
      {{61, 2}, {30000, 1001}, 30, false},  // 30.5 -> 30 (even)
      {{0, 1}, {30000, 1001}, 30, true},
      {{0, 0}, {15, 1}, 15, true},
      {{1, 3}, {15, 1}, 15, true},  // would round to 0 and divide by zero
      {{-30, 1}, {15, 1}, 15, true},
      {{0, 1}, {0, 1}, 30, true},  // no nominal rate either: the devices' default
  };
  for (const auto& c : cases) {
    const CaptureRate r = ResolveCaptureRate(c.stream, c.nominal);
    EXPECT_EQ(r.rounded, c.rounded) << c.stream.num << "/" << c.stream.den;
    EXPECT_EQ(r.assumed, c.assumed) << c.stream.num << "/" << c.stream.den;
    EXPECT_GE(r.rounded, 1);
  }
}

}  // namespace
}  // namespace kestova
