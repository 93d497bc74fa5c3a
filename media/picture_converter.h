// Conversion of one captured screen picture to the encoder's YUV 4:2:0 at the output size.
//
// The 32-bit RGB layouts the screen devices give (BGR0/BGRA from x11grab and gdigrab, RGB0
// and the other orders from a portal) go through libyuv: bilinear scaling when the size
// differs, BT.601 limited range like libswscale's default for this path. Any other pixel
// format goes through libswscale (bicubic). The picture keeps its aspect: it is scaled to
// the largest centred rectangle of its own shape (FitRect) and the rest is black (Y 16,
// U and V 128, what libswscale makes of RGB black).
//
// The source is read in place: the raw packet of the capture device is the picture
// (PictureFromRawPacket), so nothing is copied before the conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "media/ffmpeg_ptr.h"

namespace kestova {

struct PictureRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PictureRect&) const = default;
};

// Largest rectangle of the source's aspect that fits the output, centred. Sizes and
// offsets are even (rounded down for offsets), so the chroma samples of 4:2:0 line up with
// the picture's edge; a source of the output's aspect fills it whole.
PictureRect FitRect(int src_width, int src_height, int out_width, int out_height);

// A picture the converter reads from; it does not own the pixels.
struct SourcePicture {
  const uint8_t* data[4] = {};
  int stride[4] = {};
  int width = 0;
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
};

SourcePicture PackedPicture(const uint8_t* data, int stride, int width, int height,
                            AVPixelFormat format);

// The picture inside a raw-video packet of a capture stream (one packed plane), or nothing
// when the stream is not raw video, its format is not packed, or the packet is too short.
// The stride is the format's own line size, unless the packet holds whole longer lines.
std::optional<SourcePicture> PictureFromRawPacket(const AVPacket& packet,
                                                  const AVCodecParameters& stream);

class PictureConverter {
 public:
  // Where libyuv scales when the size changes: the RGB picture before the conversion, or
  // the YUV 4:2:0 planes after it. kestova-convert-bench: RGB is cheaper for 1080p to 720p
  // and for the letterbox of a 5:4 screen (libyuv's RGB scaler has fast 3:2 and up paths),
  // YUV for 1440p to 1080p.
  enum class Scaling { kRgb, kYuv };

  explicit PictureConverter(Scaling scaling = Scaling::kRgb) : scaling_(scaling) {}

  // Writes `in` into `out`, a caller-owned AV_PIX_FMT_YUV420P frame whose width, height and
  // planes are set; every pixel of `out` is written. False (and `out` unspecified) when the
  // sizes are not positive or libswscale cannot convert the format.
  bool Convert(const SourcePicture& in, AVFrame& out);

  // True when `format` takes the libyuv path.
  static bool FastPath(AVPixelFormat format);

 private:
  bool ConvertWithLibyuv(const SourcePicture& in, const PictureRect& fit, uint8_t* const dst[3],
                         const int dst_stride[3]);
  bool ConvertWithSwscale(const SourcePicture& in, const PictureRect& fit, uint8_t* const dst[3],
                          const int dst_stride[3]);

  const Scaling scaling_;
  // Reused across pictures; they grow to the largest picture seen and never shrink.
  std::vector<uint8_t> scratch_;
  ff::SwsPtr sws_;
};

}  // namespace kestova
