#include "platform/thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <thread>

namespace kestova {
namespace {

using ThreadTest = ::testing::Test;

// Counts passes and hands a call to the main thread on every pass.
class SyncingThread final : public TThread {
 public:
  SyncingThread() : TThread("test-sync") {}
  ~SyncingThread() override {
    Terminate();
    WaitFor();
  }
  std::atomic<int> passes{0};
  std::atomic<int> on_main{0};

 protected:
  void Execute() override {
    while (!Terminated()) {
      Synchronize([this] {
        if (IsMainThread()) ++on_main;
      });
      ++passes;
      SleepMs(1);
    }
  }
};

TEST_F(ThreadTest, CreatedSuspendedUntilStart) {
  SyncingThread t;
  SleepMs(20);
  EXPECT_FALSE(t.Started());
  EXPECT_EQ(t.passes.load(), 0);
  t.Terminate();
  EXPECT_TRUE(WaitForServingSynchronize(t));  // never started: returns at once
}

TEST_F(ThreadTest, WaitServesSynchronousCallsWhileWaiting) {
  SyncingThread t;
  t.Start();
  // Let the thread make hand-overs that only the waiting main thread can serve.
  std::thread stopper([&t] {
    SleepMs(100);
    t.Terminate();
  });
  ASSERT_TRUE(WaitForServingSynchronize(t, std::chrono::milliseconds(1000)));
  stopper.join();
  EXPECT_TRUE(t.Finished());
  EXPECT_GT(t.passes.load(), 5);
  EXPECT_EQ(t.on_main.load(), t.passes.load()) << "every call ran on the main thread";
}

TEST_F(ThreadTest, EventLoopServesSynchronousCalls) {
  SyncingThread t;
  t.Start();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_GT(t.on_main.load(), 5);
  t.Terminate();
  WaitForServingSynchronize(t);
}

TEST_F(ThreadTest, SynchronizeFromMainThreadRunsInline) {
  class Inline final : public TThread {
   public:
    Inline() : TThread("test-inline") {}
    void Call(const std::function<void()>& fn) { Synchronize(fn); }

   protected:
    void Execute() override {}
  } t;
  bool ran = false;
  t.Call([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kestova
