#include "media/media_packet.h"

#include "media/send_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "tests/support/log_lines.h"

namespace kestova {
namespace {

std::vector<uint8_t> Record(uint8_t kind, size_t payload, uint8_t fill = 0xAB) {
  std::vector<uint8_t> r(kMediaHeaderSize + payload, fill);
  WriteMediaHeader(r.data(), kind, static_cast<uint32_t>(payload), 0);
  return r;
}

MediaBlock Block(const std::vector<uint8_t>& r) {
  MediaBlock block(new uint8_t[r.size()]);
  std::copy(r.begin(), r.end(), block.get());
  return block;
}

void Add(SendQueue& q, uint8_t kind, size_t payload = 3) {
  q.Add(Block(Record(kind, payload)));
}

TEST(MediaPacketTest, HeaderLayoutIsPackedLittleEndian) {
  uint8_t b[kMediaHeaderSize + 2] = {};
  WriteMediaHeader(b, kKindKeyFrame, 0x01020304, 0x1122334455667788);
  const std::vector<uint8_t> want = {
      0x21, 0x43, 0x65, 0x87,                          // magic
      0x1D, 0x03, 0x02, 0x01,                          // totalLength = payload + 25
      0x01, 0x00, 0x00, 0x90,                          // code
      0x0A,                                            // kind
      0x04, 0x03, 0x02, 0x01,                          // payloadLength at the odd offset 13
      0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // timeStamp
  };
  EXPECT_EQ(std::vector<uint8_t>(b, b + kMediaHeaderSize), want);
  EXPECT_EQ(b[25], 0) << "nothing written past the header";
}

TEST(MediaPacketTest, TimeStampIsLocalMillisecondsTimesThousand) {
  // 1970-01-02 00:00:00.123 local time, whatever the zone.
  for (const int64_t offset_s : {0, 8 * 3600, -5 * 3600, 5 * 3600 + 1800}) {
    const int64_t utc_ms = 86'400'123 - offset_s * 1000;
    EXPECT_EQ(MediaTimeStamp(utc_ms, offset_s), 86'400'123'000) << offset_s;
  }
}

TEST(MediaPacketTest, TimeStampNowFollowsTheLocalClock) {
  using namespace std::chrono;
  const int64_t utc_ms =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const int64_t ts = MediaTimeStampNow();
  EXPECT_EQ(ts % 1000, 0);
  const int64_t local_ms = utc_ms + LocalUtcOffsetSeconds(utc_ms / 1000) * 1000;
  EXPECT_NEAR(static_cast<double>(ts / 1000), static_cast<double>(local_ms), 1000.0);
}

TEST(MediaPacketTest, VideoKindLooksAtByteFour) {
  struct Case {
    std::vector<uint8_t> data;
    uint8_t kind;
  } cases[] = {
      {{0, 0, 0, 1, 0x67, 0x64}, kKindKeyFrame},  // SPS first
      {{0, 0, 0, 1, 0x41, 0x9A}, kKindVideo},     // non-IDR slice
      {{0, 0, 0, 1, 0x27}, kKindKeyFrame},        // SPS with another nal_ref_idc
      {{0, 0, 0, 1, 0x65}, kKindVideo},           // IDR slice without SPS in front
      {{0, 0, 1, 0x67}, kKindVideo},              // 3-byte start code: byte 4 missing
      {{}, kKindVideo},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VideoKind(c.data.data(), c.data.size()), c.kind) << c.data.size();
  }
}

TEST(SendQueueTest, EmptyQueueReturnsMinusOneAndLeavesTheArgument) {
  SendQueue q(SendQueue::Overflow::kVideo);
  MediaBlock out(new uint8_t[1]);
  uint8_t* const before = out.get();
  EXPECT_EQ(q.TakePacket(out), -1);
  EXPECT_EQ(out.get(), before);
  q.Clear();
  EXPECT_EQ(q.Count(), 0u);
}

TEST(SendQueueTest, PacketsComeOutInOrderWithTheirTotalLength) {
  SendQueue q(SendQueue::Overflow::kAudio);
  const size_t sizes[] = {0, 1, 7, 1000, 65536};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    auto r = Record(kKindAudio, sizes[i], static_cast<uint8_t>(i));
    q.Add(Block(r));
  }
  for (size_t i = 0; i < std::size(sizes); ++i) {
    MediaBlock out;
    const int32_t n = q.TakePacket(out);
    ASSERT_EQ(n, static_cast<int32_t>(sizes[i] + 25));
    EXPECT_EQ(static_cast<int32_t>(le::Get32(out.get() + 4)), n);
    const auto want = Record(kKindAudio, sizes[i], static_cast<uint8_t>(i));
    EXPECT_EQ(std::vector<uint8_t>(out.get(), out.get() + n), want);
  }
  MediaBlock out;
  EXPECT_EQ(q.TakePacket(out), -1);
}

TEST(SendQueueTest, EachPacketRingsTheDoorbellAndRingsDoNotPileUp) {
  auto bell = std::make_shared<Doorbell>();
  SendQueue q(SendQueue::Overflow::kVideo, bell);
  EXPECT_FALSE(bell->WaitFor(std::chrono::milliseconds(0))) << "no packet, no ring";
  Add(q, kKindVideo, 1);
  Add(q, kKindVideo, 2);
  EXPECT_TRUE(bell->WaitFor(std::chrono::milliseconds(0)));
  EXPECT_FALSE(bell->WaitFor(std::chrono::milliseconds(0))) << "one ring for both";
  EXPECT_EQ(q.Count(), 2u);

  // A sender asleep on the bell wakes for the next packet, and for good at Close().
  std::thread sender([&] {
    while (bell->Wait()) {
    }
  });
  Add(q, kKindVideo, 3);
  bell->Close();
  sender.join();
  EXPECT_TRUE(bell->Closed());
  EXPECT_EQ(q.Count(), 3u);
}

TEST(SendQueueTest, VideoQueueIsCutOnlyAtAKeyFrameBeyondTwiceTheFrameRate) {
  struct Case {
    int32_t frame_rate;
    size_t queued;
    uint8_t kind;
    size_t after;
  } cases[] = {
      {10, 21, kKindVideo, 22},     // 2n+1 queued, non-key: appended anyway
      {10, 21, kKindKeyFrame, 1},   // 2n+1 queued, key: emptied first
      {10, 20, kKindKeyFrame, 21},  // exactly 2n is not "more than"
      {25, 51, kKindKeyFrame, 1},  {0, 1, kKindKeyFrame, 1},  // a frame rate of 0 cuts any queue
      {0, 0, kKindKeyFrame, 1},    {0, 5, kKindVideo, 6},
  };
  for (const auto& c : cases) {
    SendQueue q(SendQueue::Overflow::kVideo);
    q.SetFrameRate(c.frame_rate);
    for (size_t i = 0; i < c.queued; ++i) Add(q, kKindVideo);
    Add(q, c.kind, 9);
    EXPECT_EQ(q.Count(), c.after) << c.frame_rate << " " << c.queued;
    EXPECT_EQ(q.Overflowed(), c.after == 1 ? c.queued : 0u);
    if (c.after == 1) {
      MediaBlock out;
      ASSERT_EQ(q.TakePacket(out), 34);
      EXPECT_EQ(out[kKindOffset], kKindKeyFrame);
    }
  }
}

TEST(SendQueueTest, AudioQueueIsEmptiedAboveOneHundred) {
  struct Case {
    size_t queued;
    size_t after;
  } cases[] = {{101, 1}, {100, 101}, {0, 1}};
  for (const auto& c : cases) {
    SendQueue q(SendQueue::Overflow::kAudio);
    for (size_t i = 0; i < c.queued; ++i) Add(q, kKindAudio, 1);
    Add(q, kKindAudio, 5);
    EXPECT_EQ(q.Count(), c.after) << c.queued;
    if (c.after == 1) {
      MediaBlock out;
      EXPECT_EQ(q.TakePacket(out), 30);
    }
  }
}

// Every clearing is counted; a console that keeps falling behind gets one line a second, not
// one per clearing.
TEST(SendQueueTest, OverflowsAreCountedAndLoggedAtMostOnceASecond) {
  const struct {
    SendQueue::Overflow rule;
    uint8_t filler, kind;
    uint64_t overflowed;
    const char* line;
  } cases[] = {
      {SendQueue::Overflow::kVideo, kKindVideo, kKindKeyFrame, 101 + 2 * 102,
       "send queue: warning: the console does not keep up: stale video dropped"},
      {SendQueue::Overflow::kAudio, kKindAudio, kKindAudio, 3 * 101,
       "send queue: warning: the console does not keep up: stale sound dropped"},
  };
  // The cases above wrote the same lines just now; the log's once-a-second rule would hold
  // back the first one here.
  std::this_thread::sleep_for(log::RepeatFilter::kGap);
  for (const auto& c : cases) {
    testing::LogLines log;
    SendQueue q(c.rule);
    q.SetFrameRate(10);
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 101; ++i) Add(q, c.filler);
      Add(q, c.kind);
    }
    EXPECT_EQ(q.Overflowed(), c.overflowed) << c.line;
    // One line for the three clearings (it may name what earlier cases had held back).
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
  }
}

TEST(SendQueueTest, ProducerAndConsumerThreadsLoseNothing) {
  SendQueue q(SendQueue::Overflow::kVideo);
  q.SetFrameRate(1'000'000);  // never cut
  constexpr int kPackets = 3000;
  std::thread producer([&] {
    for (int i = 0; i < kPackets; ++i) {
      auto r = Record(kKindVideo, static_cast<size_t>(i % 50));
      le::Put32(r.data() + 17, static_cast<uint32_t>(i));  // sequence number in the time stamp
      q.Add(Block(r));
    }
  });
  int next = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (next < kPackets && std::chrono::steady_clock::now() < end) {
    MediaBlock out;
    const int32_t n = q.TakePacket(out);
    if (n <= 0) continue;
    ASSERT_EQ(n, 25 + next % 50);
    ASSERT_EQ(static_cast<int>(le::Get32(out.get() + 17)), next);
    ++next;
  }
  producer.join();
  EXPECT_EQ(next, kPackets);
}

}  // namespace
}  // namespace kestova
