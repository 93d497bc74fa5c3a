// The queue threads hand work over by (the portal's pictures take a PictureRepeater, which
// keeps only the newest): its taker sleeps until an item comes or the queue is closed.
// Closing is how a stop reaches a thread that waits on it.
//
// A push may first clear the queue by the producer's own rule (the send queues drop stale
// media that way, a doorbell keeps at most one ring); the cleared items are freed outside
// the lock. The lock is held only around the list operations.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace kestova {

template <class T>
class BlockingQueue {
 public:
  BlockingQueue() = default;
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  // Appends; false (the item is dropped) when the queue is closed.
  bool Push(T item) {
    return Push(std::move(item), [](size_t, const T&) { return false; });
  }
  // clear_first(queued, item) is asked under the lock; true drops every queued item first.
  template <class ClearIf>
  bool Push(T item, ClearIf clear_first) {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      if (clear_first(items_.size(), static_cast<const T&>(item))) dropped.swap(items_);
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }
  // Waits while the queue holds `limit` items or more; false when it is closed meanwhile.
  bool PushWhenBelow(T item, size_t limit) {
    {
      std::unique_lock lock(mutex_);
      space_.wait(lock, [&] { return closed_ || items_.size() < limit; });
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }

  // Waits for the oldest item; empty once the queue is closed.
  std::optional<T> Pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return TakeLocked();
  }
  // As Pop, but gives up after `wait`.
  template <class Rep, class Period>
  std::optional<T> PopFor(std::chrono::duration<Rep, Period> wait) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [&] { return closed_ || !items_.empty(); });
    return TakeLocked();
  }
  std::optional<T> TryPop() {
    std::lock_guard lock(mutex_);
    return TakeLocked();
  }

  // Wakes every waiter; pushes are refused and pops come back empty from now on.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    space_.notify_all();
  }
  // Drops everything queued; returns how many.
  size_t Clear() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(items_);
    }
    space_.notify_all();
    return dropped.size();
  }

  size_t Size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  bool Closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::optional<T> TakeLocked() {
    if (closed_ || items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    space_.notify_one();
    return item;
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;  // an item came or the queue closed
  std::condition_variable space_;  // an item went or the queue closed
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace kestova
