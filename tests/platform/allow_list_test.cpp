// The console's allow list: which peers an entry list lets in, what is malformed, and the
// once-a-minute limit of the refusal lines.
#include "platform/allow_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestova {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Case {
  const char* list;
  const char* peer;
  bool allowed;
};

TEST(AllowListTest, PeersAgainstLists) {
  const Case cases[] = {
      // The default: private, link-local and loopback, IPv4 and IPv6.
      {"", "10.0.0.5", true},
      {"", "10.255.255.255", true},
      {"", "11.0.0.1", false},
      {"", "172.16.0.1", true},
      {"", "172.31.255.254", true},
      {"", "172.32.0.1", false},
      {"", "172.15.255.255", false},
      {"", "192.168.1.20", true},
      {"", "192.169.0.1", false},
      {"", "169.254.3.4", true},
      {"", "127.0.0.1", true},
      {"", "203.0.113.5", false},
      {"", "8.8.8.8", false},
      {"", "::1", true},
      {"", "::2", false},
      {"", "fd12:3456::1", true},
      {"", "fc00::1", true},
      {"", "fe80::1%lan0", true},
      {"", "febf:ffff::1", true},
      {"", "fec0::1", false},
      {"", "2001:db8::1", false},
      {"", "::ffff:10.0.0.5", true},
      {"", "::ffff:203.0.113.5", false},
      // Single addresses, shorthand and masked ranges, separators.
      {"203.0.113.5", "203.0.113.5", true},
      {"203.0.113.5", "203.0.113.6", false},
      {"203.0.113.5", "10.0.0.5", false},
      {"203.0.113.0/24", "203.0.113.200", true},
      {"203.0.113.77/24", "203.0.113.1", true},
      {"10/8", "10.9.8.7", true},
      {"172.16/12", "172.20.0.1", true},
      {"172.16/12", "172.40.0.1", false},
      {"0.0.0.0/0", "198.51.100.1", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"::/0", "2001:db8::1", true},
      {"::/0", "198.51.100.1", false},
      {"192.168.1.20,  10.1.0.0/16\t2001:db8::/32", "10.1.200.3", true},
      {"192.168.1.20,  10.1.0.0/16\t2001:db8::/32", "2001:db8:ffff::9", true},
      {"192.168.1.20,  10.1.0.0/16\t2001:db8::/32", "2001:db9::1", false},
      {"192.168.1.20,10.1.0.0/16", "192.168.1.21", false},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1", true},
      {"::ffff:10.0.0.0/104", "10.2.3.4", true},
      {"1::2:3:4:5:6:7", "1:0:2:3:4:5:6:7", true},
      {"::ffff:192.0.2.1", "192.0.2.1", true},
      // Not addresses: refused, whatever the list.
      {"0.0.0.0/0", "", false},
      {"0.0.0.0/0", "10.0.0", false},
      {"0.0.0.0/0", "10.0.0.256", false},
      {"::/0", "1:2:3:4:5:6:7:8:9", false},
      {"::/0", "1::2::3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("list \"") + c.list + "\", peer " + c.peer);
    EXPECT_EQ(AllowList::Parse(c.list).Allows(std::string(c.peer)), c.allowed);
  }
}

TEST(AllowListTest, MalformedEntriesAreNamedOnceAndTheRestApplies) {
  std::vector<std::string> malformed;
  const AllowList list = AllowList::Parse(
      "10.0.0.0/33, 203.0.113.5 ,256.1.1.1 host.example, 1.2.3.4/x, ::1/129, fe80::1%lan0, "
      "1.2.3, 1:2:3:4:5:6:7:8:9, /8, 10.0.0.0/, 2001:db8::/32",
      &malformed);
  EXPECT_THAT(malformed,
              ElementsAre("10.0.0.0/33", "256.1.1.1", "host.example", "1.2.3.4/x", "::1/129",
                          "fe80::1%lan0", "1.2.3", "1:2:3:4:5:6:7:8:9", "/8", "10.0.0.0/"));
  EXPECT_TRUE(list.Allows("203.0.113.5"));
  EXPECT_TRUE(list.Allows("2001:db8::7"));
  EXPECT_FALSE(list.Allows("10.0.0.1")) << "a list of its own replaces the default";
  EXPECT_FALSE(list.Allows("127.0.0.1"));
}

TEST(AllowListTest, ListWithNoUsableEntryIsTheDefault) {
  for (const char* text : {"", " , ,\t", "everyone", "*"}) {
    SCOPED_TRACE(text);
    std::vector<std::string> malformed;
    const AllowList list = AllowList::Parse(text, &malformed);
    EXPECT_TRUE(list.Allows("192.168.0.9"));
    EXPECT_TRUE(list.Allows("::1"));
    EXPECT_FALSE(list.Allows("203.0.113.5"));
  }
  std::vector<std::string> malformed;
  AllowList::Parse(" , ,\t", &malformed);
  EXPECT_THAT(malformed, IsEmpty());
}

TEST(ReportLimiterTest, EachAddressAtMostOnceAMinute) {
  ReportLimiter limiter;
  const auto t0 = ReportLimiter::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_TRUE(limiter.Due("203.0.113.5", t0));
  EXPECT_FALSE(limiter.Due("203.0.113.5", t0 + std::chrono::seconds(1)));
  EXPECT_TRUE(limiter.Due("203.0.113.6", t0 + std::chrono::seconds(2)));
  EXPECT_FALSE(limiter.Due("203.0.113.5", t0 + std::chrono::seconds(59)));
  EXPECT_TRUE(limiter.Due("203.0.113.5", t0 + std::chrono::seconds(60)));
  EXPECT_FALSE(limiter.Due("203.0.113.6", t0 + std::chrono::seconds(61)));
  EXPECT_TRUE(limiter.Due("203.0.113.6", t0 + std::chrono::seconds(62)));
}

}  // namespace
}  // namespace kestova
