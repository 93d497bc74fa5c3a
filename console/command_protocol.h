// The console link's wire protocol, without sockets: message framing, the command
// parser of the teacher PC, and the records both sides build. The link, the
// kestova-console tool and the tests all speak through these functions.
//
// Every message, in both directions, begins with the same 12-byte header; all integers
// are little-endian and unaligned:
//
//   offset  size  field
//   0       4     magic        0x87654321 (21 43 65 87 on the wire)
//   4       4     length       whole message in bytes, header included (signed)
//   8       4     code         see below
//   12      ...   body         length - 12 bytes
//
//   console -> PC   0x10000701 start request   (body skipped)
//                   0x10000702..0x10000704     accepted, ignored
//                   0x10000709 echo request    (body skipped)
//   PC -> console   0x10000801 start reply, 134 bytes:
//                     12 u16 200 | 14 u8 1 | 15 u32 bit rate / 1024 | 19 u8 1
//                     20 u8 frame rate | 21 u16 width | 23 u16 height | 25 u8 0
//                     26 u16 0 | 28 u16 0 | 30 u8 0 | 31 u16 station ID byte count
//                     33 101 bytes station ID, one byte per character, zero filled
//                   0x10000809 echo reply, 12 bytes, no body
//                   0x90000001 media packet (media/media_packet.h)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestova {

inline constexpr int kMessageHeaderSize = 12;
inline constexpr uint32_t kCmdStart = 0x10000701u;
inline constexpr uint32_t kCmdIgnoredFirst = 0x10000702u;
inline constexpr uint32_t kCmdIgnoredLast = 0x10000704u;
inline constexpr uint32_t kCmdEcho = 0x10000709u;
inline constexpr uint32_t kReplyStart = 0x10000801u;
inline constexpr uint32_t kReplyEcho = 0x10000809u;
inline constexpr int kStartReplySize = 134;
inline constexpr int kEchoReplySize = 12;
inline constexpr int kStationIdArea = 101;

// Outcome of looking at the front of a byte stream.
enum class FrameStatus {
  kNeedMore,   // fewer bytes than the header or than the length field says
  kComplete,   // a whole message of `length` bytes lies at the front
  kBadMagic,   // the first four bytes are not the magic
  kBadLength,  // the length field is below the header's own size
};

struct Frame {
  FrameStatus status = FrameStatus::kNeedMore;
  int32_t length = 0;  // valid from the header on (kComplete, kNeedMore with >= 12 bytes)
  uint32_t code = 0;
};

// Pure: reads nothing beyond `size` bytes at `data`.
Frame PeekMessage(const uint8_t* data, size_t size);

// What the parser asks of its owner for each command; both return the send's result
// (more than 0: the reply was taken; 0 or -1: it was not).
class CommandActions {
 public:
  virtual ~CommandActions() = default;
  // Sends the start reply; when it was taken, also starts the stream. Returns the pass
  // result of the command: 1 when the reply went out, else the send's result.
  virtual int OnStart() = 0;
  virtual int OnEcho() = 0;  // sends the echo reply, returns the send's result
};

// The receive buffer of one connection of the command server and its parser (AppendCmd /
// ParseCmd); the connection's bytes are appended to it as they are read.
// Main thread only.
class CommandBuffer {
 public:
  static constexpr int kCapacity = 600001;
  static constexpr int kOverflow = -99;

  // Appends `count` bytes and parses. Results:
  //   -99  the bytes would make the buffer hold more than kCapacity; none are kept
  //   -1   a negative count, an unknown command code, a length field below 12, or a
  //        reply the socket did not take as the last message of the pass
  //   >= 0 the pass result: the result of the last message handled (0 when none):
  //        1 start reply sent, 2 ignored command, n bytes of the echo reply, or 0/-1
  //        from a reply that was not taken
  int AppendCmd(const uint8_t* bytes, int count, CommandActions& actions);
  int ParseCmd(CommandActions& actions);

  void Clear() { length_ = 0; }
  int Length() const { return length_; }

 private:
  int length_ = 0;
  std::array<uint8_t, kCapacity> bytes_{};
};

// What a read that gave `r` means for the connection on the link.
struct ReadOutcome {
  std::optional<std::string> status;  // status line to post, UTF-8
  bool close = false;
};
ReadOutcome OutcomeOfRead(int r);

inline constexpr const char* kStatusConnected = "已收到导播台视频连接请求";
inline constexpr const char* kStatusStreaming = "开始向导播台传输桌面直播视频";
inline constexpr const char* kStatusDisconnected = "导播台连接中断";
inline constexpr const char* kStatusOverflow = "视频压缩打开失败，已断开其连接，错误码：";
inline constexpr const char* kStatusBadCommand = "收到错误的命令请求，已断开其连接，错误码：";
inline constexpr const char* kStatusSilent = "连接后 5 秒内未收到导播台命令，已断开该连接";
// A refused peer: kStatusRefused + address + kStatusRefusedWhy.
inline constexpr const char* kStatusRefused = "已拒绝来自 ";
inline constexpr const char* kStatusRefusedWhy = " 的连接：该地址不在 [Console] Allow 允许的范围内";

// The values the start reply describes.
struct StreamDescription {
  int32_t bitrate = 0;  // bits per second
  uint16_t frame_rate = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::string station_id;  // at most kStationIdArea bytes go on the wire
};

std::array<uint8_t, kStartReplySize> BuildStartReply(const StreamDescription& d);
std::array<uint8_t, kEchoReplySize> BuildEchoReply();
// A command from the console: header with the given code, then `body` (skipped by the PC).
std::vector<uint8_t> BuildCommand(uint32_t code, const std::vector<uint8_t>& body = {});

// Reads a start reply; nullopt when `data` is not one. bitrate comes back in bits per
// second, rounded down to a multiple of 1024 as the wire carries it.
std::optional<StreamDescription> ParseStartReply(const uint8_t* data, size_t size);

}  // namespace kestova
