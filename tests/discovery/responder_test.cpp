// The discovery responder on a real two-host LAN (two_hosts.sh): the responder on
// the teacher host, director consoles on the console host, probes sent to the group.
#include "discovery/responder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QRegularExpression>

#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "tests/discovery/lan.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

using testing::BindUdp;
using testing::Console;
using testing::Datagram;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::NetworkScope;
using ::testing::Pair;
using testing::Reuse;
using testing::WaitUntil;

using Line = std::pair<std::string, bool>;  // status text, severe

const Line kReceived{"已收到导播台直播查询命令", false};
const Line kReplied{"已回复导播台命令", false};

class RecordingHost final : public DiscoveryHost {
 public:
  void ShowStatus(const QString& text, bool severe) override {
    lines.emplace_back(text.toStdString(), severe);
  }
  void ShowMessageBox(const QString& text) override {
    boxes.push_back(text.toStdString());
    if (on_box) on_box();
  }

  std::vector<Line> lines;
  std::vector<std::string> boxes;
  std::function<void()> on_box;  // runs while the "box" is open
};

// The reply text as the program composes it from the settings and the host's addresses.
std::string ReplyText(const std::string& replay1, const std::string& station,
                      const std::string& replay2) {
  std::string list;
  for (const std::string& a : LocalIPv4Addresses()) {
    if (!list.empty()) list += ",";
    list += "[" + a + "]";
  }
  return replay1 + list + "/" + station + replay2;
}

