#include "media/media_packet.h"

#include <chrono>

#include "platform/system.h"

namespace kestova {

int64_t MediaTimeStamp(int64_t utc_ms, int64_t local_offset_s) {
  return (utc_ms + local_offset_s * 1000) * 1000;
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

void SendQueue::AddPackage_Send(const uint8_t* record, size_t length) {
  // The length is read without the lock; a stale value moves the cut by one packet.
  const size_t queued = count_.load();
  if (rule_ == Overflow::kVideo) {
    const int32_t n = frame_rate_.load();
    const bool key = length > 12 && record[12] == kKindKeyFrame;
    if (key && static_cast<int64_t>(queued) > 2 * static_cast<int64_t>(n)) ClearAll_Send();
  } else if (queued > 100) {
    ClearAll_Send();
  }
  MediaBlock block(new uint8_t[length]);  // allocated before the lock is taken
  std::lock_guard lock(FFrameLock_Send);
  std::memcpy(block.get(), record, length);
  pLink_Send.push_back(std::move(block));
  count_.store(pLink_Send.size());
}

void SendQueue::ClearAll_Send() {
  std::deque<MediaBlock> dropped;
  {
    std::lock_guard lock(FFrameLock_Send);
    dropped.swap(pLink_Send);
    count_.store(0);
  }
  // Blocks are freed outside the lock.
}

int32_t SendQueue::GetPackage(MediaBlock& out) {
  std::lock_guard lock(FFrameLock_Send);
  if (pLink_Send.empty()) return -1;
  MediaBlock head = std::move(pLink_Send.front());
  pLink_Send.pop_front();
  count_.store(pLink_Send.size());
  const auto length = static_cast<int32_t>(le::Get32(head.get() + 13) + kMediaHeaderSize);
  out = std::move(head);
  return length;
}

void SendQueue::DeleteHead_Send() {
  MediaBlock head;
  std::lock_guard lock(FFrameLock_Send);
  if (pLink_Send.empty()) return;
  head = std::move(pLink_Send.front());
  pLink_Send.pop_front();
  count_.store(pLink_Send.size());
}

}  // namespace kestova
