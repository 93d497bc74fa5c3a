// The receive core of kestova-console, meant for reuse (a benchmark, other tools): one
// console session over TCP that speaks through the program's own protocol functions,
// checks the framing of every message, and gathers the figures of the stream.
//
// Blocking and single-threaded: the caller's thread does the reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/command_protocol.h"

class QTcpSocket;

namespace kestova::console_tool {

// One whole message as it arrived.
struct Message {
  uint32_t code = 0;
  const uint8_t* data = nullptr;  // the whole message, header included; valid during the call
  size_t size = 0;
  int64_t arrival_stamp = 0;  // MediaTimeStampNow() at arrival (same clock as the packets')
  std::chrono::steady_clock::time_point arrival;
};

class ConsoleSession {
 public:
  ConsoleSession();
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // Empty on success, else a one-line error naming host and port.
  std::string Connect(const std::string& host, uint16_t port,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::string Send(const std::vector<uint8_t>& bytes);

  struct Result {
    size_t messages = 0;
    size_t framing_errors = 0;
    std::string error;          // first framing error or lost connection, empty if none
    bool closed = false;        // the PC closed the connection
    std::string closed_reason;  // the socket's words when it was not a plain close
  };
  // Reads until `until` returns true (checked after every message and at least every
  // 100 ms), the deadline passes, the connection ends or the framing breaks (after a
  // framing error nothing later can be trusted, so reading stops).
  Result Receive(std::chrono::steady_clock::time_point deadline,
                 const std::function<void(const Message&)>& on_message,
                 const std::function<bool()>& until = nullptr);

 private:
  // Hands every whole message at the front of the buffer to on_message and drops it from
  // there. False when reading ends: a framing error (in result) or `until` said so.
  bool DeliverBuffered(Result& result, const std::function<void(const Message&)>& on_message,
                       const std::function<bool()>& until);
  // Waits at most `left` (and 100 ms) for more bytes and buffers them. False when the
  // connection ended (in result).
  bool ReadMore(std::chrono::milliseconds left, Result& result);

  std::unique_ptr<QTcpSocket> socket_;
  std::string peer_;
  std::vector<uint8_t> buffer_;
};

// Figures of one received stream.
class StreamStats {
 public:
  void MarkStartSent(std::chrono::steady_clock::time_point t) { start_sent_ = t; }
  void Add(const Message& m);
  void AddFramingErrors(size_t n) { framing_errors_ += n; }

  size_t Pictures() const { return pictures_; }
  size_t KeyFrames() const { return key_frames_; }
  size_t AudioPackets() const { return audio_packets_; }
  size_t FramingErrors() const { return framing_errors_; }
  size_t MediaPackets() const { return pictures_ + audio_packets_; }
  uint64_t MediaBytes() const { return video_bytes_ + audio_bytes_; }  // payloads only
  const std::optional<StreamDescription>& Description() const { return description_; }

  // "start reply: ..." with the stream's description, one line.
  std::string StartReplyLine() const;
  // Several lines of plain text, the start reply's first.
  std::string Summary() const;

 private:
  std::optional<std::chrono::steady_clock::time_point> start_sent_;
  std::optional<std::chrono::steady_clock::time_point> first_key_arrival_;
  std::optional<StreamDescription> description_;
  size_t pictures_ = 0;
  size_t key_frames_ = 0;
  size_t audio_packets_ = 0;
  size_t framing_errors_ = 0;
  uint64_t video_bytes_ = 0;
  uint64_t audio_bytes_ = 0;
  int64_t first_video_stamp_ = 0;
  int64_t last_video_stamp_ = 0;
  int64_t first_audio_stamp_ = 0;
  int64_t last_audio_stamp_ = 0;
  int64_t last_key_stamp_ = 0;
  int64_t largest_key_gap_ = 0;     // microseconds
  std::vector<int64_t> latencies_;  // microseconds, arrival minus packet time stamp
};

}  // namespace kestova::console_tool
