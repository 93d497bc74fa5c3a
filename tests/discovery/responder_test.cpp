// The discovery responder on a real two-host LAN (two_hosts.sh): the responder on
// the teacher host, director consoles on the console host, probes sent to the group.
#include "discovery/responder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QRegularExpression>

#include <cstring>
#include <functional>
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
  void showStatus(const QString& text, bool severe) override {
    lines.emplace_back(text.toStdString(), severe);
  }
  void messageBox(const QString& text) override {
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
  const std::vector<std::string> probes = {
      std::string(),          std::string(1, '\0'),   std::string("\n"),
      std::string(" "),       kAsk,                   std::string(4096, 'x'),
      std::string(4097, 'q'), std::string(5000, 'q'), std::string(60000, 'q')};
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
  ASSERT_NE(console_a_->address(), console_b_->address());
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

TEST_F(ResponderTest, ReplyThatCannotBeSentShowsTheErrorAndTheNextProbeIsAnswered) {
  Start(kAsk);
  testing::ProbeFromPortZero(kAsk);
  Settle();
  ASSERT_EQ(host_.boxes.size(), 2u);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+$"))
                  .match(QString::fromStdString(host_.boxes[0]))
                  .hasMatch())
      << host_.boxes[0];
  EXPECT_EQ(host_.boxes[1], "与导播台通信失败");
  EXPECT_THAT(host_.lines, ElementsAre(kReceived));
}

// Probes that arrive while a failure box is open are handled once it closes, and the
// responder keeps answering afterwards.
TEST_F(ResponderTest, ProbesArrivingUnderAFailureBoxAreHandledAfterIt) {
  Start(kAsk);
  host_.on_box = [&] {
    host_.on_box = nullptr;
    for (int i = 0; i < 3; ++i) testing::ProbeFromPortZero(kAsk);
    console_a_->Probe(kAsk);
    // Under a modal box the event loop runs: give the datagrams time to arrive there.
    WaitUntil([] { return false; }, std::chrono::milliseconds(100));
  };
  testing::ProbeFromPortZero(kAsk);
  ASSERT_TRUE(WaitUntil([&] { return !console_a_->Received().empty(); }));
  EXPECT_EQ(host_.boxes.size(), 8u);
  EXPECT_THAT(host_.lines,
              ElementsAre(kReceived, kReceived, kReceived, kReceived, kReceived, kReplied));
  host_.lines.clear();
  Settle();
  EXPECT_EQ(console_a_->Received().size(), 1u);
}

}  // namespace
}  // namespace kestova