QByteArray Bytes(const std::string& s) {
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

class ResponderTest : public ::testing::Test {
 protected:
  const std::string kAsk = "Kestova?Live";
  const std::string kReply = ReplyText("KLIVE:", "4711", ":END");

  void SetUp() override {
    if (!testing::OnTwoHostLan()) GTEST_SKIP() << "runs only on the test LAN of two_hosts.sh";
    console_a_ = std::make_unique<Console>(testing::ConsoleAddresses().at(0));
    console_b_ = std::make_unique<Console>(testing::ConsoleAddresses().at(1));
  }

  void Start(const std::string& ask) {
    ask_ = ask;
    responder_ = std::make_unique<DiscoveryResponder>(host_, Bytes(ask), Bytes(kReply));
    ASSERT_TRUE(responder_->SetUp());
    ASSERT_TRUE(responder_->Listening());
    EXPECT_THAT(host_.lines, IsEmpty());
  }

  // Console b probes with the right text and waits for its answer: the responder takes
  // datagrams in order, so every probe sent before has been handled by then.
  void Settle() {
    const size_t before = console_b_->Received().size();
    console_b_->Probe(ask_);
    ASSERT_TRUE(WaitUntil([&] { return console_b_->Received().size() > before; }))
        << "the responder did not answer";
    ASSERT_GE(host_.lines.size(), 2u);
    EXPECT_THAT(std::vector<Line>(host_.lines.end() - 2, host_.lines.end()),
                ElementsAre(kReceived, kReplied));
    host_.lines.resize(host_.lines.size() - 2);
  }

  RecordingHost host_;
  std::string ask_;
  std::unique_ptr<DiscoveryResponder> responder_;
  std::unique_ptr<Console> console_a_;
  std::unique_ptr<Console> console_b_;
};

MATCHER_P2(ReplyFrom, text, address, "") {
  const Datagram& d = arg;
  return d.bytes == text && d.from == address && d.from_port == kDiscoveryPort;
}

TEST_F(ResponderTest, ProbeGetsOneReplyWithBothAddressesAndTheStationId) {
  EXPECT_EQ(kReply, "KLIVE:[" + testing::TeacherAddresses().at(0) + "],[" +
                        testing::TeacherAddresses().at(1) + "]/4711:END");
  Start(kAsk);
  console_a_->Probe(kAsk);
  ASSERT_TRUE(WaitUntil([&] { return !console_a_->Received().empty(); }));
  EXPECT_THAT(host_.lines, ElementsAre(kReceived, kReplied));
  host_.lines.clear();
  Settle();
  EXPECT_THAT(console_a_->Received(),
              ElementsAre(ReplyFrom(kReply, testing::TeacherAddresses().at(0))));
  EXPECT_THAT(host_.boxes, IsEmpty());
}

TEST_F(ResponderTest, OnlyTheExactBytesAreAnswered) {
  Start(kAsk);
  const std::string kOver(4097, 'K');
  for (const std::string& probe :
       {std::string("kestova?live"), std::string("KESTOVA?LIVE"), kAsk + "\n", kAsk + "\r\n",
        kAsk + std::string(1, '\0'), kAsk + " ", kAsk.substr(0, kAsk.size() - 1), std::string(),
        std::string(1, '\0'), kAsk + kOver}) {
    console_a_->Probe(probe);
  }
  Settle();
  EXPECT_THAT(console_a_->Received(), IsEmpty());
  EXPECT_THAT(host_.lines, IsEmpty());
}

// Neither an empty datagram nor one cut by the receive size is a probe, so an unset probe
// text answers nothing at all.
TEST_F(ResponderTest, WithoutAProbeTextNothingIsAnswered) {
  Start("");
  const std::vector<std::string> probes = {std::string(),
                                           std::string(1, '\0'),
                                           std::string("\n"),
                                           std::string(" "),
                                           kAsk,
                                           std::string(4096, 'x'),
                                           std::string(4097, 'q'),
                                           std::string(5000, 'q'),
                                           std::string(60000, 'q')};
  const uint64_t read_before = testing::UdpDatagramsRead();
  for (const std::string& probe : probes) console_a_->Probe(probe);
  ASSERT_TRUE(WaitUntil([&] {
    return testing::UdpDatagramsRead() >= read_before + probes.size() &&
           testing::DiscoveryPortDrained();
  })) << "the responder did not read every datagram";
  EXPECT_THAT(console_a_->Received(), IsEmpty());
  EXPECT_THAT(host_.lines, IsEmpty());
}

// A datagram is taken whole up to 4096 bytes; a longer one is never a probe, not even of
// the text it begins with.
TEST_F(ResponderTest, DatagramLongerThan4096BytesIsNeverAProbe) {
  const std::string kFull(4096, 'q');
  Start(kFull);
  console_a_->Probe(kFull + "q");
  console_a_->Probe(kFull);
  Settle();
  EXPECT_EQ(console_a_->Received().size(), 1u);
  EXPECT_THAT(host_.lines, ElementsAre(kReceived, kReplied));
}

TEST_F(ResponderTest, TwoConsolesAreEachAnsweredAtTheirOwnAddressAndPort) {
  Start(kAsk);
  ASSERT_NE(console_a_->Address(), console_b_->Address());
  console_a_->Probe(kAsk);
  console_b_->Probe(kAsk);
  console_a_->Probe(kAsk);
  ASSERT_TRUE(WaitUntil(
      [&] { return console_a_->Received().size() == 2 && console_b_->Received().size() == 1; }));
  Settle();
  EXPECT_EQ(console_a_->Received().size(), 2u);
  EXPECT_EQ(console_b_->Received().size(), 2u);
  for (Console* c : {console_a_.get(), console_b_.get()}) {
    for (const Datagram& d : c->Received()) EXPECT_EQ(d.bytes, kReply);
  }
  EXPECT_EQ(host_.lines.size(), 6u);
}

TEST_F(ResponderTest, NoOtherSocketCanTakeThePortWhileListening) {
  Start(kAsk);
  const std::string any = "0.0.0.0";
  const std::string own = testing::TeacherAddresses().at(0);
  for (const auto& [address, reuse] :
       std::vector<std::pair<std::string, Reuse>>{{any, Reuse::kNone},
                                                  {any, Reuse::kAddress},
                                                  {any, Reuse::kPort},
                                                  {own, Reuse::kAddress},
                                                  {kDiscoveryGroup, Reuse::kAddress}}) {
    SCOPED_TRACE(address + " reuse " + std::to_string(static_cast<int>(reuse)));
    const testing::BindResult second = BindUdp(address, kDiscoveryPort, reuse);
    EXPECT_FALSE(second.fd);
    EXPECT_EQ(second.error, EADDRINUSE);
  }
  console_a_->Probe(kAsk);
  Settle();
  EXPECT_EQ(console_a_->Received().size(), 1u);
}

TEST_F(ResponderTest, PortTakenByAnotherSocketFailsTheBind) {
  for (const auto& [address, reuse] : std::vector<std::pair<std::string, Reuse>>{
           {"0.0.0.0", Reuse::kNone},
           {"0.0.0.0", Reuse::kAddress},
           {testing::TeacherAddresses().at(0), Reuse::kNone}}) {
    SCOPED_TRACE(address);
    const testing::BindResult other = BindUdp(address, kDiscoveryPort, reuse);
    ASSERT_TRUE(other.fd);
    host_.lines.clear();
    DiscoveryResponder responder(host_, Bytes(kAsk), Bytes(kReply));
    EXPECT_FALSE(responder.SetUp());
    EXPECT_FALSE(responder.Listening());
    EXPECT_THAT(host_.lines, ElementsAre(Line{"组播地址绑定失败，本软件将无法被导播台发现", true}));
    EXPECT_THAT(host_.boxes, IsEmpty());
    responder.Close();
  }
}

TEST_F(ResponderTest, SocketThatCannotBeMadeIsReported) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  DiscoveryResponder responder(host_, Bytes(kAsk), Bytes(kReply));
  bool set_up = true;
  {
    // Use up every descriptor below a low limit so that no socket can be made.
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<testing::Fd> fillers;
    for (testing::Fd fd(::dup(0)); fd; fd = testing::Fd(::dup(0))) fillers.push_back(std::move(fd));
    set_up = responder.SetUp();
    fillers.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  }
  EXPECT_FALSE(set_up);
  EXPECT_FALSE(responder.Listening());
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+  Socket创建失败$"))
                  .match(QString::fromStdString(host_.boxes[0]))
                  .hasMatch())
      << host_.boxes[0];
  EXPECT_THAT(host_.lines, ElementsAre(Line{"  Socket创建失败，本软件将无法被导播台发现", true}));
}

