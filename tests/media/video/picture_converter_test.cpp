#include "media/picture_converter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/media/video/synthetic_source.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace kestova {
namespace {

using testing::PlanePsnr;

// A BGR0 test picture: colour bars, smooth gradients and text-like edges (1 px lines,
// small strokes), the content that shows a wrong matrix, a shifted plane or a soft edge.
std::vector<uint8_t> TestPicture(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  static const uint8_t kBars[8][3] = {{235, 235, 235}, {16, 235, 235}, {235, 235, 16},
                                      {16, 235, 16},   {235, 16, 235}, {16, 16, 235},
                                      {235, 16, 16},   {16, 16, 16}};  // B, G, R
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      uint8_t b, g, r;
      if (y < h / 3) {
        const auto* c = kBars[x * 8 / w];
        b = c[0], g = c[1], r = c[2];
      } else if (y < 2 * h / 3) {
        r = static_cast<uint8_t>(255 * x / (w - 1));
        g = static_cast<uint8_t>(255 * (y - h / 3) / (h / 3));
        b = static_cast<uint8_t>((x + y) % 256);
      } else {
        // Dark "glyphs" on a light page: strokes 1 to 3 px wide, lines every 7 px.
        const bool stroke = (x % 23 < 1 + (y / 40) % 3) && (y % 31 < 20);
        const bool rule = y % 7 == 0 && (x / 50) % 2 == 0;
        const uint8_t v = stroke || rule ? 20 : 240;
        b = v, g = v, r = static_cast<uint8_t>(stroke ? 160 : v);
      }
      p[0] = b, p[1] = g, p[2] = r, p[3] = 0;
    }
  }
  return px;
}

// What the worker makes today: libswscale, bicubic, BGR0 to YUV 4:2:0 at `w` × `h`.
ff::FramePtr SwscaleReference(const SourcePicture& in, int w, int h) {
  ff::SwsPtr sws(sws_getContext(in.width, in.height, in.format, w, h, AV_PIX_FMT_YUV420P,
                                SWS_BICUBIC, nullptr, nullptr, nullptr));
  ff::FramePtr f = testing::YuvFrame(w, h);
  sws_scale(sws.get(), in.data, in.stride, 0, in.height, f->data, f->linesize);
  return f;
}

bool SamePlanes(const AVFrame& a, const AVFrame& b) {
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? a.width : (a.width + 1) / 2;
    const int h = p == 0 ? a.height : (a.height + 1) / 2;
    for (int y = 0; y < h; ++y) {
      if (std::memcmp(a.data[p] + static_cast<ptrdiff_t>(y) * a.linesize[p],
                      b.data[p] + static_cast<ptrdiff_t>(y) * b.linesize[p],
                      static_cast<size_t>(w)) != 0) {
        return false;
      }
    }
  }
  return true;
}

const char* Name(PictureConverter::Scaling s) {
  return s == PictureConverter::Scaling::kRgb ? "rgb" : "yuv";
}

