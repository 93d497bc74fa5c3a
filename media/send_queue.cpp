#include "media/send_queue.h"

#include "platform/log.h"

namespace kestova {

void SendQueue::Add(MediaBlock block) {
  const Overflow rule = rule_;
  const int64_t n = frame_rate_.load();
  size_t cleared = 0;
  packets_.Push(std::move(block), [rule, n, &cleared](size_t queued, const MediaBlock& b) {
    const bool clear = rule == Overflow::kVideo
                           ? b[kKindOffset] == kKindKeyFrame && static_cast<int64_t>(queued) > 2 * n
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
  if (bell_) bell_->Ring();
}

int32_t SendQueue::TakePacket(MediaBlock& out) {
  std::optional<MediaBlock> head = packets_.TryPop();
  if (!head) return -1;
  const auto length =
      static_cast<int32_t>(le::Get32(head->get() + kPayloadLengthOffset) + kMediaHeaderSize);
  out = std::move(*head);
  return length;
}

}  // namespace kestova