TEST_F(ResponderTest, NetworkWithoutMulticastFailsTheJoin) {
  DiscoveryResponder responder(host_, Bytes(kAsk), Bytes(kReply));
  bool set_up = true;
  {
    const NetworkScope empty = NetworkScope::EmptyNetwork();
    set_up = responder.SetUp();
  }
  EXPECT_FALSE(set_up);
  EXPECT_FALSE(responder.Listening());
  EXPECT_THAT(host_.lines, ElementsAre(Line{"无法进行UDP组播，本软件将无法被导播台发现", true}));
  EXPECT_THAT(host_.boxes, IsEmpty());
}

TEST_F(ResponderTest, CloseIsSafeInEveryStateAndFreesThePort) {
  DiscoveryResponder never(host_, Bytes(kAsk), Bytes(kReply));
  never.Close();
  never.Close();
  EXPECT_FALSE(never.Listening());

  Start(kAsk);
  responder_->Close();
  EXPECT_FALSE(responder_->Listening());
  responder_->Close();
  // The port is free again, and the probe goes to its new owner unanswered.
  testing::BindResult next = BindUdp("0.0.0.0", kDiscoveryPort);
  ASSERT_TRUE(next.fd) << std::strerror(next.error);
  next.fd = testing::Fd();
  EXPECT_TRUE(responder_->SetUp());
  console_a_->Probe(kAsk);
  Settle();
  EXPECT_EQ(console_a_->Received().size(), 1u);
  responder_.reset();
  EXPECT_TRUE(BindUdp("0.0.0.0", kDiscoveryPort).fd);
  EXPECT_THAT(host_.boxes, IsEmpty());
}

// A reply that fails is a severe line from inside the socket's handler, never a box, and
// failures between good probes do not stop the answers.
TEST_F(ResponderTest, RepliesThatCannotBeSentAreSevereLinesAndTheOthersAreAnswered) {
  Start(kAsk);
  for (int i = 0; i < 3; ++i) testing::ProbeFromPortZero(kAsk);
  console_a_->Probe(kAsk);
  testing::ProbeFromPortZero(kAsk);
  Settle();
  EXPECT_THAT(host_.boxes, IsEmpty());
  ASSERT_EQ(host_.lines.size(), 10u);
  for (const size_t failed : {1u, 3u, 5u, 9u}) {
    SCOPED_TRACE(failed);
    EXPECT_EQ(host_.lines[failed - 1], kReceived);
    EXPECT_TRUE(host_.lines[failed].second) << "severe";
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^与导播台通信失败，错误码：\\d+（.+）$"))
                    .match(QString::fromStdString(host_.lines[failed].first))
                    .hasMatch())
        << host_.lines[failed].first;
  }
  EXPECT_EQ(host_.lines[6], kReceived);
  EXPECT_EQ(host_.lines[7], kReplied);
  EXPECT_THAT(console_a_->Received(),
              ElementsAre(ReplyFrom(kReply, testing::TeacherAddresses().at(0))));
}

// Senders outside the allow list get no answer; the default list takes the private ranges.
TEST_F(ResponderTest, OnlyAllowedSendersAreAnswered) {
  Console outside(testing::ConsolePublicAddress());
  Console inside(testing::ConsolePrivateAddress());
  Start(kAsk);
  outside.Probe("noise");  // not a probe: not even a line
  outside.Probe(kAsk);
  inside.Probe(kAsk);
  outside.Probe(kAsk);
  Settle();
  EXPECT_THAT(outside.Received(), IsEmpty());
  EXPECT_THAT(inside.Received(), ElementsAre(ReplyFrom(kReply, testing::TeacherAddresses().at(0))));
  const Line refused{"已忽略来自 203.0.113.5 的导播台查询：该地址不在 [Console] Allow 允许的范围内",
                     false};
  EXPECT_THAT(host_.lines, ElementsAre(refused, kReceived, kReplied)) << "once a minute";
  host_.lines.clear();

  responder_->SetAllowList(AllowList::Parse("203.0.113.0/24, 10.77.0.3"));
  outside.Probe(kAsk);
  inside.Probe(kAsk);
  Settle();
  EXPECT_EQ(outside.Received().size(), 1u);
  EXPECT_EQ(inside.Received().size(), 1u);
}

