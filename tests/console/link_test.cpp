// The console link over real TCP on 127.0.0.1, fed by captures whose packets the test
// chooses.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/live_session.h"
#include "console/command_protocol.h"
#include "tests/app/fake_capture.h"
#include "tests/console/test_console.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

using testing::Bytes;
using testing::CodeOf;
using testing::FakeDevices;
using testing::FakeSourceFactory;
using testing::KindOf;
using testing::MakeRecord;
using testing::TestConsole;
using testing::WaitUntil;
using namespace std::chrono_literals;

// The session's own line for a start, with the console's address.
const std::string kStarted = "导播台 127.0.0.1 开始接收直播";
// The same, when a console from the same address displaces the one that streamed.
const std::string kRestarted = "导播台 127.0.0.1 重新开始接收直播";

Bytes StartCmd() {
  return BuildCommand(kCmdStart, Bytes(4, 0));  // a body, so it is handled in its own read
}
Bytes EchoCmd() {
  return BuildCommand(kCmdEcho, Bytes(4, 0));
}

class LinkTest : public ::testing::Test {
 protected:
  void StartLink(int send_buffer = 0, bool audio = true) {
    link_ = std::make_unique<LiveSession>(
        std::make_unique<FakeSourceFactory>(media_),
        [this](const std::string& s) { status_.push_back(s); }, 0);
    link_->SetStationID("1234567");
    if (send_buffer > 0) link_->SetSendBufferSize(send_buffer);
    ASSERT_EQ(link_->SetUp(30, 1280, 720, 2097152), 0);
    link_->SetOutputRate(25);
    link_->Start();
    link_->SetSoundEnabled(audio);
  }
  uint16_t Port() const { return link_->ListeningPort(); }

  void Push(const Bytes& r) {
    testing::AddRecord(KindOf(r) == kKindAudio ? *media_->audio : *media_->video, r);
  }
  bool WaitStatus(size_t n) {
    return WaitUntil([&] { return status_.size() >= n; });
  }
  // Connects, starts, and waits for the start reply.
  std::unique_ptr<TestConsole> StartedConsole(int rcvbuf = 0) {
    auto c = std::make_unique<TestConsole>(Port(), rcvbuf);
    c->Send(StartCmd());
    EXPECT_TRUE(c->WaitMessages(1));
    if (!c->messages.empty()) {
      EXPECT_EQ(CodeOf(c->messages[0]), kReplyStart);
    }
    return c;
  }

  void TearDown() override { link_.reset(); }

  std::shared_ptr<FakeDevices> media_ = std::make_shared<FakeDevices>();
  std::vector<std::string> status_;
  std::unique_ptr<LiveSession> link_;
};

TEST_F(LinkTest, StartAndEchoRepliesByteForByte) {
  StartLink();
  TestConsole c(Port());
  ASSERT_TRUE(WaitStatus(1));
  EXPECT_TRUE(media_->video_paused.load());
  c.Send(StartCmd());
  ASSERT_TRUE(c.WaitMessages(1));
  const Bytes& reply = c.messages[0];
  ASSERT_EQ(reply.size(), 134u);
  const Bytes head = {0x21, 0x43, 0x65, 0x87, 134,  0,    0,    0,    0x01, 0x08, 0x00,
                      0x10, 200,  0,    1,    0x00, 0x08, 0x00, 0x00, 1,    30,   0x00,
                      0x05, 0xD0, 0x02, 0,    0,    0,    0,    0,    0,    7,    0};
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 33), head);
  EXPECT_EQ(std::string(reply.begin() + 33, reply.begin() + 40), "1234567");
  EXPECT_EQ(Bytes(reply.begin() + 40, reply.end()), Bytes(94, 0));
  EXPECT_TRUE(WaitUntil([&] { return !media_->video_paused.load(); }));
  EXPECT_FALSE(media_->audio_paused.load());

  c.Send(EchoCmd());
  ASSERT_TRUE(c.WaitMessages(2));
  EXPECT_EQ(c.messages[1], (Bytes{0x21, 0x43, 0x65, 0x87, 12, 0, 0, 0, 0x09, 0x08, 0, 0x10}));
  ASSERT_TRUE(WaitStatus(3));
  EXPECT_EQ(status_, (std::vector<std::string>{kStatusConnected, kStarted, kStatusStreaming}));
}