TEST(FitRectTest, KeepsTheAspectCentredWithEvenSizesAndOffsets) {
  struct Case {
    int sw, sh, ow, oh;
    PictureRect fit;
  } cases[] = {
      {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
      {1920, 1080, 1280, 720, {0, 0, 1280, 720}},
      {2560, 1440, 1920, 1080, {0, 0, 1920, 1080}},
      // 4:3-ish monitor: 1350 wide, (1920 - 1350) / 2 = 285 rounded down to even.
      {1280, 1024, 1920, 1080, {284, 0, 1350, 1080}},
      {1280, 1024, 1280, 720, {190, 0, 900, 720}},
      {1920, 1200, 1920, 1080, {96, 0, 1728, 1080}},
      {1024, 768, 1280, 720, {160, 0, 960, 720}},
      // 1366 × 768 is 16:9 to within half a line: no band of one line.
      {1366, 768, 1920, 1080, {0, 0, 1920, 1080}},
      {3840, 1080, 1920, 1080, {0, 270, 1920, 540}},
      {1080, 1920, 1920, 1080, {656, 0, 608, 1080}},
      {1, 1000, 1920, 1080, {958, 0, 2, 1080}},
      {1365, 767, 1280, 720, {0, 0, 1280, 720}},
      {0, 1080, 1920, 1080, {}},
  };
  for (const auto& c : cases) {
    const PictureRect r = FitRect(c.sw, c.sh, c.ow, c.oh);
    EXPECT_EQ(r, c.fit) << c.sw << "x" << c.sh << " -> " << c.ow << "x" << c.oh << ": got "
                        << r.width << "x" << r.height << " at " << r.x << "," << r.y;
    EXPECT_EQ(r.x % 2 + r.y % 2 + r.width % 2 + r.height % 2, 0);
  }
}

// Measured against libswscale's bicubic BGR0 → YUV 4:2:0 on this picture (libyuv
// 0.0~git20230123, FFmpeg 5.1). Same size: Y 56.3, U 52.1, V 50.9 dB (same matrix; libyuv
// box-averages the chroma 2 × 2 where libswscale filters). To 1280 × 720, libyuv bilinear
// against bicubic: Y 31.5, U 47.5, V 44.6 dB scaling in YUV (Y 31.6, U 46.7, V 42.9 in RGB);
// the bars and gradients agree to 51 dB, the 1 px strokes of the text rows to 26.8 dB
// (libyuv's box filter gives the same; libswscale's own bilinear is 36 dB from its bicubic).
// A wrong matrix or range, or a plane shifted by a line, costs well over 10 dB.
TEST(PictureConverterTest, MatchesLibswscaleOnTheTestPicture) {
  struct Case {
    int ow, oh;
    PictureConverter::Scaling scaling;
    double min_y, min_uv;
  } cases[] = {
      {1920, 1080, PictureConverter::Scaling::kYuv, 50, 45},
      {1920, 1080, PictureConverter::Scaling::kRgb, 50, 45},
      {1280, 720, PictureConverter::Scaling::kYuv, 29, 40},
      {1280, 720, PictureConverter::Scaling::kRgb, 29, 40},
  };
  const std::vector<uint8_t> px = TestPicture(1920, 1080);
  const SourcePicture in = PackedPicture(px.data(), 1920 * 4, 1920, 1080, AV_PIX_FMT_BGR0);
  for (const auto& c : cases) {
    PictureConverter conv(c.scaling);
    ff::FramePtr out = testing::YuvFrame(c.ow, c.oh);
    ASSERT_TRUE(conv.Convert(in, *out));
    ff::FramePtr ref = SwscaleReference(in, c.ow, c.oh);
    const PictureRect all{0, 0, c.ow, c.oh};
    const PictureRect bars_and_gradients{0, 0, c.ow, c.oh * 2 / 3};
    const double y = PlanePsnr(*out, all, *ref, all, 0);
    EXPECT_GE(PlanePsnr(*out, bars_and_gradients, *ref, bars_and_gradients, 0), 45)
        << c.ow << "x" << c.oh << " " << Name(c.scaling);
    const double u = PlanePsnr(*out, all, *ref, all, 1);
    const double v = PlanePsnr(*out, all, *ref, all, 2);
    std::printf("1920x1080 -> %dx%d (%s): PSNR Y %.1f U %.1f V %.1f dB\n", c.ow, c.oh,
                Name(c.scaling), y, u, v);
    EXPECT_GE(y, c.min_y) << c.ow << "x" << c.oh << " " << Name(c.scaling);
    EXPECT_GE(u, c.min_uv) << c.ow << "x" << c.oh << " " << Name(c.scaling);
    EXPECT_GE(v, c.min_uv) << c.ow << "x" << c.oh << " " << Name(c.scaling);
  }
}

// BT.601 limited range, like libswscale's default for RGB input: a flat patch of each
// colour gives the same Y, U, V as libswscale to within one level.
TEST(PictureConverterTest, ColourMatrixAndRangeAgreeWithLibswscale) {
  struct Colour {
    const char* name;
    uint8_t r, g, b;
  } colours[] = {{"black", 0, 0, 0},      {"white", 255, 255, 255}, {"red", 255, 0, 0},
                 {"green", 0, 255, 0},    {"blue", 0, 0, 255},      {"grey", 128, 128, 128},
                 {"skin", 224, 172, 140}, {"navy", 20, 40, 110}};
  const int w = 64, h = 64;
  for (const auto& c : colours) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = c.b, px[i + 1] = c.g, px[i + 2] = c.r;
    const SourcePicture in = PackedPicture(px.data(), w * 4, w, h, AV_PIX_FMT_BGR0);
    PictureConverter conv;
    ff::FramePtr out = testing::YuvFrame(w, h);
    ASSERT_TRUE(conv.Convert(in, *out));
    ff::FramePtr ref = SwscaleReference(in, w, h);
    for (int p = 0; p < 3; ++p) {
      const int at = (p == 0 ? h / 2 : h / 4) * out->linesize[p] + (p == 0 ? w / 2 : w / 4);
      const int mine = out->data[p][at];
      const int theirs =
          ref->data[p][(p == 0 ? h / 2 : h / 4) * ref->linesize[p] + (p == 0 ? w / 2 : w / 4)];
      EXPECT_NEAR(mine, theirs, 1) << c.name << " plane " << p;
    }
  }
}

