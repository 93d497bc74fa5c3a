// The sending side of one console connection, on a real connected socket pair.
#include "console/console_channel.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace kestova {
namespace {

struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    mine = fds[0];
    peer = fds[1];
  }
  ~Pair() { ::close(peer); }
  std::vector<uint8_t> ReadAll() {
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    for (;;) {
      const ssize_t n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  int mine = -1;
  int peer = -1;
};

TEST(ConsoleChannelTest, ReplyOnAFullSocketWaitsInsteadOfBeingRefused) {
  Pair p;
  ConsoleChannel channel(p.mine);  // the channel owns and closes `mine`
  channel.SetStreaming();
  // One-byte records are taken whole or not at all, so the socket fills with no tail.
  const uint8_t media = 'm';
  size_t taken = 0;
  while (channel.SendMedia(&media, 1) > 0) ++taken;
  ASSERT_GT(taken, 0u);
  ASSERT_EQ(channel.PendingBytes(), 0u);

  const uint8_t reply[12] = {'r', 'r', 'r', 'r', 'r', 'r', 'r', 'r', 'r', 'r', 'r', 'r'};
  EXPECT_EQ(channel.SendReply(reply, sizeof reply), 12) << "a full socket is not a refusal";
  EXPECT_EQ(channel.PendingBytes(), 12u);
  EXPECT_EQ(channel.SendMedia(&media, 1), -1) << "media waits behind the reply";

  std::vector<uint8_t> got = p.ReadAll();
  channel.Flush();
  const std::vector<uint8_t> rest = p.ReadAll();
  got.insert(got.end(), rest.begin(), rest.end());
  ASSERT_EQ(got.size(), taken + 12);
  for (size_t i = 0; i < taken; ++i) ASSERT_EQ(got[i], 'm') << i;
  for (size_t i = taken; i < got.size(); ++i) EXPECT_EQ(got[i], 'r') << i;
}

TEST(ConsoleChannelTest, MediaBeforeTheStartReplyAndAfterCloseIsNotTaken) {
  Pair p;
  ConsoleChannel channel(p.mine);
  const uint8_t media = 'm';
  EXPECT_EQ(channel.SendMedia(&media, 1), -1);
  channel.SetStreaming();
  EXPECT_EQ(channel.SendMedia(&media, 1), 1);
  channel.Close();
  EXPECT_EQ(channel.SendMedia(&media, 1), 0);
  EXPECT_EQ(channel.SendReply(&media, 1), 0);
}

TEST(ConsoleChannelTest, SenderWaitsForAFullSocketUntilThePeerReads) {
  using namespace std::chrono;
  Pair p;
  ConsoleChannel channel(p.mine);
  EXPECT_FALSE(channel.WaitWritable(seconds(5))) << "not streaming: nothing to wait on";
  channel.SetStreaming();
  const uint8_t media = 'm';
  while (channel.SendMedia(&media, 1) > 0) {
  }
  std::atomic<bool> read{false};
  std::thread reader([&] {
    std::this_thread::sleep_for(milliseconds(100));
    read.store(true);
    p.ReadAll();
  });
  const auto cap = seconds(20) * testing::TimeScale();
  const auto t0 = steady_clock::now();
  EXPECT_TRUE(channel.WaitWritable(duration_cast<milliseconds>(cap)));
  EXPECT_TRUE(read.load()) << "returned before the peer read";
  EXPECT_LT(steady_clock::now() - t0, cap) << "woke when the socket drained, not at the cap";
  reader.join();
  EXPECT_EQ(channel.SendMedia(&media, 1), 1);
  channel.Close();
  EXPECT_FALSE(channel.WaitWritable(seconds(5))) << "closed: nothing to wait on";
}

}  // namespace
}  // namespace kestova
