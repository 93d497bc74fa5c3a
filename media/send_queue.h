// Where an encoder worker puts its media packets (PacketSink), and the send queue the console
// link takes them from (SendQueue): the encoder thread appends at the tail, the link's sender
// takes from the head. The live session owns one queue for each kind and gives it to the
// capture that fills it when the capture is made.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/doorbell.h"
#include "media/media_packet.h"
#include "platform/blocking_queue.h"

namespace kestova {

// What an encoder worker hands each packet to; called on the worker's thread.
class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // Takes the block (a whole media packet) over.
  virtual void Add(MediaBlock block) = 0;
};

// A packet taken in may first clear what is queued (stale media is dropped, not delayed);
// TakePacket moves the head block out to the caller (the argument is left untouched when the
// queue is empty).
class SendQueue : public PacketSink {
 public:
  enum class Overflow {
    kVideo,  // more than 2 x frame rate queued and a key frame arrives: clear first
    kAudio,  // more than 100 queued: clear first
  };
  // bell (may be null) is rung after every packet taken in.
  explicit SendQueue(Overflow rule, std::shared_ptr<Doorbell> bell = nullptr)
      : rule_(rule), bell_(std::move(bell)) {}

  // For the video rule: the output frame rate.
  void SetFrameRate(int32_t n) { frame_rate_.store(n); }

  void Add(MediaBlock block) override;
  void Clear() { packets_.Clear(); }
  // Returns payloadLength + 25 and moves the head block into out, or -1 when empty.
  int32_t TakePacket(MediaBlock& out);
  size_t Count() const { return packets_.Size(); }
  // Blocks cleared by the overflow rule so far.
  uint64_t Overflowed() const { return overflowed_.load(); }

 private:
  const Overflow rule_;
  const std::shared_ptr<Doorbell> bell_;
  std::atomic<int32_t> frame_rate_{0};
  std::atomic<uint64_t> overflowed_{0};
  BlockingQueue<MediaBlock> packets_;
};

}  // namespace kestova
