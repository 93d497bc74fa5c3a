#include "media/picture_converter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <libyuv/convert.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

namespace kestova {
namespace {

using ToI420 = int (*)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int);

// libyuv names a layout by its 32-bit word, FFmpeg by its bytes in memory.
ToI420 LibyuvConversion(AVPixelFormat f) {
  switch (f) {
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_BGR0:
      return libyuv::ARGBToI420;
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_RGB0:
      return libyuv::ABGRToI420;
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_0RGB:
      return libyuv::BGRAToI420;
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_0BGR:
      return libyuv::RGBAToI420;
    default:
      return nullptr;
  }
}

int EvenFloor(int64_t v) {
  return static_cast<int>(v - v % 2);
}

// num / den to the nearest even integer (both positive).
int NearestEven(int64_t num, int64_t den) {
  return static_cast<int>(2 * ((num + den) / (2 * den)));
}

void FillRows(uint8_t* plane, int stride, int x0, int x1, int y0, int y1, uint8_t value) {
  if (x1 <= x0) return;
  for (int y = y0; y < y1; ++y) {
    std::memset(plane + static_cast<ptrdiff_t>(y) * stride + x0, value,
                static_cast<size_t>(x1 - x0));
  }
}

// Black around `fit` in one plane of `w` × `h` (chroma planes pass halved figures).
void FillAround(uint8_t* plane, int stride, int w, int h, const PictureRect& fit, uint8_t value) {
  FillRows(plane, stride, 0, w, 0, fit.y, value);
  FillRows(plane, stride, 0, w, fit.y + fit.height, h, value);
  FillRows(plane, stride, 0, fit.x, fit.y, fit.y + fit.height, value);
  FillRows(plane, stride, fit.x + fit.width, w, fit.y, fit.y + fit.height, value);
}

}  // namespace

PictureRect FitRect(int src_width, int src_height, int out_width, int out_height) {
  if (src_width <= 0 || src_height <= 0 || out_width < 2 || out_height < 2) return {};
  const int64_t sw = src_width, sh = src_height, ow = out_width, oh = out_height;
  int w = EvenFloor(ow), h = EvenFloor(oh);
  if (sw * oh >= ow * sh) {
    h = std::clamp(NearestEven(sh * ow, sw), 2, h);
  } else {
    w = std::clamp(NearestEven(sw * oh, sh), 2, w);
  }
  return {EvenFloor((ow - w) / 2), EvenFloor((oh - h) / 2), w, h};
}

SourcePicture PackedPicture(const uint8_t* data, int stride, int width, int height,
                            AVPixelFormat format) {
  SourcePicture p;
  p.data[0] = data;
  p.stride[0] = stride;
  p.width = width;
  p.height = height;
  p.format = format;
  return p;
}

