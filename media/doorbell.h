// Rung by the send queues after each packet they take in; the console link's sender sleeps
// on it. At most one ring waits, however many packets came. Close() ends the sleep for good.
#pragma once

#include <chrono>

#include "platform/blocking_queue.h"

namespace kestova {

class Doorbell {
 public:
  void Ring() {
    rings_.Push(true, [](size_t queued, const bool&) { return queued > 0; });
  }
  // False once closed.
  bool Wait() { return rings_.Pop().has_value(); }
  // False after `wait` without a ring, or once closed.
  bool WaitFor(std::chrono::milliseconds wait) { return rings_.PopFor(wait).has_value(); }
  void Close() { rings_.Close(); }
  bool Closed() const { return rings_.Closed(); }

 private:
  BlockingQueue<bool> rings_;
};

}  // namespace kestova
