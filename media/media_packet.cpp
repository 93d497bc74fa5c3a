#include "media/media_packet.h"

#include <algorithm>
#include <chrono>

#include "platform/log.h"
#include "platform/system.h"

namespace kestova {

int64_t MediaTimeStamp(int64_t utc_ms, int64_t local_offset_s) {
  return (utc_ms + local_offset_s * 1000) * 1000;
}

int64_t MediaTimeStampOfUs(int64_t utc_us) {
  const int64_t utc_ms = utc_us >= 0 ? utc_us / 1000 : -((-utc_us + 999) / 1000);
  return MediaTimeStamp(utc_ms, LocalUtcOffsetSeconds(utc_ms / 1000));
}

int64_t MediaTimeStampNow() {
  using namespace std::chrono;
  const int64_t utc_ms =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return MediaTimeStamp(utc_ms, LocalUtcOffsetSeconds(utc_ms / 1000));
}

void WriteMediaHeader(uint8_t* buf, uint8_t kind, uint32_t payload_length, int64_t time_stamp) {
  le::Put32(buf, kMessageMagic);
  le::Put32(buf + 4, payload_length + kMediaHeaderSize);
  le::Put32(buf + 8, kMediaCode);
  buf[12] = kind;
  le::Put32(buf + 13, payload_length);
  le::Put64(buf + 17, time_stamp);
}

uint8_t VideoKind(const uint8_t* data, size_t size) {
  return size > 4 && (data[4] & 0x1F) == 7 ? kKindKeyFrame : kKindVideo;
}

MediaBlock MakeMediaBlock(uint8_t kind, uint32_t payload_length, int64_t time_stamp) {
  MediaBlock block(new uint8_t[static_cast<size_t>(payload_length) + kMediaHeaderSize]);
  WriteMediaHeader(block.get(), kind, payload_length, time_stamp);
  return block;
}

void SendQueue::SetDoorbell(std::shared_ptr<Doorbell> bell) {
  std::lock_guard lock(bell_lock_);
  bell_ = std::move(bell);
}

void SendQueue::Add(MediaBlock block) {
  const Overflow rule = rule_;
  const int64_t n = frame_rate_.load();
  size_t cleared = 0;
  packets_.Push(std::move(block), [rule, n, &cleared](size_t queued, const MediaBlock& b) {
    const bool clear = rule == Overflow::kVideo
                           ? b[12] == kKindKeyFrame && static_cast<int64_t>(queued) > 2 * n
                           : queued > 100;
    if (clear) cleared = queued;
    return clear;
  });
  if (cleared > 0) {
    overflowed_.fetch_add(cleared);
    log::Write("send queue", LogLevel::kWarning,
               rule == Overflow::kVideo ? "the console does not keep up: stale video dropped"
                                        : "the console does not keep up: stale sound dropped");
  }
  std::shared_ptr<Doorbell> bell;
  {
    std::lock_guard lock(bell_lock_);
    bell = bell_;
  }
  if (bell) bell->Ring();
}

void SendQueue::Add(const uint8_t* record, size_t length) {
  // Never shorter than a header, so the overflow rule can always read the kind.
  MediaBlock block(new uint8_t[std::max(length, size_t{kMediaHeaderSize})]());
  std::memcpy(block.get(), record, length);
  Add(std::move(block));
}

int32_t SendQueue::TakePacket(MediaBlock& out) {
  std::optional<MediaBlock> head = packets_.TryPop();
  if (!head) return -1;
  const auto length = static_cast<int32_t>(le::Get32(head->get() + 13) + kMediaHeaderSize);
  out = std::move(*head);
  return length;
}

}  // namespace kestova
