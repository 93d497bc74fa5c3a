#include "platform/log.h"

#include <cstdio>
#include <memory>

namespace kestova::log {
namespace {

// Lines whose text carries a changing number each make their own key; past this many keys the
// ones quiet for longer than the gap are forgotten.
constexpr size_t kKeysKept = 256;

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kError:
      return "error";
  }
  return "?";
}

struct Log {
  std::mutex mutex;
  RepeatFilter repeats;
  std::shared_ptr<const StatusWriter> status;
  std::shared_ptr<const LineWriter> lines;
};

Log& TheLog() {
  static Log log;
  return log;
}

void Emit(std::string_view component, LogLevel level, std::string_view text, bool status) {
  Log& log = TheLog();
  std::string key;
  key.reserve(component.size() + text.size() + 3);
  key.append(component).append(1, '\0').append(1, static_cast<char>('0' + static_cast<int>(level)));
  key.append(text);
  uint64_t held_back = 0;
  std::shared_ptr<const StatusWriter> status_writer;
  std::shared_ptr<const LineWriter> line_writer;
  {
    std::lock_guard lock(log.mutex);
    if (!log.repeats.Admit(key, RepeatFilter::Clock::now(), held_back)) return;
    status_writer = log.status;
    line_writer = log.lines;
  }
  std::string line;
  line.append(component).append(": ").append(LevelName(level)).append(": ").append(text);
  if (held_back > 0) line += " (" + std::to_string(held_back) + " more in between)";
  if (line_writer && *line_writer) {
    (*line_writer)(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (status && status_writer && *status_writer) {
    std::string shown(text);
    if (held_back > 0) shown += "（其间另有" + std::to_string(held_back) + "次）";
    (*status_writer)(level, shown);
  }
}

}  // namespace

bool RepeatFilter::Admit(const std::string& key, Clock::time_point now, uint64_t& held_back) {
  held_back = 0;
  if (auto it = seen_.find(key); it != seen_.end()) {
    if (now - it->second.written < kGap) {
      ++it->second.held_back;
      return false;
    }
    held_back = it->second.held_back;
    it->second = Seen{now, 0};
    return true;
  }
  if (seen_.size() >= kKeysKept) {
    std::erase_if(seen_, [&](const auto& entry) { return now - entry.second.written >= kGap; });
  }
  seen_.emplace(key, Seen{now, 0});
  return true;
}

void Write(std::string_view component, LogLevel level, std::string_view text) {
  Emit(component, level, text, false);
}

void Status(std::string_view component, LogLevel level, std::string_view text) {
  Emit(component, level, text, true);
}

StatusWriter SetStatusWriter(StatusWriter writer) {
  auto next = std::make_shared<const StatusWriter>(std::move(writer));
  std::lock_guard lock(TheLog().mutex);
  std::swap(TheLog().status, next);
  return next ? *next : StatusWriter{};
}

LineWriter SetLineWriter(LineWriter writer) {
  auto next = std::make_shared<const LineWriter>(std::move(writer));
  std::lock_guard lock(TheLog().mutex);
  std::swap(TheLog().lines, next);
  return next ? *next : LineWriter{};
}

}  // namespace kestova::log