TEST_F(LinkTest, SecondConsoleDisplacesTheFirstWithItsStart) {
  StartLink();
  auto first = StartedConsole();
  auto second = std::make_unique<TestConsole>(Port());
  ASSERT_TRUE(WaitStatus(4));
  // Connected only: the first still streams, the second gets nothing until it asks.
  const Bytes key = MakeRecord(kKindKeyFrame, 500, 1);
  Push(key);
  ASSERT_TRUE(first->WaitMessages(2));
  EXPECT_EQ(first->messages[1], key);
  second->Pump();
  EXPECT_TRUE(second->messages.empty());
  EXPECT_FALSE(first->eof);

  second->Send(StartCmd());
  EXPECT_TRUE(first->WaitEof());
  ASSERT_TRUE(second->WaitMessages(1));
  EXPECT_EQ(CodeOf(second->messages[0]), kReplyStart);
  EXPECT_EQ(status_, (std::vector<std::string>{kStatusConnected, kStarted, kStatusStreaming,
                                               kStatusConnected, kStatusDisconnected, kRestarted,
                                               kStatusStreaming}));
  const Bytes next_key = MakeRecord(kKindKeyFrame, 500, 2);
  Push(next_key);
  ASSERT_TRUE(second->WaitMessages(2));
  EXPECT_EQ(second->messages[1], next_key);
  EXPECT_FALSE(media_->video_paused.load());
}

// A peer that connects and says nothing neither ends the console's stream nor stays:
// it is closed after the start deadline, without a byte, while the console goes on.
TEST_F(LinkTest, SilentConnectionLeavesTheStreamAloneAndIsClosedAfterItsDeadline) {
  StartLink();
  auto console = StartedConsole();
  const auto silent_since = std::chrono::steady_clock::now();
  TestConsole silent(Port());
  bool paused_meanwhile = false;
  uint32_t seq = 0;
  Push(MakeRecord(kKindKeyFrame, 2000, seq++));
  // A picture every 100 ms until the silent peer is gone (bounded by the wait).
  const bool closed = WaitUntil(
      [&] {
        Push(MakeRecord(kKindVideo, 1000, seq++));
        paused_meanwhile = paused_meanwhile || media_->video_paused.load();
        silent.Pump();
        console->Pump();
        WaitUntil([] { return false; }, 100ms);
        return silent.eof;
      },
      30s);
  const auto silent_for = std::chrono::steady_clock::now() - silent_since;
  ASSERT_TRUE(closed) << "the silent connection stays open";
  EXPECT_GE(silent_for, kStartDeadline);
  EXPECT_TRUE(silent.messages.empty());
  EXPECT_TRUE(silent.pending.empty());
  EXPECT_FALSE(paused_meanwhile);
  ASSERT_TRUE(console->WaitMessages(1 + seq));
  EXPECT_FALSE(console->eof);
  for (uint32_t i = 0; i < seq; ++i) {
    EXPECT_EQ(le::Get32(console->messages[1 + i].data() + kMediaHeaderSize), i);
  }
  EXPECT_EQ(status_, (std::vector<std::string>{kStatusConnected, kStarted, kStatusStreaming,
                                               kStatusConnected, kStatusSilent}));

  // An echo is a command: such a connection stays, and is answered on its own.
  TestConsole asking(Port());
  asking.Send(EchoCmd());
  ASSERT_TRUE(asking.WaitMessages(1));
  EXPECT_EQ(CodeOf(asking.messages[0]), kReplyEcho);
  EXPECT_FALSE(WaitUntil(
      [&] {
        asking.Pump();
        return asking.eof;
      },
      kStartDeadline + 2s));
  console->Pump();
  EXPECT_FALSE(console->eof);
  EXPECT_EQ(console->messages.size(), 1 + seq) << "the echo reply went to the one who asked";
}

TEST_F(LinkTest, DisconnectPausesBothCaptures) {
  StartLink();
  auto c = StartedConsole();
  ASSERT_TRUE(WaitUntil([&] { return !media_->video_paused && !media_->audio_paused; }));
  c->Close();
  EXPECT_TRUE(WaitUntil([&] { return media_->video_paused && media_->audio_paused; }));
  ASSERT_TRUE(WaitStatus(3));
  EXPECT_EQ(status_.back(), kStatusDisconnected);

  // Sound switched off: the next start runs video only.
  link_->SetSoundEnabled(false);
  auto again = StartedConsole();
  EXPECT_TRUE(WaitUntil([&] { return !media_->video_paused.load(); }));
  EXPECT_TRUE(media_->audio_paused.load());
}

