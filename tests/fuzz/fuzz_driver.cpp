// Runs the fuzz target without libFuzzer (gcc builds): the given files, then --runs N
// random inputs from a fixed seed, so a failure can be repeated.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  long runs = 0;
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::strtol(argv[++i], nullptr, 10);
      continue;
    }
    ++files;
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::mt19937 rng(20240601);
  std::vector<uint8_t> input;
  for (long n = 0; n < runs; ++n) {
    input.resize(rng() % 512);
    for (auto& b : input) b = static_cast<uint8_t>(rng());
    // Often start with real headers so the parser gets past the magic.
    for (size_t at = 1; at + 13 < input.size() && rng() % 2 == 0; at += 13 + rng() % 16) {
      const uint8_t magic[4] = {0x21, 0x43, 0x65, 0x87};
      input[at] = static_cast<uint8_t>(rng() % 64);  // one short read
      std::memcpy(&input[at + 1], magic, 4);
      input[at + 5] = static_cast<uint8_t>(rng() % 40);
      input[at + 6] = input[at + 7] = input[at + 8] = 0;
      const uint8_t codes[] = {0x01, 0x02, 0x03, 0x04, 0x09, 0x77};
      input[at + 9] = codes[rng() % 6];
      input[at + 10] = 0x07;
      input[at + 11] = 0x00;
      input[at + 12] = 0x10;
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("command_fuzzer: %ld random inputs, %d files: no fault\n", runs, files);
  return 0;
}
