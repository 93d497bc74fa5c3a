#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/blocking_queue.h"
#include "platform/system.h"
#include "tests/support/thread_name.h"

namespace kestova {
namespace {

// Takes numbers from its queue until the queue is closed.
class Taker final : public WorkerThread {
 public:
  Taker() : WorkerThread("test-taker") {}
  ~Taker() override { Stop(); }
  void Stop() {
    queue.Close();
    WaitFor();
  }
  BlockingQueue<int> queue;
  std::atomic<int> taken{0};
  std::atomic<int> sum{0};
  std::atomic<bool> done{false};

 protected:
  void Execute() override {
    while (std::optional<int> n = queue.Pop()) {
      sum += *n;
      ++taken;
    }
    done = true;
  }
};

TEST(WorkerThreadTest, CreatedSuspendedUntilStart) {
  Taker t;
  t.queue.Push(1);
  SleepMs(20);
  EXPECT_FALSE(t.Started());
  EXPECT_EQ(t.taken.load(), 0);
  t.WaitFor();  // never started: returns at once
  EXPECT_FALSE(t.done.load());
}

TEST(WorkerThreadTest, ClosingTheQueueEndsAThreadAsleepOnIt) {
  Taker t;
  t.Start();
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(t.queue.Push(i));
  while (t.taken.load() < 100) std::this_thread::yield();
  EXPECT_EQ(t.sum.load(), 5050);
  t.Stop();  // the thread sleeps in Pop: only the close can end it
  EXPECT_TRUE(t.done.load());
  EXPECT_FALSE(t.queue.Push(1)) << "a closed queue takes nothing";
}

// Records whether it ran above normal priority.
class PriorityProbe final : public WorkerThread {
 public:
  explicit PriorityProbe(ThreadPriority p) : WorkerThread("test-priority", p) {}
  ~PriorityProbe() override { WaitFor(); }
  std::atomic<bool> above_normal{false};

 protected:
  void Execute() override { above_normal = testing::CurrentThreadAboveNormal(); }
};

TEST(WorkerThreadTest, ARaisedThreadRunsAboveNormalWhereTheUserMayRaiseOne) {
  if (testing::CurrentThreadAboveNormal()) GTEST_SKIP() << "the test runs raised already";
  // What this user may do here: as root or with a nice limit, yes; on most desktops, no.
  bool may_raise = false;
  std::thread([&] {
    RaiseCurrentThreadPriority();
    may_raise = testing::CurrentThreadAboveNormal();
  }).join();
  for (const ThreadPriority p : {ThreadPriority::kNormal, ThreadPriority::kRaised}) {
    PriorityProbe probe(p);
    probe.Start();
    probe.WaitFor();
    EXPECT_EQ(probe.above_normal.load(), p == ThreadPriority::kRaised && may_raise);
  }
  // The starting thread keeps its own priority.
  EXPECT_FALSE(testing::CurrentThreadAboveNormal());
}

TEST(BlockingQueueTest, PushRulesPopAndClose) {
  BlockingQueue<std::unique_ptr<int>> q;
  EXPECT_FALSE(q.TryPop());
  EXPECT_FALSE(q.PopFor(std::chrono::milliseconds(1)));
  for (int i = 0; i < 5; ++i) q.Push(std::make_unique<int>(i));
  // The producer's rule sees the queued count and the new item, under the lock.
  q.Push(std::make_unique<int>(99),
         [](size_t queued, const std::unique_ptr<int>& item) { return queued > 4 && *item == 99; });
  ASSERT_EQ(q.Size(), 1u);
  EXPECT_EQ(**q.TryPop(), 99);

  q.Push(std::make_unique<int>(7));
  // A producer waiting for space is released by the close.
  std::thread producer([&] { EXPECT_FALSE(q.PushWhenBelow(std::make_unique<int>(9), 1)); });
  q.Close();
  producer.join();
  EXPECT_FALSE(q.Pop()) << "closed: Pop does not wait";
  EXPECT_EQ(q.Clear(), 1u);
}

}  // namespace
}  // namespace kestova
