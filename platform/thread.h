// Thread base standing in for the class library's thread class.
//
// A TThread is created without running. Start() launches Execute() on a named
// std::thread; Terminate() only raises a flag that Execute() polls; WaitFor()
// joins. Synchronize() runs a call on the main thread and blocks the calling
// thread until it has run there.
//
// Main thread rule: the main thread is the one that called
// SetMainThread() (the Qt GUI thread in the program). Synchronize() from the
// main thread itself runs the call inline.
//
// Calls handed over by Synchronize() are served in two ways on the main thread:
// by the Qt event loop (a queued wake-up per call), and by
// WaitForServingSynchronize(), which the main thread uses to wait for a thread
// that may be in the middle of a hand-over (a plain join would deadlock).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace kestova {

class TThread {
 public:
  explicit TThread(std::string name);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Launches Execute(). Calling it twice does nothing.
  void Start();
  // Asks Execute() to end; it does not wait.
  void Terminate() { terminated_.store(true); }
  // Blocks until Execute() has returned (returns at once if never started).
  void WaitFor();
  bool Started() const { return started_.load(); }
  bool Finished() const { return finished_.load(); }
  const std::string& Name() const { return name_; }

 protected:
  virtual void Execute() = 0;
  bool Terminated() const { return terminated_.load(); }
  // Runs fn on the main thread and waits until it has run there.
  void Synchronize(const std::function<void()>& fn);

 private:
  friend bool WaitForServingSynchronize(TThread& thread, std::chrono::milliseconds recheck);
  void Run();

  std::string name_;
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
};

// Marks the calling thread as the main thread (call once, early in main()).
void SetMainThread();
bool IsMainThread();

// Runs every synchronous call that is waiting for the main thread. Main thread only.
// Returns the number of calls run.
int CheckSynchronize();

// Main thread: waits until `thread` has ended, serving its synchronous calls and the
// Qt events posted to the main thread meanwhile; re-checks at least every `recheck`.
// Then joins it. Returns true once joined.
bool WaitForServingSynchronize(TThread& thread,
                               std::chrono::milliseconds recheck = std::chrono::milliseconds(1000));

// Sleep of the platform (fine grained on Linux; 1 ms timer resolution on Windows).
void SleepMs(int ms);

}  // namespace kestova