TEST_F(LinkTest, FirstMediaAfterStartIsAKeyFrame) {
  StartLink();
  auto c = StartedConsole();
  for (uint32_t i = 0; i < 4; ++i) {
    Push(MakeRecord(kKindAudio, 300, 100 + i));
    Push(MakeRecord(kKindVideo, 800, 200 + i));
  }
  ASSERT_TRUE(
      WaitUntil([&] { return media_->video->Count() == 0 && media_->audio->Count() == 0; }));
  Push(MakeRecord(kKindKeyFrame, 2000, 1));
  ASSERT_TRUE(c->WaitMessages(2));
  EXPECT_EQ(c->messages[1], MakeRecord(kKindKeyFrame, 2000, 1));
  Push(MakeRecord(kKindAudio, 300, 2));
  Push(MakeRecord(kKindVideo, 800, 3));
  ASSERT_TRUE(c->WaitMessages(4));
  std::vector<int> kinds;
  for (const Bytes& m : c->messages) kinds.push_back(KindOf(m));
  EXPECT_EQ(kinds[0], -1);
  EXPECT_EQ(kinds[1], kKindKeyFrame);
  EXPECT_EQ(c->framing_errors, 0u);
}

TEST_F(LinkTest, MediaQueuedBeforeAConsoleStreamsWaitsAndStartsAtAKeyFrame) {
  StartLink();
  // No console yet: nothing is taken from the queues.
  Push(MakeRecord(kKindVideo, 3000, 1));
  Push(MakeRecord(kKindVideo, 3000, 2));  // dropped by the key-frame wait
  WaitUntil([] { return false; }, 50ms);
  EXPECT_EQ(media_->video->Count(), 2u);
  auto c = StartedConsole();
  Push(MakeRecord(kKindVideo, 3000, 3));     // still before the first key frame
  Push(MakeRecord(kKindKeyFrame, 3000, 4));  // the fake's rate 0: the queue is cut first
  Push(MakeRecord(kKindVideo, 3000, 5));
  ASSERT_TRUE(c->WaitMessages(3));
  EXPECT_EQ(c->messages[1], MakeRecord(kKindKeyFrame, 3000, 4));
  EXPECT_EQ(c->messages[2], MakeRecord(kKindVideo, 3000, 5));
}

TEST_F(LinkTest, SmallSendBufferAndSlowReaderGetEveryRecordWhole) {
  StartLink(4096);
  auto c = StartedConsole(4096);
  std::vector<Bytes> video{MakeRecord(kKindKeyFrame, 1000, 0)};
  std::vector<Bytes> audio;
  Push(video[0]);
  ASSERT_TRUE(c->WaitMessages(2));  // the key-frame wait is over before audio is queued
  for (uint32_t i = 1; i <= 40; ++i) {
    video.push_back(MakeRecord(kKindVideo, 1000 + (i * 7919) % 20000, i));
    Push(video.back());
    for (uint32_t k = 0; k < 2; ++k) {
      audio.push_back(MakeRecord(kKindAudio, 200 + (i * 131 + k) % 600, 1000 + 2 * i + k));
      Push(audio.back());
    }
  }
  ASSERT_TRUE(c->WaitMessages(1 + video.size() + audio.size(), 30s, 3000));
  std::vector<Bytes> got_video;
  std::vector<Bytes> got_audio;
  for (size_t i = 1; i < c->messages.size(); ++i) {
    (KindOf(c->messages[i]) == kKindAudio ? got_audio : got_video).push_back(c->messages[i]);
  }
  EXPECT_EQ(c->framing_errors, 0u);
  EXPECT_TRUE(got_video == video);
  EXPECT_TRUE(got_audio == audio);
}

TEST_F(LinkTest, ReplyWaitsBehindAPartlySentRecord) {
  StartLink(4096);
  auto c = StartedConsole(4096);
  const Bytes big = MakeRecord(kKindKeyFrame, 300000, 1);
  const Bytes next = MakeRecord(kKindVideo, 1000, 2);
  Push(big);
  ASSERT_TRUE(WaitUntil([&] { return media_->video->Count() == 0; }));
  Push(next);
  c->Send(EchoCmd());
  WaitUntil([] { return false; }, 300ms);  // the echo is handled while the record waits
  ASSERT_TRUE(c->WaitMessages(4));
  EXPECT_EQ(c->messages[1], big);
  EXPECT_EQ(CodeOf(c->messages[2]), kReplyEcho);
  EXPECT_EQ(c->messages[3], next);
  EXPECT_EQ(c->framing_errors, 0u);
}

