// Fuzz target for the command path of the console link: the input, cut into reads at
// points the input chooses, goes once through AppendCmd/ParseCmd exactly as the server
// feeds them, so messages split across reads are exercised. Input layout:
//
//   0      send results of the replies (2 bits per reply, cycling)
//   1      fill: >= 0xF8 first appends one read of nearly the whole buffer (the next 12
//          input bytes, then zeros; short of full by 64 x the low 3 bits), so that the
//          overflow path is within reach; rare, as it is the slow case
//   2..5   read sizes, cycling: byte + 1
//   6..    the bytes the console sends
//
// Long runs: see README (fuzzing). With gcc this runs under fuzz_driver.cpp.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "console/command_protocol.h"

namespace {

using namespace kestova;

class PatternActions final : public CommandActions {
 public:
  explicit PatternActions(uint8_t pattern) : pattern_(pattern) {}
  int OnStart() override {
    const int r = Next(kStartReplySize);
    return r > 0 ? 1 : r;
  }
  int OnEcho() override { return Next(kEchoReplySize); }

 private:
  int Next(int size) {
    const int bits = (pattern_ >> (2 * (calls_++ % 4))) & 3;
    return bits == 0 ? -1 : bits == 1 ? 0 : size;
  }
  uint8_t pattern_;
  unsigned calls_ = 0;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr size_t kLayout = 6;

// One read as the server makes it; false when the connection would be closed.
bool Feed(CommandBuffer& buffer, const uint8_t* bytes, size_t count, CommandActions& actions) {
  const int before = buffer.Length();
  const int r = buffer.AppendCmd(bytes, static_cast<int>(count), actions);
  Check(r >= -1 || r == CommandBuffer::kOverflow);
  Check(r != CommandBuffer::kOverflow || buffer.Length() == before);
  Check(buffer.Length() >= 0 && buffer.Length() <= CommandBuffer::kCapacity);
  const ReadOutcome o = OutcomeOfRead(r);
  Check(!o.close || o.status.has_value());
  if (o.close) buffer.Clear();  // what the disconnect does
  return !o.close;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kLayout) return 0;
  static auto buffer = std::make_unique<CommandBuffer>();  // 600 kB: made once
  buffer->Clear();
  PatternActions actions(data[0]);
  const uint8_t* sizes = data + 2;
  size_t pos = kLayout;
  if (data[1] >= 0xF8) {
    static std::vector<uint8_t> fill(CommandBuffer::kCapacity);  // zeros but for its head
    const size_t head = std::min<size_t>(12, size - pos);
    std::memcpy(fill.data(), data + pos, head);
    pos += head;
    Feed(*buffer, fill.data(), CommandBuffer::kCapacity - 64u * (data[1] & 0x07u), actions);
    std::memset(fill.data(), 0, head);
  }
  for (unsigned piece = 0; pos < size; ++piece) {
    const size_t length = std::min<size_t>(sizes[piece % 4] + 1u, size - pos);
    Feed(*buffer, data + pos, length, actions);
    pos += length;
  }
  return 0;
}
