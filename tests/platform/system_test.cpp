#include "platform/system.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestova {
namespace {

TEST(SystemTest, ExecutableDirEndsWithSeparatorAndHoldsTheBinary) {
  const std::string dir = ExecutableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(ExecutablePath().rfind(dir, 0), 0u);
}

TEST(SystemTest, TempDirEndsWithSeparator) {
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
}

TEST(SystemTest, AddressesAreDottedIPv4WithoutLoopback) {
  for (const std::string& a : LocalIPv4Addresses()) {
    EXPECT_NE(a.rfind("127.", 0), 0u) << a;
    EXPECT_EQ(std::count(a.begin(), a.end(), '.'), 3) << a;
  }
}

}  // namespace
}  // namespace kestova