// The teacher host's network as a test left it; a test that changes it puts it back.
class LanRestorer {
 public:
  ~LanRestorer() {
    testing::Ip("link set lan0 up");
    testing::Ip("addr add 10.78.0.1/24 dev lan0 2>/dev/null");
    testing::Ip("route add 224.0.0.0/4 dev lan0 2>/dev/null");
    for (const std::string& a :
         {testing::ConsolePrivateAddress(), testing::ConsolePublicAddress()}) {
      testing::Ip("route add " + a + "/32 dev lan0 2>/dev/null");
    }
  }
};

// Started before the network is up (no route, so no group to join), the responder answers
// once the network comes, and its owner hears of the new addresses first.
TEST_F(ResponderTest, NetworkThatComesLaterIsJoined) {
  LanRestorer restore;
  ASSERT_TRUE(testing::Ip("link set lan0 down"));
  DiscoveryResponder late(host_, Bytes(kAsk), Bytes("early"));
  EXPECT_FALSE(late.SetUp());
  EXPECT_THAT(host_.lines, ElementsAre(Line{"无法进行UDP组播，本软件将无法被导播台发现", true}));
  host_.lines.clear();
  std::vector<std::vector<std::string>> seen;
  late.FollowNetwork(LocalIPv4Addresses, [&](const std::vector<std::string>& now) {
    seen.push_back(now);
    late.SetReply(Bytes(ReplyText("KLIVE:", "4711", ":END")));
  });

  ASSERT_TRUE(testing::Ip("link set lan0 up"));
  ASSERT_TRUE(testing::Ip("route add 224.0.0.0/4 dev lan0"));
  const auto up = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil(
      [&] {
        console_a_->Probe(kAsk);
        WaitUntil([] { return false; }, std::chrono::milliseconds(200));
        return !console_a_->Received().empty();
      },
      std::chrono::seconds(10)))
      << "no answer after the network came";
  const auto waited = std::chrono::steady_clock::now() - up;
  std::cout << "answered " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
            << " ms after the network came\n";
  EXPECT_TRUE(late.Listening());
  EXPECT_EQ(console_a_->Received().front().bytes, kReply);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), testing::TeacherAddresses());
  EXPECT_THAT(host_.boxes, IsEmpty());
}

// An address that goes while running: the owner hears of it, the reply names what remains,
// and probes go on being answered.
TEST_F(ResponderTest, AddressThatGoesIsFollowed) {
  LanRestorer restore;
  Start(kAsk);
  std::vector<std::vector<std::string>> seen;
  responder_->FollowNetwork(LocalIPv4Addresses, [&](const std::vector<std::string>& now) {
    seen.push_back(now);
    responder_->SetReply(Bytes(ReplyText("KLIVE:", "4711", ":END")));
  });
  ASSERT_TRUE(testing::Ip("addr del 10.78.0.1/24 dev lan0"));
  ASSERT_TRUE(WaitUntil([&] { return !seen.empty(); }, std::chrono::seconds(10)));
  EXPECT_THAT(seen, ElementsAre(std::vector<std::string>{"10.77.0.1"}));
  console_a_->Probe(kAsk);
  Settle();
  EXPECT_THAT(console_a_->Received(), ElementsAre(ReplyFrom("KLIVE:[10.77.0.1]/4711:END",
                                                            testing::TeacherAddresses().at(0))));

  ASSERT_TRUE(testing::Ip("addr add 10.78.0.1/24 dev lan0"));
  ASSERT_TRUE(WaitUntil([&] { return seen.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(seen.back(), testing::TeacherAddresses());
  console_a_->Probe(kAsk);
  Settle();
  ASSERT_EQ(console_a_->Received().size(), 2u);
  EXPECT_EQ(console_a_->Received().back().bytes, kReply);
  EXPECT_THAT(host_.boxes, IsEmpty());
  EXPECT_THAT(host_.lines, ElementsAre(kReceived, kReplied, kReceived, kReplied))
      << "the socket made again without a failure";
}

}  // namespace
}  // namespace kestova