std::optional<SourcePicture> PictureFromRawPacket(const AVPacket& packet,
                                                  const AVCodecParameters& stream) {
  if (stream.codec_type != AVMEDIA_TYPE_VIDEO || stream.codec_id != AV_CODEC_ID_RAWVIDEO) {
    return std::nullopt;
  }
  const auto format = static_cast<AVPixelFormat>(stream.format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (desc == nullptr || av_pix_fmt_count_planes(format) != 1 ||
      (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) != 0) {
    return std::nullopt;
  }
  const int w = stream.width, h = stream.height;
  const int line = av_image_get_linesize(format, w, 0);
  if (packet.data == nullptr || w <= 0 || h <= 0 || line <= 0) return std::nullopt;
  const int64_t size = packet.size;
  int stride = line;
  if (size % h == 0 && size / h > line) {
    stride = static_cast<int>(size / h);  // whole padded lines
  } else if (size < static_cast<int64_t>(line) * h) {
    return std::nullopt;
  }
  return PackedPicture(packet.data, stride, w, h, format);
}

bool PictureConverter::FastPath(AVPixelFormat format) {
  return LibyuvConversion(format) != nullptr;
}

bool PictureConverter::Convert(const SourcePicture& in, AVFrame& out) {
  if (in.width <= 0 || in.height <= 0 || in.data[0] == nullptr ||
      out.format != AV_PIX_FMT_YUV420P || out.width < 2 || out.height < 2 ||
      out.data[0] == nullptr || out.data[1] == nullptr || out.data[2] == nullptr) {
    return false;
  }
  const PictureRect fit = FitRect(in.width, in.height, out.width, out.height);
  uint8_t* const dst[3] = {
      out.data[0] + static_cast<ptrdiff_t>(fit.y) * out.linesize[0] + fit.x,
      out.data[1] + static_cast<ptrdiff_t>(fit.y / 2) * out.linesize[1] + fit.x / 2,
      out.data[2] + static_cast<ptrdiff_t>(fit.y / 2) * out.linesize[2] + fit.x / 2};
  const int dst_stride[3] = {out.linesize[0], out.linesize[1], out.linesize[2]};
  const bool ok = FastPath(in.format) ? ConvertWithLibyuv(in, fit, dst, dst_stride)
                                      : ConvertWithSwscale(in, fit, dst, dst_stride);
  if (!ok) return false;
  if (fit.width != out.width || fit.height != out.height) {
    const PictureRect half{fit.x / 2, fit.y / 2, fit.width / 2, fit.height / 2};
    const int cw = (out.width + 1) / 2, ch = (out.height + 1) / 2;
    FillAround(out.data[0], out.linesize[0], out.width, out.height, fit, 16);
    FillAround(out.data[1], out.linesize[1], cw, ch, half, 128);
    FillAround(out.data[2], out.linesize[2], cw, ch, half, 128);
  }
  return true;
}

bool PictureConverter::ConvertWithLibyuv(const SourcePicture& in, const PictureRect& fit,
                                         uint8_t* const dst[3], const int dst_stride[3]) {
  const ToI420 convert = LibyuvConversion(in.format);
  if (fit.width == in.width && fit.height == in.height) {
    return convert(in.data[0], in.stride[0], dst[0], dst_stride[0], dst[1], dst_stride[1], dst[2],
                   dst_stride[2], in.width, in.height) == 0;
  }
  if (scaling_ == Scaling::kRgb) {
    const int stride = fit.width * 4;
    scratch_.resize(std::max(scratch_.size(), static_cast<size_t>(stride) * fit.height));
    if (libyuv::ARGBScale(in.data[0], in.stride[0], in.width, in.height, scratch_.data(), stride,
                          fit.width, fit.height, libyuv::kFilterBilinear) != 0) {
      return false;
    }
    return convert(scratch_.data(), stride, dst[0], dst_stride[0], dst[1], dst_stride[1], dst[2],
                   dst_stride[2], fit.width, fit.height) == 0;
  }
  const int cw = (in.width + 1) / 2, ch = (in.height + 1) / 2;
  const size_t luma = static_cast<size_t>(in.width) * in.height;
  const size_t chroma = static_cast<size_t>(cw) * ch;
  scratch_.resize(std::max(scratch_.size(), luma + 2 * chroma));
  uint8_t* y = scratch_.data();
  uint8_t* u = y + luma;
  uint8_t* v = u + chroma;
  if (convert(in.data[0], in.stride[0], y, in.width, u, cw, v, cw, in.width, in.height) != 0) {
    return false;
  }
  return libyuv::I420Scale(y, in.width, u, cw, v, cw, in.width, in.height, dst[0], dst_stride[0],
                           dst[1], dst_stride[1], dst[2], dst_stride[2], fit.width, fit.height,
                           libyuv::kFilterBilinear) == 0;
}

bool PictureConverter::ConvertWithSwscale(const SourcePicture& in, const PictureRect& fit,
                                          uint8_t* const dst[3], const int dst_stride[3]) {
  // sws_getCachedContext frees the old context when it cannot reuse it.
  sws_.reset(sws_getCachedContext(sws_.release(), in.width, in.height, in.format, fit.width,
                                  fit.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                  nullptr));
  if (!sws_) return false;
  uint8_t* const planes[4] = {dst[0], dst[1], dst[2], nullptr};
  const int strides[4] = {dst_stride[0], dst_stride[1], dst_stride[2], 0};
  return sws_scale(sws_.get(), in.data, in.stride, 0, in.height, planes, strides) > 0;
}

}  // namespace kestova
