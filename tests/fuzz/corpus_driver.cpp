// Runs a fuzz target without libFuzzer (gcc builds): every seed file of the given files
// and folders, then --runs N inputs made by small random edits of the seeds (byte changes,
// insertions, deletions, copies of a piece, cuts, joins of two seeds), from a fixed seed of
// the generator, so a failure can be repeated.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

void Edit(Bytes& b, const std::vector<Bytes>& seeds, std::mt19937& rng) {
  const auto at = [&](size_t n) { return n == 0 ? size_t{0} : rng() % n; };
  switch (rng() % 6) {
    case 0:
      if (!b.empty()) b[at(b.size())] = static_cast<uint8_t>(rng());
      break;
    case 1:
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(at(b.size() + 1)),
               static_cast<uint8_t>(rng()));
      break;
    case 2:
      if (!b.empty()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(at(b.size())));
      break;
    case 3:
      if (!b.empty() && b.size() < 4096) {
        const size_t from = at(b.size());
        const size_t length = 1 + at(std::min<size_t>(b.size() - from, 32));
        const Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(from),
                          b.begin() + static_cast<std::ptrdiff_t>(from + length));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at(b.size() + 1)), piece.begin(),
                 piece.end());
      }
      break;
    case 4:
      b.resize(at(b.size() + 1));
      break;
    default: {
      const Bytes& other = seeds[at(seeds.size())];
      const size_t from = at(other.size() + 1);
      b.resize(at(b.size() + 1));
      b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 0;
  std::vector<Bytes> seeds;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::strtol(argv[++i], nullptr, 10);
    } else if (std::filesystem::is_directory(argv[i])) {
      for (const auto& e : std::filesystem::directory_iterator(argv[i])) {
        if (e.is_regular_file()) seeds.push_back(ReadAll(e.path()));
      }
    } else {
      seeds.push_back(ReadAll(argv[i]));
    }
  }
  for (const Bytes& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  if (seeds.empty()) seeds.emplace_back();
  std::mt19937 rng(20240601);
  for (long n = 0; n < runs; ++n) {
    Bytes input = seeds[rng() % seeds.size()];
    for (unsigned edits = 1 + rng() % 4; edits > 0; --edits) Edit(input, seeds, rng);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%s: %zu seeds, %ld edited inputs: no fault\n",
              std::filesystem::path(argv[0]).filename().c_str(), seeds.size(), runs);
  return 0;
}
