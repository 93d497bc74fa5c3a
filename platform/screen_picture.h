// One captured screen picture as the capture sources hand it on: packed 32-bit pixels, rows
// stride bytes apart, ready for a BGR0/BGRA to YUV conversion.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace kestova {

// Byte order in memory, as the names of the PipeWire / DRM formats say: BGRx is B, G, R, pad.
enum class PixelFormat { kBGRx, kBGRA, kRGBx, kRGBA };

const char* PixelFormatName(PixelFormat format);

struct ScreenPicture {
  PixelFormat format = PixelFormat::kBGRx;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next, at least 4 * width
  // When the compositor made it (the buffer's time stamp), or when it arrived.
  std::chrono::steady_clock::time_point captured;
  std::vector<uint8_t> pixels;  // stride * height bytes
};

}  // namespace kestova