TEST_F(LinkTest, LengthBelowTwelveClosesTheConnection) {
  StartLink();
  TestConsole c(Port());
  Bytes bad = BuildCommand(kCmdEcho, Bytes(4, 0));
  le::Put32(bad.data() + 4, 4);
  c.Send(bad);
  EXPECT_TRUE(c.WaitEof());
  ASSERT_TRUE(WaitStatus(2));
  EXPECT_EQ(status_[1], std::string(kStatusBadCommand) + "-1");
  auto again = StartedConsole();  // the server goes on
  EXPECT_EQ(status_,
            (std::vector<std::string>{kStatusConnected, std::string(kStatusBadCommand) + "-1",
                                      kStatusConnected, kStarted, kStatusStreaming}))
      << "a connection that never streamed leaves without the console's end line";
}

TEST_F(LinkTest, ConsoleVanishingMidRecordDoesNotHurtTheNextOne) {
  StartLink(4096);
  auto first = StartedConsole(4096);
  Push(MakeRecord(kKindKeyFrame, 400000, 1));
  ASSERT_TRUE(WaitUntil([&] { return media_->video->Count() == 0; }));
  first->Abort();
  for (uint32_t i = 0; i < 20; ++i) Push(MakeRecord(kKindVideo, 5000, 10 + i));
  ASSERT_TRUE(WaitUntil(
      [&] { return std::count(status_.begin(), status_.end(), kStatusDisconnected) == 1; }));
  auto second = StartedConsole();
  const Bytes key = MakeRecord(kKindKeyFrame, 1000, 2);
  Push(key);
  ASSERT_TRUE(second->WaitMessages(2));
  EXPECT_EQ(second->messages[1], key);
  EXPECT_EQ(second->framing_errors, 0u);
}

// Consoles replace each other while large records stream: each new console's bytes start
// with its own start reply and hold only whole records. Each round's pictures are pushed
// once its start is answered: pushed earlier, they belong to the console that still
// streams (as a real capture's pictures would), and the next one's key frame could go
// there.
TEST_F(LinkTest, DisplacedConsoleLeavesNothingForTheNext) {
  StartLink(4096);
  uint32_t seq = 0;
  std::vector<std::unique_ptr<TestConsole>> consoles;
  for (int round = 0; round < 6; ++round) {
    auto c = std::make_unique<TestConsole>(Port(), 4096);
    c->Send(StartCmd());
    ASSERT_TRUE(c->WaitMessages(1, 10s, 20000));
    Push(MakeRecord(kKindKeyFrame, 60000, seq++));
    for (int i = 0; i < 10; ++i) Push(MakeRecord(kKindVideo, 30000, seq++));
    std::this_thread::sleep_for(100ms);  // a busy machine: the sender runs before the main thread
    ASSERT_TRUE(c->WaitMessages(2, 10s, 20000));
    consoles.push_back(std::move(c));  // stops reading: the next one displaces it mid-record
  }
  consoles.back()->WaitMessages(12, 10s);
  for (auto& c : consoles) {
    c->Pump();
    ASSERT_FALSE(c->messages.empty());
    EXPECT_EQ(c->messages[0].size(), 134u);
    EXPECT_EQ(CodeOf(c->messages[0]), kReplyStart);
    EXPECT_EQ(c->framing_errors, 0u);
    for (size_t i = 1; i < c->messages.size(); ++i) {
      const Bytes& m = c->messages[i];
      ASSERT_EQ(CodeOf(m), kMediaCode);
      const uint32_t s = le::Get32(m.data() + kMediaHeaderSize);
      EXPECT_EQ(m, MakeRecord(static_cast<uint8_t>(KindOf(m)), m.size() - kMediaHeaderSize, s));
    }
  }
}

