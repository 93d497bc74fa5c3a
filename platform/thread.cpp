#include "platform/thread.h"

#include "platform/system.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace kestova {
namespace {

std::atomic<std::thread::id> g_main_thread{};

// One call waiting for the main thread. It lives on the stack of the thread that
// handed it over; that thread waits until `done` is set, so the pointer in the
// queue stays valid until the main thread has run it.
struct PendingCall {
  const std::function<void()>* fn = nullptr;
  bool done = false;
};

// Guards the queue of pending calls and the done flags. Held only around the queue
// operations, never while a call runs.
std::mutex g_sync_mutex;
std::condition_variable g_sync_cv;  // signalled when a call is queued, done, or a thread ends
std::deque<PendingCall*> g_pending;

}  // namespace

void SetMainThread() {
  g_main_thread.store(std::this_thread::get_id());
}
bool IsMainThread() {
  return g_main_thread.load() == std::this_thread::get_id();
}

int CheckSynchronize() {
  int ran = 0;
  for (;;) {
    PendingCall* call = nullptr;
    {
      std::lock_guard lock(g_sync_mutex);
      if (g_pending.empty()) break;
      call = g_pending.front();
      g_pending.pop_front();
    }
    (*call->fn)();
    ++ran;
    {
      std::lock_guard lock(g_sync_mutex);
      call->done = true;
    }
    g_sync_cv.notify_all();
  }
  return ran;
}

TThread::TThread(std::string name) : name_(std::move(name)) {}

TThread::~TThread() {
  // A derived destructor should have stopped the thread already; this is the safety net.
  if (thread_.joinable()) {
    Terminate();
    if (IsMainThread()) {
      WaitForServingSynchronize(*this);
    } else {
      thread_.join();
    }
  }
}

void TThread::Start() {
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true)) return;
  thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
  SetCurrentThreadName(name_);
  Execute();
  {
    std::lock_guard lock(g_sync_mutex);
    finished_.store(true);
  }
  g_sync_cv.notify_all();
}

void TThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TThread::Synchronize(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  PendingCall call{&fn, false};
  {
    std::lock_guard lock(g_sync_mutex);
    g_pending.push_back(&call);
  }
  g_sync_cv.notify_all();
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(
        app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
  }
  std::unique_lock lock(g_sync_mutex);
  g_sync_cv.wait(lock, [&] { return call.done; });
}

bool WaitForServingSynchronize(TThread& thread, std::chrono::milliseconds recheck) {
  if (!thread.thread_.joinable()) return true;
  for (;;) {
    {
      std::unique_lock lock(g_sync_mutex);
      g_sync_cv.wait_for(lock, recheck,
                         [&] { return thread.finished_.load() || !g_pending.empty(); });
    }
    CheckSynchronize();
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
    if (thread.finished_.load()) break;
  }
  thread.thread_.join();
  return true;
}

}  // namespace kestova
