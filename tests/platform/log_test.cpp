#include "platform/log.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kestova {
namespace {

using Clock = log::RepeatFilter::Clock;
using std::chrono::milliseconds;

TEST(LogRepeatFilterTest, TheSameLineAtMostOnceASecondWithItsHeldBackCount) {
  struct Step {
    const char* key;
    int at_ms;
    bool written;
    uint64_t held_back;
  };
  const Step steps[] = {
      {"a", 0, true, 0},     {"a", 20, false, 0},  {"a", 999, false, 0},
      {"b", 999, true, 0},   // another line is not held back by the first
      {"a", 1000, true, 2},  // a second after it was written: through, naming the two
      {"a", 1500, false, 0}, {"a", 5000, true, 1}, {"a", 7000, true, 0},
  };
  log::RepeatFilter filter;
  const Clock::time_point start{};
  for (const Step& step : steps) {
    uint64_t held_back = 99;
    EXPECT_EQ(filter.Admit(step.key, start + milliseconds(step.at_ms), held_back), step.written)
        << step.key << " at " << step.at_ms;
    if (step.written) {
      EXPECT_EQ(held_back, step.held_back) << step.key << " at " << step.at_ms;
    }
  }
}

TEST(LogRepeatFilterTest, ManyChangingLinesForgetTheQuietOnesAndStillHoldBackTheLoudOne) {
  log::RepeatFilter filter;
  const Clock::time_point start{};
  uint64_t held_back = 0;
  ASSERT_TRUE(filter.Admit("loud", start, held_back));
  for (int i = 0; i < 5000; ++i) {
    filter.Admit("line " + std::to_string(i), start + milliseconds(i), held_back);
    if (i % 100 == 0) filter.Admit("loud", start + milliseconds(i), held_back);
  }
  // Keys quiet for a second were forgotten; one seen within its second is still held back...
  EXPECT_FALSE(filter.Admit("line 4999", start + milliseconds(5000), held_back));
  EXPECT_FALSE(filter.Admit("loud", start + milliseconds(4950), held_back));  // written at 4000
  // ...and the loud one names every repeat held back since it was last written.
  ASSERT_TRUE(filter.Admit("loud", start + milliseconds(6000), held_back));
  EXPECT_EQ(held_back, 10u);  // 4100 to 4900, and 4950
}

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_lines_ =
        log::SetLineWriter([this](const std::string& line) { lines_.push_back(line); });
    previous_status_ = log::SetStatusWriter(
        [this](LogLevel level, const std::string& text) { status_.emplace_back(level, text); });
  }
  void TearDown() override {
    log::SetLineWriter(std::move(previous_lines_));
    log::SetStatusWriter(std::move(previous_status_));
  }
  std::vector<std::string> lines_;
  std::vector<std::pair<LogLevel, std::string>> status_;

 private:
  log::LineWriter previous_lines_;
  log::StatusWriter previous_status_;
};

TEST_F(LogTest, WriteGoesToStderrOnlyAndStatusToBoth) {
  log::Write("screen capture", LogLevel::kWarning, "read failed: I/O error");
  log::Status("sound capture", LogLevel::kError, "声音采集失败");
  EXPECT_EQ(lines_, (std::vector<std::string>{"screen capture: warning: read failed: I/O error",
                                              "sound capture: error: 声音采集失败"}));
  ASSERT_EQ(status_.size(), 1u);
  EXPECT_EQ(status_[0], std::make_pair(LogLevel::kError, std::string("声音采集失败")));
}

TEST_F(LogTest, AFloodOfOneLineIsWrittenOnce) {
  for (int i = 0; i < 1000; ++i) log::Status("h264 worker", LogLevel::kError, "flood line");
  EXPECT_EQ(lines_.size(), 1u);
  EXPECT_EQ(status_.size(), 1u);
}

}  // namespace
}  // namespace kestova
