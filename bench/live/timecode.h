// Machine-readable time code for the glass-to-console benchmark: a row of black and
// white cells near the top of the picture giving the wall-clock millisecond at which
// the picture was drawn. Geometry is relative to the picture, so the code survives the
// program's scaling to its output size; cells are large enough to survive H.264 at the
// program's bit rates.
//
//   cell 0: white reference   cell 1: black reference
//   cells 2..43: 42 bits of milliseconds since 1970 (most significant first)
//   cells 44..47: sum of the data bits, mod 16 (check)
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kestova::bench {

inline constexpr int kTimeCodeCells = 48;

struct CellRect {
  double x0, y0, x1, y1;  // fractions of the picture's width and height
};

CellRect TimeCodeCell(int index);

// Cell colours for a time (true = white).
std::vector<bool> EncodeTimeCode(int64_t ms);

// Reads the time code from an 8-bit luma plane; nothing when the cells do not read back
// consistently (references too close, check mismatch).
std::optional<int64_t> DecodeTimeCode(const uint8_t* luma, int stride, int width, int height);

// Wall-clock milliseconds since 1970 (UTC), the clock both sides use.
int64_t WallClockMs();

}  // namespace kestova::bench
