// What the program's log writes while one of these lives: its stderr lines and its status-log
// lines, kept for the test to read (any thread may log meanwhile). The writers that were set
// before come back at its end.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"

namespace kestova::testing {

class LogLines {
 public:
  LogLines() {
    previous_lines_ = log::SetLineWriter([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
    previous_status_ = log::SetStatusWriter([this](LogLevel, const std::string& text) {
      std::lock_guard lock(mutex_);
      status_.push_back(text);
    });
  }
  ~LogLines() {
    log::SetLineWriter(std::move(previous_lines_));
    log::SetStatusWriter(std::move(previous_status_));
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> Status() const {
    std::lock_guard lock(mutex_);
    return status_;
  }
  // Status-log lines that contain `part`.
  size_t StatusWith(const std::string& part) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(status_.begin(), status_.end(), [&](const auto& s) {
      return s.find(part) != std::string::npos;
    }));
  }
  size_t LinesWith(const std::string& part) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& s) {
      return s.find(part) != std::string::npos;
    }));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> status_;
  log::LineWriter previous_lines_;
  log::StatusWriter previous_status_;
};

}  // namespace kestova::testing
