#include "platform/thread.h"

#include "platform/system.h"

namespace kestova {
namespace {

std::atomic<std::thread::id> g_main_thread{};

}  // namespace

void SetMainThread() {
  g_main_thread.store(std::this_thread::get_id());
}
bool IsMainThread() {
  return g_main_thread.load() == std::this_thread::get_id();
}

WorkerThread::WorkerThread(std::string name, ThreadPriority priority)
    : name_(std::move(name)), priority_(priority) {}

WorkerThread::~WorkerThread() {
  // No safety net: the derived object's members are already destroyed, so a thread still
  // running here would use freed memory. This join only collects a thread whose Execute
  // has returned but that its owner did not join.
  if (thread_.joinable()) thread_.join();
}

void WorkerThread::Start() {
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true)) return;
  thread_ = std::thread([this] {
    SetCurrentThreadName(name_);
    if (priority_ == ThreadPriority::kRaised) RaiseCurrentThreadPriority();
    Execute();
  });
}

void WorkerThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace kestova
