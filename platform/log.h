// The program's one log: the only writer of stderr, and the feed of the status log for what a
// teacher must see. The same line from the same component is written at most once a second;
// what was held back meanwhile is counted and named on the next line that gets through.
// Callable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace kestova {

enum class LogLevel { kInfo, kWarning, kError };

namespace log {

// stderr only: for whoever reads the program's output, in English.
void Write(std::string_view component, LogLevel level, std::string_view text);
// stderr and the status log: for the teacher, in Chinese. kError lines are shown as severe.
void Status(std::string_view component, LogLevel level, std::string_view text);

// The status log's writer (the window sets it; called on the logging thread). Returns the
// one it replaces; empty: status lines go to stderr alone.
using StatusWriter = std::function<void(LogLevel, const std::string&)>;
StatusWriter SetStatusWriter(StatusWriter writer);
// Where the stderr lines go instead (a test reads them); empty: stderr. Returns the previous.
using LineWriter = std::function<void(const std::string&)>;
LineWriter SetLineWriter(LineWriter writer);

// The once-a-second rule on its own, with the clock given.
class RepeatFilter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kGap{1000};
  // Whether the line with this key is written now; if so, `held_back` is the number of its
  // repeats that were not written since the last time it was.
  bool Admit(const std::string& key, Clock::time_point now, uint64_t& held_back);

 private:
  struct Seen {
    Clock::time_point written;
    uint64_t held_back = 0;
  };
  std::map<std::string, Seen, std::less<>> seen_;
};

}  // namespace log
}  // namespace kestova