// The 32-bit orders a screen device may give are the same picture to the converter, and a
// format without a libyuv path (packed RGB24) goes through libswscale to the same place.
TEST(PictureConverterTest, EveryPixelOrderGivesThePicture) {
  struct Order {
    AVPixelFormat format;
    int b, g, r, a;  // byte positions
  } orders[] = {{AV_PIX_FMT_BGRA, 0, 1, 2, 3}, {AV_PIX_FMT_RGB0, 2, 1, 0, 3},
                {AV_PIX_FMT_RGBA, 2, 1, 0, 3}, {AV_PIX_FMT_0RGB, 3, 2, 1, 0},
                {AV_PIX_FMT_ARGB, 3, 2, 1, 0}, {AV_PIX_FMT_0BGR, 1, 2, 3, 0},
                {AV_PIX_FMT_ABGR, 1, 2, 3, 0}};
  const int w = 640, h = 480, ow = 640, oh = 360;  // letterboxed and scaled
  const std::vector<uint8_t> bgr0 = TestPicture(w, h);
  PictureConverter conv;
  ff::FramePtr expected = testing::YuvFrame(ow, oh);
  ASSERT_TRUE(conv.Convert(PackedPicture(bgr0.data(), w * 4, w, h, AV_PIX_FMT_BGR0), *expected));
  for (const auto& o : orders) {
    EXPECT_TRUE(PictureConverter::FastPath(o.format));
    std::vector<uint8_t> px(bgr0.size());
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i + o.b] = bgr0[i], px[i + o.g] = bgr0[i + 1], px[i + o.r] = bgr0[i + 2];
      px[i + o.a] = 255;
    }
    ff::FramePtr out = testing::YuvFrame(ow, oh);
    ASSERT_TRUE(conv.Convert(PackedPicture(px.data(), w * 4, w, h, o.format), *out));
    EXPECT_TRUE(SamePlanes(*out, *expected)) << av_get_pix_fmt_name(o.format);
  }

  EXPECT_FALSE(PictureConverter::FastPath(AV_PIX_FMT_BGR24));
  std::vector<uint8_t> bgr24(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0, j = 0; i < bgr0.size(); i += 4, j += 3) std::memcpy(&bgr24[j], &bgr0[i], 3);
  ff::FramePtr out = testing::YuvFrame(ow, oh);
  ASSERT_TRUE(conv.Convert(PackedPicture(bgr24.data(), w * 3, w, h, AV_PIX_FMT_BGR24), *out));
  const PictureRect all{0, 0, ow, oh};
  EXPECT_GT(PlanePsnr(*out, all, *expected, all, 0), 28);
  EXPECT_GT(PlanePsnr(*out, all, *expected, all, 1), 30);
}

