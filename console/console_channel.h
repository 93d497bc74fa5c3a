// The sending side of one accepted console connection, shared by the main thread
// (replies, close) and the link thread (media).
//
// The sender writes on its own duplicate of the connection's descriptor, never on the
// event loop's socket object, so the main thread decides when the descriptor goes: Close()
// marks the channel closed and closes the duplicate under the channel's lock, and a send
// that comes later finds it closed instead of writing to a descriptor number that a new
// connection may already reuse.
//
// A record the socket takes only in part keeps its framing: the rest waits in the pending
// tail, which goes out before any other byte. While a tail waits, media is refused (the
// sender keeps the record in its slot) and a reply is appended behind the tail; a reply
// that meets a full socket waits in the tail too.
//
// Media goes only to a channel whose console has had its start reply, and from its first
// key frame on: during a
// hand-over from a displaced console the sender may still be in a pass that began while
// the old one streamed, and the new console must not see media before its reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/socket.h"

namespace kestova {

class ConsoleChannel {
 public:
  // Takes over `own_handle` (kNoSocket gives a channel that takes nothing).
  explicit ConsoleChannel(SocketHandle own_handle);
  ~ConsoleChannel();
  ConsoleChannel(const ConsoleChannel&) = delete;
  ConsoleChannel& operator=(const ConsoleChannel&) = delete;

  static constexpr size_t kMaxReplyBacklog = 1 << 20;

  // Results of both: > 0 the whole record is the socket's or waits in the tail (media
  // before the awaited key frame counts as sent); -1 nothing of it was taken: the socket
  // cannot take it now, media before the start reply, or a reply beyond kMaxReplyBacklog;
  // 0 the connection is closed or broken.
  int64_t SendMedia(const uint8_t* data, size_t size);
  int64_t SendReply(const uint8_t* data, size_t size);
  // Moves what it can of the pending tail to the socket.
  void Flush();
  // Sender: waits until the socket can take more, at most `cap`; true when it waited. False
  // at once when there is no socket to wait on: closed, or not streaming (its media waits
  // for the start reply, not for the socket).
  bool WaitWritable(std::chrono::milliseconds cap);
  // The start reply was taken: media may follow; with from_key_frame, media begins at
  // the next video key frame (what comes before it is dropped as if sent).
  void SetStreaming(bool from_key_frame = false);
  bool Streaming() const;
  void Close();

  size_t PendingBytes() const;

 private:
  int64_t Send(const uint8_t* data, size_t size, bool reply);
  bool FlushLocked();  // true when the tail is empty afterwards

  mutable std::mutex lock_;  // guards every field below; held for one send call at most
  SocketHandle handle_;
  bool closed_ = false;  // Close() ran or the socket reported the connection gone
  bool streaming_ = false;
  bool awaiting_key_frame_ = false;
  std::vector<uint8_t> tail_;
  size_t tail_sent_ = 0;  // bytes of tail_ already on the socket
};

}  // namespace kestova
