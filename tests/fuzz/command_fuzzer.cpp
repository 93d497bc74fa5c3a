// Fuzz target for the command path of the console link: arbitrary bytes, cut into reads
// of arbitrary sizes, go through AppendCmd/ParseCmd exactly as the server feeds them.
//
// Short runs are part of ./test. A long run (clang, libFuzzer):
//   cmake --preset fuzz && cmake --build --preset fuzz --target command_fuzzer
//   mkdir -p /tmp/cmd-corpus
//   build-fuzz/tests/fuzz/command_fuzzer -max_total_time=900 -timeout=5 /tmp/cmd-corpus
// With gcc the same target runs under fuzz_driver.cpp: command_fuzzer --runs N [files...]
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "console/command_protocol.h"

namespace {

using namespace kestova;

// The replies' send results cycle through a pattern chosen by the input.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static auto buffer = std::make_unique<CommandBuffer>();  // 600 kB: made once
  buffer->Clear();
  PatternActions actions(data[0]);
  size_t pos = 1;
  while (pos < size) {
    // Each read: one control byte, then up to 64 bytes, sent 1, 16, 256 or 4096 times so
    // that short inputs can also fill the buffer.
    const uint8_t control = data[pos++];
    const size_t length = std::min<size_t>((control & 0x3F) + 1u, size - pos);
    const int repeats = 1 << (4 * (control >> 6));
    for (int i = 0; i < repeats; ++i) {
      const int r = buffer->AppendCmd(data + pos, static_cast<int>(length), actions);
      Check(r >= -1 || r == CommandBuffer::kOverflow);
      Check(buffer->Length() >= 0 && buffer->Length() <= CommandBuffer::kCapacity);
      const ReadOutcome o = OutcomeOfRead(r);
      Check(!o.close || o.status.has_value());
      if (o.close) {
        buffer->Clear();  // what the disconnect does
        break;
      }
    }
    pos += length;
  }
  return 0;
}
