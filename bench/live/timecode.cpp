#include "bench/live/timecode.h"

#include <chrono>

namespace kestova::bench {
namespace {

constexpr int kDataBits = 42;
constexpr int kCheckBits = 4;
constexpr double kLeft = 0.02, kRight = 0.98, kTop = 0.02, kBottom = 0.08;

int CheckOf(int64_t ms) {
  int ones = 0;
  for (int b = 0; b < kDataBits; ++b) ones += static_cast<int>((ms >> b) & 1);
  return ones & 0xF;
}

double MeanLuma(const uint8_t* luma, int stride, int width, int height, const CellRect& r) {
  // The middle half of the cell keeps clear of ringing at its edges.
  const double cx0 = r.x0 + (r.x1 - r.x0) * 0.25, cx1 = r.x1 - (r.x1 - r.x0) * 0.25;
  const double cy0 = r.y0 + (r.y1 - r.y0) * 0.25, cy1 = r.y1 - (r.y1 - r.y0) * 0.25;
  const int x0 = static_cast<int>(cx0 * width), x1 = static_cast<int>(cx1 * width);
  const int y0 = static_cast<int>(cy0 * height), y1 = static_cast<int>(cy1 * height);
  long sum = 0;
  long n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      sum += luma[static_cast<long>(y) * stride + x];
      ++n;
    }
  }
  return n > 0 ? static_cast<double>(sum) / static_cast<double>(n) : 0.0;
}

}  // namespace

CellRect TimeCodeCell(int index) {
  const double w = (kRight - kLeft) / kTimeCodeCells;
  return {kLeft + w * index, kTop, kLeft + w * (index + 1), kBottom};
}

std::vector<bool> EncodeTimeCode(int64_t ms) {
  std::vector<bool> cells(kTimeCodeCells);
  cells[0] = true;
  cells[1] = false;
  for (int b = 0; b < kDataBits; ++b) cells[2 + b] = ((ms >> (kDataBits - 1 - b)) & 1) != 0;
  const int check = CheckOf(ms);
  for (int b = 0; b < kCheckBits; ++b) {
    cells[2 + kDataBits + b] = ((check >> (kCheckBits - 1 - b)) & 1) != 0;
  }
  return cells;
}

std::optional<int64_t> DecodeTimeCode(const uint8_t* luma, int stride, int width, int height) {
  const double white = MeanLuma(luma, stride, width, height, TimeCodeCell(0));
  const double black = MeanLuma(luma, stride, width, height, TimeCodeCell(1));
  if (white - black < 64) return std::nullopt;
  const double threshold = (white + black) / 2;
  auto bit = [&](int cell) {
    return MeanLuma(luma, stride, width, height, TimeCodeCell(cell)) > threshold;
  };
  int64_t ms = 0;
  for (int b = 0; b < kDataBits; ++b) ms = (ms << 1) | (bit(2 + b) ? 1 : 0);
  int check = 0;
  for (int b = 0; b < kCheckBits; ++b) check = (check << 1) | (bit(2 + kDataBits + b) ? 1 : 0);
  if (check != CheckOf(ms)) return std::nullopt;
  return ms;
}

int64_t WallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kestova::bench
