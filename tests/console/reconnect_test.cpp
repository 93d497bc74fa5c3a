// A console that streamed and then stopped reading leaves media behind in the queues; the
// next console must get only media captured after its own start request, and its first
// picture soon (a key frame is asked for at each start). The real screen and sound capture
// inside a private test host (own Xvfb, own PulseAudio with a null sink); one session for
// both rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/live_session.h"
#include "console/command_protocol.h"
#include "tests/console/test_console.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

using testing::WaitUntil;
using namespace std::chrono_literals;

// Stalls a console, closes it, then starts the next one; returns the next one's messages.
void StallThenReconnect(LiveSession& session, int rate) {
  SCOPED_TRACE(std::to_string(rate) + " pictures/s");
  const testing::Bytes start = BuildCommand(kCmdStart, testing::Bytes(4, 0));
  session.SetOutputRate(rate);
  {
    testing::TestConsole stalled(session.ListeningPort(), 4096);
    stalled.Send(start);
    ASSERT_TRUE(stalled.WaitMessages(3));
    WaitUntil([] { return false; }, 2s);  // reads nothing: the queues fill
  }
  WaitUntil([] { return false; }, 1s);  // nobody connected

  testing::TestConsole next(session.ListeningPort());
  const int64_t asked = MediaTimeStampNow();
  const auto asked_at = std::chrono::steady_clock::now();
  next.Send(start);
  double first_picture_ms = -1;
  size_t seen = 0;
  WaitUntil(
      [&] {
        next.Pump();
        for (; seen < next.messages.size(); ++seen) {
          const testing::Bytes& m = next.messages[seen];
          if (first_picture_ms < 0 && m.size() > 12 && m[12] == kKindKeyFrame) {
            first_picture_ms = std::chrono::duration<double, std::milli>(
                                   std::chrono::steady_clock::now() - asked_at)
                                   .count();
          }
        }
        return first_picture_ms >= 0 && seen >= 40;
      },
      15s);
  ASSERT_GE(first_picture_ms, 0) << "no key frame reached the console";
  ASSERT_GT(next.messages.size(), 1u);
  EXPECT_EQ(testing::CodeOf(next.messages[0]), kReplyStart);
  int64_t oldest = 0;
  int stale = 0;
  for (size_t i = 1; i < next.messages.size(); ++i) {
    const int64_t age_ms = (asked - le::Get64(next.messages[i].data() + 17)) / 1000;
    oldest = std::max(oldest, age_ms);
    // Stamped when encoded; a little slack for the clock's millisecond steps.
    if (age_ms > 20) ++stale;
  }
  std::printf(
      "%d pictures/s: first picture %.0f ms after the start request; oldest packet "
      "%lld ms before it (%d stale of %zu)\n",
      rate, first_picture_ms, static_cast<long long>(oldest), stale, next.messages.size() - 1);
  EXPECT_EQ(stale, 0) << "media from before the start request reached the next console";
  EXPECT_EQ(next.framing_errors, 0u);
}

TEST(Reconnect, NextConsoleGetsOnlyMediaCapturedAfterItsStart) {
  if (!testing::InSandbox()) GTEST_SKIP() << "needs the private test host of sandbox.sh";
  LiveSession session(
      MakeDeviceSourceFactory(), [](const std::string&) {}, 0);
  session.SetSendBufferSize(4096);
  ASSERT_EQ(session.SetUp(30, 1280, 720, 2097152), 0) << "screen or sound capture failed";
  session.Start();
  session.SetSoundEnabled(true);
  for (int rate : {25, 5}) StallThenReconnect(session, rate);
}

}  // namespace
}  // namespace kestova