// A 5:4 monitor at 1080p: black bands left and right, exactly the black libswscale makes,
// and the picture between them like libswscale's picture scaled to the fitted size.
TEST(PictureConverterTest, LetterboxesANarrowerScreenInBlack) {
  struct Case {
    AVPixelFormat format;
    PictureConverter::Scaling scaling;
  } cases[] = {{AV_PIX_FMT_BGR0, PictureConverter::Scaling::kYuv},
               {AV_PIX_FMT_BGR0, PictureConverter::Scaling::kRgb},
               {AV_PIX_FMT_BGR24, PictureConverter::Scaling::kYuv}};
  const int sw = 1280, sh = 1024, ow = 1920, oh = 1080;
  const PictureRect fit = FitRect(sw, sh, ow, oh);
  const std::vector<uint8_t> bgr0 = TestPicture(sw, sh);
  std::vector<uint8_t> bgr24(static_cast<size_t>(sw) * sh * 3);
  for (size_t i = 0, j = 0; i < bgr0.size(); i += 4, j += 3) std::memcpy(&bgr24[j], &bgr0[i], 3);
  const SourcePicture src0 = PackedPicture(bgr0.data(), sw * 4, sw, sh, AV_PIX_FMT_BGR0);
  ff::FramePtr ref = SwscaleReference(src0, fit.width, fit.height);
  // libswscale's black, for the bands.
  std::vector<uint8_t> black(16 * 16 * 4, 0);
  ff::FramePtr ref_black =
      SwscaleReference(PackedPicture(black.data(), 64, 16, 16, AV_PIX_FMT_BGR0), 16, 16);
  const uint8_t bk[3] = {ref_black->data[0][0], ref_black->data[1][0], ref_black->data[2][0]};
  EXPECT_EQ(bk[0], 16);
  EXPECT_EQ(bk[1], 128);
  EXPECT_EQ(bk[2], 128);

  for (const auto& c : cases) {
    const SourcePicture in = c.format == AV_PIX_FMT_BGR0
                                 ? src0
                                 : PackedPicture(bgr24.data(), sw * 3, sw, sh, AV_PIX_FMT_BGR24);
    PictureConverter conv(c.scaling);
    ff::FramePtr out = testing::YuvFrame(ow, oh);
    // Whatever the frame held before, the bands come out black.
    for (int p = 0; p < 3; ++p) {
      std::memset(out->data[p], 0x5a, static_cast<size_t>(out->linesize[p]) * (p ? oh / 2 : oh));
    }
    ASSERT_TRUE(conv.Convert(in, *out));
    const std::string what = std::string(av_get_pix_fmt_name(c.format)) + " " + Name(c.scaling);
    int wrong = 0;
    for (int p = 0; p < 3; ++p) {
      const int s = p ? 2 : 1;
      for (int y = 0; y < oh / s; ++y) {
        for (int x = 0; x < ow / s; ++x) {
          const bool inside = x >= fit.x / s && x < (fit.x + fit.width) / s;
          if (!inside && out->data[p][y * out->linesize[p] + x] != bk[p]) ++wrong;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << what;
    const PictureRect at0{0, 0, fit.width, fit.height};
    const double y = PlanePsnr(*out, fit, *ref, at0, 0);
    const double u = PlanePsnr(*out, fit, *ref, at0, 1);
    std::printf("1280x1024 -> %dx%d at %d (%s): PSNR Y %.1f U %.1f dB\n", fit.width, fit.height,
                fit.x, what.c_str(), y, u);
    EXPECT_GE(y, 30) << what;
    EXPECT_GE(u, 33) << what;
  }
}

// One converter through pictures of changing sizes (odd ones too) gives what a fresh one
// gives: nothing of an earlier picture's scratch or scaler leaks into the next.
TEST(PictureConverterTest, ReusedConverterMatchesAFreshOne) {
  struct Case {
    int sw, sh;
    AVPixelFormat format;
  } cases[] = {{1920, 1080, AV_PIX_FMT_BGR0}, {1365, 767, AV_PIX_FMT_BGR0},
               {1280, 1024, AV_PIX_FMT_BGR0}, {1365, 767, AV_PIX_FMT_BGR24},
               {640, 480, AV_PIX_FMT_BGR24},  {2560, 1440, AV_PIX_FMT_BGR0},
               {1365, 767, AV_PIX_FMT_BGR0}};
  for (const auto scaling : {PictureConverter::Scaling::kYuv, PictureConverter::Scaling::kRgb}) {
    PictureConverter reused(scaling);
    for (const auto& c : cases) {
      const int bpp = c.format == AV_PIX_FMT_BGR0 ? 4 : 3;
      const std::vector<uint8_t> bgr0 = TestPicture(c.sw, c.sh);
      std::vector<uint8_t> px(static_cast<size_t>(c.sw) * c.sh * bpp);
      for (size_t i = 0, j = 0; i < bgr0.size(); i += 4, j += static_cast<size_t>(bpp)) {
        std::memcpy(&px[j], &bgr0[i], static_cast<size_t>(bpp));
      }
      const SourcePicture in = PackedPicture(px.data(), c.sw * bpp, c.sw, c.sh, c.format);
      ff::FramePtr a = testing::YuvFrame(1280, 720);
      ff::FramePtr b = testing::YuvFrame(1280, 720);
      ASSERT_TRUE(reused.Convert(in, *a));
      PictureConverter fresh(scaling);
      ASSERT_TRUE(fresh.Convert(in, *b));
      EXPECT_TRUE(SamePlanes(*a, *b)) << c.sw << "x" << c.sh << " " << Name(scaling);
    }
  }
}

TEST(PictureConverterTest, RefusesWhatItCannotConvert) {
  std::vector<uint8_t> px(64 * 64 * 4);
  PictureConverter conv;
  ff::FramePtr out = testing::YuvFrame(64, 64);
  EXPECT_FALSE(conv.Convert(PackedPicture(px.data(), 256, 0, 64, AV_PIX_FMT_BGR0), *out));
  EXPECT_FALSE(conv.Convert(PackedPicture(nullptr, 256, 64, 64, AV_PIX_FMT_BGR0), *out));
  ff::FramePtr nv12 = ff::MakeFrame();
  nv12->format = AV_PIX_FMT_NV12;
  nv12->width = 64;
  nv12->height = 64;
  ASSERT_EQ(av_frame_get_buffer(nv12.get(), 0), 0);
  EXPECT_FALSE(conv.Convert(PackedPicture(px.data(), 256, 64, 64, AV_PIX_FMT_BGR0), *nv12));
}

TEST(RawPacketTest, ThePacketIsThePicture) {
  struct Case {
    const char* what;
    AVCodecID codec;
    AVPixelFormat format;
    int w, h, size;
    int stride;  // 0: no picture
  } cases[] = {
      {"x11grab BGR0", AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_BGR0, 1920, 1080, 1920 * 4 * 1080, 7680},
      {"padded lines", AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_BGRA, 1366, 768, 5504 * 768, 5504},
      {"trailing bytes", AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_BGR0, 64, 4, 64 * 4 * 4 + 3, 256},
      {"RGB24", AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_RGB24, 1366, 768, 1366 * 3 * 768, 4098},
      {"short packet", AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_BGR0, 1920, 1080, 1920 * 4 * 1079, 0},
      {"planar", AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_YUV420P, 64, 64, 64 * 64 * 3 / 2, 0},
      {"not raw", AV_CODEC_ID_MJPEG, AV_PIX_FMT_BGR0, 64, 64, 64 * 64 * 4, 0},
  };
  for (const auto& c : cases) {
    ff::PacketPtr pkt = ff::MakePacket();
    ASSERT_EQ(av_new_packet(pkt.get(), c.size), 0);
    AVCodecParameters par{};
    par.codec_type = AVMEDIA_TYPE_VIDEO;
    par.codec_id = c.codec;
    par.format = c.format;
    par.width = c.w;
    par.height = c.h;
    const auto pic = PictureFromRawPacket(*pkt, par);
    if (c.stride == 0) {
      EXPECT_FALSE(pic) << c.what;
      continue;
    }
    ASSERT_TRUE(pic) << c.what;
    EXPECT_EQ(pic->data[0], pkt->data) << c.what;
    EXPECT_EQ(pic->stride[0], c.stride) << c.what;
    EXPECT_EQ(pic->width, c.w) << c.what;
    EXPECT_EQ(pic->height, c.h) << c.what;
    EXPECT_EQ(pic->format, c.format) << c.what;
  }
}

}  // namespace
}  // namespace kestova
