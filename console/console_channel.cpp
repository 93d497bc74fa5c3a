#include "console/console_channel.h"

#include "media/media_packet.h"

namespace kestova {

ConsoleChannel::ConsoleChannel(SocketHandle own_handle)
    : handle_(own_handle), closed_(own_handle == kNoSocket) {}

ConsoleChannel::~ConsoleChannel() {
  Close();
}

int64_t ConsoleChannel::SendMedia(const uint8_t* data, size_t size) {
  return Send(data, size, false);
}

int64_t ConsoleChannel::SendReply(const uint8_t* data, size_t size) {
  return Send(data, size, true);
}

int64_t ConsoleChannel::Send(const uint8_t* data, size_t size, bool reply) {
  std::lock_guard lock(lock_);
  if (closed_) return 0;
  if (!reply && !streaming_) return -1;
  // Before its first key frame a console could decode nothing: what comes before is
  // dropped as if sent.
  const bool key = size > 12 && data[12] == kKindKeyFrame;
  if (!reply && awaiting_key_frame_ && !key) return static_cast<int64_t>(size);
  if (!FlushLocked()) {
    if (closed_) return 0;
    if (!reply || tail_.size() - tail_sent_ + size > kMaxReplyBacklog) return -1;
    tail_.insert(tail_.end(), data, data + size);
    return static_cast<int64_t>(size);
  }
  const int64_t n = SendNonBlocking(handle_, data, size);
  if (n == kSendClosed) {
    closed_ = true;
    return 0;
  }
  if (n == kSendWouldBlock) {
    // A full socket is congestion, not a broken console: a reply waits its turn rather
    // than costing the console its connection.
    if (!reply || size > kMaxReplyBacklog) return -1;
    tail_.assign(data, data + size);
    tail_sent_ = 0;
    return static_cast<int64_t>(size);
  }
  if (static_cast<size_t>(n) < size) {
    tail_.assign(data + n, data + size);
    tail_sent_ = 0;
  }
  if (!reply && key) awaiting_key_frame_ = false;
  return n;
}

bool ConsoleChannel::FlushLocked() {
  while (tail_sent_ < tail_.size()) {
    if (closed_) return false;
    const int64_t n =
        SendNonBlocking(handle_, tail_.data() + tail_sent_, tail_.size() - tail_sent_);
    if (n == kSendClosed) {
      closed_ = true;
      return false;
    }
    if (n == kSendWouldBlock) return false;
    tail_sent_ += static_cast<size_t>(n);
  }
  tail_.clear();  // keeps its capacity for the next partial send
  tail_sent_ = 0;
  return true;
}

void ConsoleChannel::Flush() {
  std::lock_guard lock(lock_);
  if (!closed_) FlushLocked();
}

bool ConsoleChannel::WaitWritable(std::chrono::milliseconds cap) {
  SocketHandle handle = kNoSocket;
  {
    std::lock_guard lock(lock_);
    if (closed_ || !streaming_) return false;
    handle = handle_;
  }
  // Outside the lock, so that Close() never waits for it: a handle closed meanwhile ends the
  // wait early (or, reused, late), and the next send finds the channel closed.
  kestova::WaitWritable(handle, static_cast<int>(cap.count()));
  return true;
}

void ConsoleChannel::SetStreaming(bool from_key_frame) {
  std::lock_guard lock(lock_);
  streaming_ = true;
  awaiting_key_frame_ = from_key_frame;
}

bool ConsoleChannel::Streaming() const {
  std::lock_guard lock(lock_);
  return streaming_ && !closed_;
}

void ConsoleChannel::Close() {
  std::lock_guard lock(lock_);
  closed_ = true;
  CloseSocket(handle_);
  handle_ = kNoSocket;
  tail_.clear();
  tail_sent_ = 0;
}

size_t ConsoleChannel::PendingBytes() const {
  std::lock_guard lock(lock_);
  return tail_.size() - tail_sent_;
}

}  // namespace kestova
