// A named thread that runs Execute() once.
//
// A WorkerThread is created without running. Start() launches Execute(); WaitFor() joins.
// Its end is the owner's to signal: a thread that sleeps on a BlockingQueue is woken for it
// by closing that queue (the owner's Stop closes, then waits).
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace kestova {

// kRaised: a thread on the road of a picture or a sound chunk, which a busy PC must not
// hold back (RaiseCurrentThreadPriority in platform/system.h).
enum class ThreadPriority { kNormal, kRaised };

class WorkerThread {
 public:
  explicit WorkerThread(std::string name, ThreadPriority priority = ThreadPriority::kNormal);
  // The owner must have stopped and joined the thread (wake it, WaitFor) in its own
  // destructor: by the time this runs the derived object's members are gone.
  virtual ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Launches Execute(). Calling it twice does nothing.
  void Start();
  // Blocks until Execute() has returned (returns at once if never started).
  void WaitFor();
  bool Started() const { return started_.load(); }
  const std::string& Name() const { return name_; }

 protected:
  virtual void Execute() = 0;

 private:
  std::string name_;
  const ThreadPriority priority_;
  std::thread thread_;
  std::atomic<bool> started_{false};
};

// Marks the calling thread as the main thread (call once, early in main()).
void SetMainThread();
bool IsMainThread();

// Sleep of the platform (fine grained on Linux; 1 ms timer resolution on Windows).
void SleepMs(int ms);

}  // namespace kestova
