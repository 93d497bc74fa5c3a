// The command parser on byte arrays: what each read returns, which replies it asks for,
// and what the server makes of the result (status line, close).
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "console/command_protocol.h"
#include "media/media_packet.h"

namespace kestova {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cmd(uint32_t code, size_t body = 0) {
  return BuildCommand(code, Bytes(body, 0xAB));
}
Bytes Header(uint32_t code, uint32_t length) {
  Bytes m(12);
  le::Put32(m.data(), kMessageMagic);
  le::Put32(m.data() + 4, length);
  le::Put32(m.data() + 8, code);
  return m;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Slice(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(to));
}

// Stands for the link's replies: records what was asked and gives the send results the
// case prescribes (the reply's size when none is left).
class RecordingActions final : public CommandActions {
 public:
  explicit RecordingActions(std::deque<int> send_results)
      : send_results_(std::move(send_results)) {}
  int OnStart() override {
    log += "S";
    const int r = Next(kStartReplySize);
    return r > 0 ? 1 : r;
  }
  int OnEcho() override {
    log += "E";
    return Next(kEchoReplySize);
  }
  std::string log;

 private:
  int Next(int size) {
    if (send_results_.empty()) return size;
    const int r = send_results_.front();
    send_results_.pop_front();
    return r;
  }
  std::deque<int> send_results_;
};

struct ParserCase {
  const char* name;
  std::vector<Bytes> reads;
  std::vector<int> results;  // one per read; feeding stops at the first that closes
  std::string replies;       // S start, E echo, in order
  std::vector<std::string> status;
  bool closed;
  std::deque<int> send_results = {};
};

std::vector<ParserCase> Cases() {
  const Bytes start16 = Cmd(kCmdStart, 4);
  const Bytes filler(100000, 0xFF);
  std::vector<ParserCase> c;
  c.push_back({"split over three reads",
               {Slice(start16, 0, 5), Slice(start16, 5, 12), Slice(start16, 12, 16)},
               {0, 0, 1},
               "S",
               {kStatusStreaming},
               false});
  c.push_back({"start then echo in one read posts nothing",
               {Cat({Cmd(kCmdStart), Cmd(kCmdEcho, 4)})},
               {12},
               "SE",
               {},
               false});
  c.push_back({"lone echo waits for a further byte",
               {Cmd(kCmdEcho), Slice(Cmd(kCmdEcho), 0, 1)},
               {0, 12},
               "E",
               {},
               false});
  c.push_back({"lone start in one read is not yet handled", {Cmd(kCmdStart)}, {0}, "", {}, false});
  c.push_back({"bad magic piles up to -99",
               {filler, filler, filler, filler, filler, filler, filler},
               {0, 0, 0, 0, 0, 0, -99},
               "",
               {std::string(kStatusOverflow) + "-99"},
               true});
  c.push_back({"a length beyond the buffer piles up to -99",
               {Cat({Header(kCmdStart, 0x7FFFFFFF), Bytes(88, 0)}), filler, filler, filler, filler,
                filler, filler},
               {0, 0, 0, 0, 0, 0, -99},
               "",
               {std::string(kStatusOverflow) + "-99"},
               true});
  c.push_back({"unknown code after a start",
               {Cat({start16, Cmd(0x12345678), Bytes{0x21}})},
               {-1},
               "S",
               {std::string(kStatusBadCommand) + "-1"},
               true});
  c.push_back({"ignored codes keep the connection",
               {Cat({Cmd(0x10000702, 1), Cmd(0x10000703, 1), Cmd(0x10000704, 1)})},
               {2},
               "",
               {},
               false});
  c.push_back({"length field 0",
               {Cat({Header(kCmdEcho, 0), Bytes{1}})},
               {-1},
               "",
               {std::string(kStatusBadCommand) + "-1"},
               true});
  c.push_back({"length field 11",
               {Cat({Header(kCmdEcho, 11), Bytes{1}})},
               {-1},
               "",
               {std::string(kStatusBadCommand) + "-1"},
               true});
  c.push_back({"negative length field",
               {Cat({Header(kCmdEcho, 0xFFFFFFF0u), Bytes{1}})},
               {-1},
               "",
               {std::string(kStatusBadCommand) + "-1"},
               true});
  c.push_back({"start reply refused closes",
               {Cat({start16, Bytes{1}})},
               {-1},
               "S",
               {std::string(kStatusBadCommand) + "-1"},
               true,
               {-1}});
  c.push_back(
      {"start reply on a closing connection posts nothing", {start16}, {0}, "S", {}, false, {0}});
  c.push_back({"refused reply not last is overtaken by the next result",
               {Cat({Cmd(kCmdEcho, 1), Cmd(0x10000703, 1)})},
               {2},
               "E",
               {},
               false,
               {-1}});
  return c;
}

TEST(CommandParser, Table) {
  for (const ParserCase& pc : Cases()) {
    SCOPED_TRACE(pc.name);
    auto buffer = std::make_unique<CommandBuffer>();
    RecordingActions actions(pc.send_results);
    std::vector<std::string> status;
    bool closed = false;
    std::vector<int> results;
    for (const Bytes& read : pc.reads) {
      const int r = buffer->AppendCmd(read.data(), static_cast<int>(read.size()), actions);
      results.push_back(r);
      const ReadOutcome o = OutcomeOfRead(r);
      if (o.status) status.push_back(*o.status);
      if (o.close) {
        closed = true;
        break;
      }
    }
    EXPECT_EQ(results, pc.results);
    EXPECT_EQ(actions.log, pc.replies);
    EXPECT_EQ(status, pc.status);
    EXPECT_EQ(closed, pc.closed);
    EXPECT_LE(buffer->Length(), CommandBuffer::kCapacity);
  }
}

TEST(CommandParser, OverflowKeepsNothingOfTheRead) {
  auto buffer = std::make_unique<CommandBuffer>();
  RecordingActions actions({});
  const Bytes junk(600001, 0);
  EXPECT_EQ(buffer->AppendCmd(junk.data(), 600001, actions), 0);
  EXPECT_EQ(buffer->AppendCmd(junk.data(), 1, actions), -99);
  EXPECT_EQ(buffer->Length(), 600001);
  EXPECT_EQ(buffer->AppendCmd(junk.data(), -1, actions), -1);
}

TEST(CommandParser, LeftoverBytesMoveToTheFront) {
  auto buffer = std::make_unique<CommandBuffer>();
  RecordingActions actions({});
  const Bytes two = Cat({Cmd(kCmdEcho, 3), Slice(Cmd(kCmdEcho, 2), 0, 7)});
  EXPECT_EQ(buffer->AppendCmd(two.data(), static_cast<int>(two.size()), actions), 12);
  EXPECT_EQ(buffer->Length(), 7);
  const Bytes rest = Cat({Slice(Cmd(kCmdEcho, 2), 7, 14), Bytes{0x21}});
  EXPECT_EQ(buffer->AppendCmd(rest.data(), static_cast<int>(rest.size()), actions), 12);
  EXPECT_EQ(actions.log, "EE");
  EXPECT_EQ(buffer->Length(), 1);
}

TEST(Framing, PeekMessage) {
  const Bytes echo = BuildCommand(kCmdEcho);
  EXPECT_EQ(PeekMessage(echo.data(), 11).status, FrameStatus::kNeedMore);
  const Frame f = PeekMessage(echo.data(), 12);
  EXPECT_EQ(f.status, FrameStatus::kComplete);
  EXPECT_EQ(f.length, 12);
  EXPECT_EQ(f.code, kCmdEcho);
  Bytes bad = echo;
  bad[0] ^= 1;
  EXPECT_EQ(PeekMessage(bad.data(), bad.size()).status, FrameStatus::kBadMagic);
  EXPECT_EQ(PeekMessage(Header(1, 40).data(), 12).status, FrameStatus::kNeedMore);
  EXPECT_EQ(PeekMessage(Header(1, 3).data(), 12).status, FrameStatus::kBadLength);
}

TEST(Replies, StartReplyLayout) {
  StreamDescription d{2097152, 30, 1280, 720, "1234567"};
  const auto r = BuildStartReply(d);
  const Bytes head = {0x21, 0x43, 0x65, 0x87, 134,  0,    0, 0, 0x01, 0x08, 0x00,
                      0x10, 200,  0,    1,    0x00, 0x08, 0, 0, 1,    30,   0x00,
                      0x05, 0xD0, 0x02, 0,    0,    0,    0, 0, 0,    7,    0};
  EXPECT_EQ(Bytes(r.begin(), r.begin() + 33), head);
  EXPECT_EQ(std::string(r.begin() + 33, r.begin() + 40), "1234567");
  EXPECT_EQ(Bytes(r.begin() + 40, r.end()), Bytes(134 - 40, 0));
  const auto back = ParseStartReply(r.data(), r.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bitrate, 2097152);
  EXPECT_EQ(back->width, 1280);
  EXPECT_EQ(back->station_id, "1234567");
}

TEST(Replies, StationIdCutTo101Bytes) {
  StreamDescription d;
  d.station_id = std::string(150, '9');
  const auto r = BuildStartReply(d);
  EXPECT_EQ(le::Get16(r.data() + 31), 101);
  EXPECT_EQ(std::string(r.begin() + 33, r.end()), std::string(101, '9'));
  const auto e = BuildEchoReply();
  EXPECT_EQ(Bytes(e.begin(), e.end()),
            (Bytes{0x21, 0x43, 0x65, 0x87, 12, 0, 0, 0, 0x09, 0x08, 0, 0x10}));
}

}  // namespace
}  // namespace kestova
