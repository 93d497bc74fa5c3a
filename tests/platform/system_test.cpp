#include "platform/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/support/test_files.h"
#include "tests/support/thread_name.h"

#ifndef KESTOVA_EXPECTED_VERSION
#error "the build gives the tests the version it compiled in"
#endif

namespace kestova {
namespace {

using testing::Separator;

TEST(SystemTest, ExecutableDirEndsWithSeparatorAndHoldsTheBinary) {
  const std::string dir = ExecutableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.substr(dir.size() - 1), Separator());
  EXPECT_EQ(ExecutablePath().rfind(dir, 0), 0u);
  EXPECT_TRUE(testing::FileExists(ExecutablePath())) << ExecutablePath();
}

TEST(SystemTest, TempDirEndsWithSeparator) {
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.substr(dir.size() - 1), Separator());
}

TEST(SystemTest, AddressesAreDottedIPv4WithoutLoopback) {
  for (const std::string& a : LocalIPv4Addresses()) {
    EXPECT_NE(a.rfind("127.", 0), 0u) << a;
    EXPECT_EQ(std::count(a.begin(), a.end(), '.'), 3) << a;
  }
}

// Inside the test host the interfaces are known: KESTOVA_EXPECT_ADDRESSES lists the
// addresses of the ones that are up, in the system's order (loopback is up but left out).
TEST(SystemTest, AddressesAreThoseOfTheInterfacesThatAreUp) {
  const char* expected = std::getenv("KESTOVA_EXPECT_ADDRESSES");
  if (expected == nullptr) GTEST_SKIP() << "the test host sets KESTOVA_EXPECT_ADDRESSES";
  std::vector<std::string> want;
  std::istringstream in(expected);
  for (std::string a; in >> a;) want.push_back(a);
  EXPECT_EQ(LocalIPv4Addresses(), want);
}

TEST(SystemTest, OwnVersionIsTheOneTheBuildGaveIt) {
  EXPECT_EQ(OwnVersion(), KESTOVA_EXPECTED_VERSION);
}

TEST(SystemTest, ThreadNamesAreSeenByTheSystem) {
  const std::string names[] = {
      "kestova-capture",
      "\xe7\x9b\xb4\xe6\x92\xad-\xe9\x9f\xb3",  // 直播-音
  };
  for (const std::string& name : names) {
    std::string seen;
    std::thread([&] {
      SetCurrentThreadName(name);
      seen = testing::CurrentThreadName();
    }).join();
    EXPECT_EQ(seen, name);
  }
}

}  // namespace
}  // namespace kestova
