#include "platform/console_control_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace kestova::win {
namespace {

using namespace std::chrono_literals;

// Runs the handler as Windows does, on a thread of its own.
std::future<BOOL> Deliver(DWORD type) {
  return std::async(std::launch::async, [type] { return HandleConsoleControl(type); });
}

class ConsoleControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallConsoleControl([this] { ++requests_; }, 60s));
  }
  void TearDown() override { RemoveConsoleControl(); }
  std::atomic<int> requests_{0};
};

TEST_F(ConsoleControlTest, CtrlCAndCtrlBreakAreRequestsThatDoNotWait) {
  for (DWORD type : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}}) {
    std::future<BOOL> handled = Deliver(type);
    ASSERT_EQ(handled.wait_for(30s), std::future_status::ready) << type;
    EXPECT_EQ(handled.get(), TRUE) << type;
  }
  EXPECT_EQ(requests_.load(), 2);
}

TEST_F(ConsoleControlTest, OtherEventsAreLeftToTheSystem) {
  EXPECT_EQ(HandleConsoleControl(CTRL_LOGOFF_EVENT), FALSE);
  EXPECT_EQ(requests_.load(), 0);
}

// Windows ends the process when the handler of a console close returns: the handler must
// hold on until the teardown is done, however the end comes.
TEST_F(ConsoleControlTest, CloseWaitsUntilTheTeardownIsDone) {
  struct Case {
    const char* end;
    void (*finish)();
  } cases[] = {
      {"teardown done", ConsoleTeardownDone},
      {"handler removed", RemoveConsoleControl},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(InstallConsoleControl([this] { ++requests_; }, 60s));
    requests_ = 0;
    std::future<BOOL> handled = Deliver(CTRL_CLOSE_EVENT);
    ASSERT_TRUE([&] {
      for (int i = 0; i < 3000 && requests_.load() == 0; ++i) std::this_thread::sleep_for(10ms);
      return requests_.load() == 1;
    }()) << c.end;
    // Still waiting a while after the request went out (a busy machine only waits longer).
    EXPECT_EQ(handled.wait_for(300ms), std::future_status::timeout)
        << c.end << ": the handler returned before the teardown was done";
    c.finish();
    ASSERT_EQ(handled.wait_for(30s), std::future_status::ready) << c.end;
    EXPECT_EQ(handled.get(), TRUE) << c.end;
  }
}

TEST_F(ConsoleControlTest, CloseAfterTheTeardownReturnsAtOnce) {
  ConsoleTeardownDone();
  std::future<BOOL> handled = Deliver(CTRL_CLOSE_EVENT);
  ASSERT_EQ(handled.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(requests_.load(), 1);
}

TEST_F(ConsoleControlTest, CloseGivesUpAfterItsWait) {
  ASSERT_TRUE(InstallConsoleControl([this] { ++requests_; }, 50ms));
  std::future<BOOL> handled = Deliver(CTRL_CLOSE_EVENT);
  ASSERT_EQ(handled.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(handled.get(), TRUE);
}

TEST(ConsoleControlDefaultTest, WithoutAHandlerTheSystemDecides) {
  RemoveConsoleControl();
  EXPECT_EQ(HandleConsoleControl(CTRL_CLOSE_EVENT), FALSE);
}

}  // namespace
}  // namespace kestova::win