TEST_F(LinkTest, SteeringCalls) {
  media_->audio_params = "fake 48000 Hz stereo";
  link_ = std::make_unique<LiveSession>(std::make_unique<FakeSourceFactory>(media_), nullptr, 0);
  int32_t capture = 5;
  int32_t output = 5;
  EXPECT_EQ(link_->GetRates(capture, output), -1);
  EXPECT_EQ(capture, 0);
  EXPECT_EQ(output, 0);
  link_->SetOutputRate(12);
  EXPECT_EQ(media_->interval.load(), 0);
  ASSERT_EQ(link_->SetUp(30, 1920, 1080, 3145728), 0);
  link_->SetOutputRate(12);
  EXPECT_EQ(link_->GetRates(capture, output), 0);
  EXPECT_EQ(capture, 30);
  EXPECT_EQ(output, 12);
  EXPECT_TRUE(link_->HasSoundDevice());
  EXPECT_EQ(link_->AudioParameterText(), "fake 48000 Hz stereo");
  link_->SetSoundEnabled(false);
  EXPECT_TRUE(media_->audio_paused.load());
  link_->SetSoundEnabled(true);
  EXPECT_TRUE(media_->audio_paused.load()) << "no console streams: nobody takes the sound";
  EXPECT_TRUE(link_->SoundEnabled());
  link_.reset();
  EXPECT_EQ(media_->stopped.load(), 2);
}

TEST_F(LinkTest, VideoFailureStopsTheSetUp) {
  media_->video_init_result = -4;
  link_ = std::make_unique<LiveSession>(std::make_unique<FakeSourceFactory>(media_), nullptr, 0);
  EXPECT_EQ(link_->SetUp(30, 1280, 720, 2097152), -2);
  EXPECT_EQ(media_->audio, nullptr) << "no sound capture is made";
}

TEST_F(LinkTest, CaptureSetUpNoticeReachesTheStatusLog) {
  media_->video_setup_notice = "capture rate guessed";
  StartLink();
  ASSERT_TRUE(WaitStatus(1));
  EXPECT_EQ(status_[0], "capture rate guessed");
}

TEST_F(LinkTest, MonitorChoiceIsNamedOnlyWhereItApplies) {
  const Monitor left{"DP-1", ScreenRect{0, 0, 1920, 1080}, true};
  const Monitor right{"HDMI-1", ScreenRect{1920, 0, 1280, 1024}, false};
  for (const bool applies : {true, false}) {
    SCOPED_TRACE(applies ? "x11" : "the portal");
    media_ = std::make_shared<testing::FakeDevices>();
    media_->monitor_choice_applies = applies;
    status_.clear();
    link_ = std::make_unique<LiveSession>(
        std::make_unique<FakeSourceFactory>(media_),
        [this](const std::string& s) { status_.push_back(s); }, 0);
    link_->SetMonitors({left, right}, "HDMI-1");
    ASSERT_EQ(link_->SetUp(30, 1280, 720, 2097152), 0);
    link_->MonitorsChanged({left});  // HDMI-1 went away
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const bool named = std::any_of(status_.begin(), status_.end(), [](const std::string& s) {
      return s.find("显示器") != std::string::npos;
    });
    EXPECT_EQ(named, applies) << ::testing::PrintToString(status_);
    EXPECT_EQ(media_->screen_rects.size(), applies ? 2u : 0u);
    link_.reset();
  }
}

TEST_F(LinkTest, NoSoundDevice) {
  media_->audio_init_result = -5;
  link_ = std::make_unique<LiveSession>(std::make_unique<FakeSourceFactory>(media_), nullptr, 0);
  EXPECT_EQ(link_->SetUp(30, 1280, 720, 2097152), -3);
  EXPECT_FALSE(link_->HasSoundDevice());
  link_->Start();
  auto c = StartedConsole();
  Push(MakeRecord(kKindAudio, 100, 2));
  Push(MakeRecord(kKindKeyFrame, 100, 1));
  ASSERT_TRUE(c->WaitMessages(2));
  EXPECT_EQ(KindOf(c->messages[1]), kKindKeyFrame);
  EXPECT_EQ(media_->audio->Count(), 1u) << "without a device nobody takes sound";
}

TEST_F(LinkTest, PortInUseIsANetworkFailure) {
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::AnyIPv4, 0));
  link_ = std::make_unique<LiveSession>(std::make_unique<FakeSourceFactory>(media_), nullptr,
                                        taken.serverPort());
  EXPECT_EQ(link_->SetUp(30, 1280, 720, 2097152), -1);
}

TEST_F(LinkTest, ShutdownClosesTheConsoleAndStopsTheCaptures) {
  StartLink();
  auto c = StartedConsole();
  link_.reset();
  EXPECT_TRUE(c->WaitEof());
  EXPECT_EQ(media_->stopped.load(), 2);
}

}  // namespace
}  // namespace kestova
