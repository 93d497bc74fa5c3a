#include "platform/screen_picture.h"

namespace kestova {

const char* PixelFormatName(PixelFormat format) {
  switch (format) {
    case PixelFormat::kBGRx:
      return "BGRx";
    case PixelFormat::kBGRA:
      return "BGRA";
    case PixelFormat::kRGBx:
      return "RGBx";
    case PixelFormat::kRGBA:
      return "RGBA";
  }
  return "?";
}

}  // namespace kestova
