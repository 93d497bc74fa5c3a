// The single-instance lock on Windows is a named mutex, owned by a thread: a copy that holds
// it refuses the next start; a copy that died holding it (the mutex is abandoned) does not.
#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/system.h"

namespace kestova {
namespace {

InstanceCheck AcquireOnOtherThread(const std::string& name) {
  InstanceCheck check;
  std::thread([&] { check = AcquireSingleInstance(name); }).join();
  return check;
}

// Takes the lock on a thread of its own and keeps that thread alive until Release().
class Holder {
 public:
  explicit Holder(const std::string& name) {
    thread_ = std::thread([this, name] {
      InstanceCheck check = AcquireSingleInstance(name);
      std::unique_lock lock(mutex_);
      acquired_ = check.lock != nullptr;
      ready_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
  }
  ~Holder() { Release(); }
  bool Acquired() const { return acquired_; }
  // The holding thread ends without giving the mutex back, as a copy that crashed.
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool released_ = false;
  bool acquired_ = false;
  std::thread thread_;
};

TEST(InstanceLockTest, HeldRefusesAndAbandonedIsTakenOver) {
  struct Case {
    const char* name;
    bool holder_alive;
    bool refused;
  } cases[] = {
      {"kestova-test-held", true, true},
      {"kestova-test-abandoned", false, false},
  };
  for (const Case& c : cases) {
    Holder holder(c.name);
    ASSERT_TRUE(holder.Acquired()) << c.name;
    if (!c.holder_alive) holder.Release();
    const InstanceCheck second = AcquireOnOtherThread(c.name);
    EXPECT_EQ(second.another_copy_running, c.refused) << c.name;
    EXPECT_EQ(second.lock == nullptr, c.refused) << c.name;
  }
}

TEST(InstanceLockTest, NamesAreSeparateLocks) {
  Holder holder("kestova-test-one");
  ASSERT_TRUE(holder.Acquired());
  const InstanceCheck other = AcquireOnOtherThread("kestova-test-other");
  EXPECT_FALSE(other.another_copy_running);
  EXPECT_NE(other.lock, nullptr);
}

}  // namespace
}  // namespace kestova
