// The console server's allow list on the two-host LAN of tests/discovery/two_hosts.sh: the
// link listens on the teacher host, consoles connect from the console host's private and
// public addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "app/live_session.h"
#include "console/command_protocol.h"
#include "tests/app/fake_capture.h"
#include "tests/console/test_console.h"
#include "tests/discovery/lan.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

using testing::Bytes;
using testing::CodeOf;
using testing::MakeRecord;
using testing::TestConsole;
using testing::WaitUntil;

sockaddr_in Ipv4(const std::string& address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  return a;
}

// A console on the console host at `from`, connected to the teacher's first address.
std::unique_ptr<TestConsole> ConsoleAt(const std::string& from, uint16_t port) {
  int fd = -1;
  {
    const testing::NetworkScope console_host = testing::NetworkScope::ConsoleHost();
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  sockaddr_in own = Ipv4(from, 0);
  sockaddr_in teacher = Ipv4(testing::TeacherAddresses().at(0), port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&teacher), sizeof teacher) != 0) {
    ADD_FAILURE() << "cannot connect from " << from;
  }
  return std::make_unique<TestConsole>(TestConsole::Connected{fd});
}

class AllowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::OnTwoHostLan()) GTEST_SKIP() << "runs only on the test LAN of two_hosts.sh";
    session_ = std::make_unique<LiveSession>(
        std::make_unique<testing::FakeSourceFactory>(media_),
        [this](const std::string& s) { status_.push_back(s); }, 0);
    ASSERT_EQ(session_->SetUp(30, 1280, 720, 2097152), 0);
    session_->Start();
  }
  void TearDown() override { session_.reset(); }
  uint16_t Port() const { return session_->ListeningPort(); }

  std::shared_ptr<testing::FakeDevices> media_ = std::make_shared<testing::FakeDevices>();
  std::vector<std::string> status_;
  std::unique_ptr<LiveSession> session_;
};

const Bytes kStart = BuildCommand(kCmdStart, Bytes(4, 0));

TEST_F(AllowTest, PeerOutsideTheListIsClosedBeforeAnyByteAndAPrivateOneStreams) {
  const std::string outside = testing::ConsolePublicAddress();
  const std::string refused = std::string(kStatusRefused) + outside + kStatusRefusedWhy;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto intruder = ConsoleAt(outside, Port());
    intruder->Send(kStart);
    ASSERT_TRUE(intruder->WaitEof());
    EXPECT_TRUE(intruder->messages.empty());
    EXPECT_TRUE(intruder->pending.empty()) << "not a byte sent";
  }
  EXPECT_EQ(status_, std::vector<std::string>{refused}) << "logged once a minute";
  EXPECT_TRUE(media_->video_paused.load());

  auto console = ConsoleAt(testing::ConsolePrivateAddress(), Port());
  console->Send(kStart);
  ASSERT_TRUE(console->WaitMessages(1));
  EXPECT_EQ(CodeOf(console->messages[0]), kReplyStart);
  const Bytes key = MakeRecord(kKindKeyFrame, 3000, 1);
  testing::AddRecord(*media_->video, key);
  ASSERT_TRUE(console->WaitMessages(2));
  EXPECT_EQ(console->messages[1], key);
}

TEST_F(AllowTest, ListOfItsOwnLetsInWhatItNames) {
  session_->SetAllowList(AllowList::Parse(testing::ConsolePublicAddress() + "/32"));
  auto named = ConsoleAt(testing::ConsolePublicAddress(), Port());
  named->Send(kStart);
  ASSERT_TRUE(named->WaitMessages(1));
  EXPECT_EQ(CodeOf(named->messages[0]), kReplyStart);
  auto other = ConsoleAt(testing::ConsolePrivateAddress(), Port());
  other->Send(kStart);
  ASSERT_TRUE(other->WaitEof());
  EXPECT_TRUE(other->messages.empty());
  named->Pump();
  EXPECT_FALSE(named->eof) << "a refused peer displaces nobody";
}

}  // namespace
}  // namespace kestova
