#include "media/screen_capture.h"

#include <cstdio>

#include "media/pacing.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
}

namespace kestova {
namespace {

// The rate the device captures at when nothing is asked of it ("framerate" option of
// x11grab and gdigrab); the build-in default when the device has no such option.
AVRational NominalRate(AVFormatContext* fmt) {
  uint8_t* text = nullptr;
  AVRational rate = kDefaultNominalCaptureRate;
  if (fmt->priv_data != nullptr && av_opt_get(fmt->priv_data, "framerate", 0, &text) >= 0 &&
      text != nullptr) {
    AVRational parsed{0, 1};
    if (av_parse_video_rate(&parsed, reinterpret_cast<const char*>(text)) >= 0) rate = parsed;
  }
  av_free(text);
  return rate;
}

}  // namespace

TEncodeAV::TEncodeAV() : TEncodeAV(ScreenCaptureOptions{}) {}

TEncodeAV::TEncodeAV(ScreenCaptureOptions options)
    : TThread("screen capture"), options_(std::move(options)) {}

TEncodeAV::~TEncodeAV() {
  Stop();
}

int TEncodeAV::initialize(int32_t nFrameRate, int32_t nWidth, int32_t nHeight, int32_t nBitrate) {
  nTotalFrameCount.store(0);
  nFrameEncode_Counter.store(0);
  nDstFrameCount.store(60);
  nCompressFrameRate = ClampCompressFrameRate(nFrameRate);
  nCompressWidth = nWidth;
  nCompressHeigh = nHeight;
  nCompressBitrate = nBitrate;
  bPause.store(true);
  avdevice_register_all();

  if (const int code = OpenDevice(); code != 0) {
    ReleaseAll();
    return code;
  }

  auto worker = std::make_unique<TEXTEncodeVIDEO>();
  worker->initialize(std::move(pCodecCtx), std::move(pH264CodecCtx), pH264Codec, std::move(pFrame),
                     std::move(pFrameYUV), std::move(img_convert_ctx),
                     static_cast<uint16_t>(nFrameRate), static_cast<uint16_t>(nWidth),
                     static_cast<uint16_t>(nHeight));
  worker->Start();
  EXTEncodeVIDEO = std::move(worker);
  return 0;
}

ff::InputContextPtr TEncodeAV::OpenInput() const {
  const AVInputFormat* ifmt = av_find_input_format(options_.input.format.c_str());
  if (ifmt == nullptr) return nullptr;
  // No options: the whole desktop at the device's own rate and size. avformat_open_input
  // makes the context and frees it again when it fails.
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, options_.input.url.c_str(), ifmt, nullptr) != 0) return nullptr;
  return ff::InputContextPtr(fmt);
}

int TEncodeAV::OpenDevice() {
  pFormatCtx = OpenInput();
  if (!pFormatCtx) {
    std::fprintf(stderr, "screen capture: cannot open %s input \"%s\"\n",
                 options_.input.format.c_str(), options_.input.url.c_str());
    return -9;
  }
  AVFormatContext* fmt = pFormatCtx.get();

  if (avformat_find_stream_info(fmt, nullptr) < 0) return -2;
  if (fmt->nb_streams < 1 || fmt->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    videoindex = -1;
    return -3;
  }
  videoindex = 0;
  AVStream* st = fmt->streams[0];

  pCodec = avcodec_find_decoder(st->codecpar->codec_id);
  pCodecCtx.reset(avcodec_alloc_context3(pCodec));
  if (!pCodecCtx || avcodec_parameters_to_context(pCodecCtx.get(), st->codecpar) < 0) return -4;
  pCodecCtx->framerate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  // Without a decoder every picture fails to decode later and is dropped there.
  if (pCodec != nullptr && avcodec_open2(pCodecCtx.get(), pCodec, nullptr) < 0) return -4;

  const CaptureRate rate = ResolveCaptureRate(pCodecCtx->framerate, NominalRate(fmt));
  iscreenFramerate.store(rate.rounded);
  capture_rate_assumed_ = rate.assumed;
  if (rate.assumed) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "The screen capture reports no frame rate; assuming the device's nominal %d/%d "
                  "(%d pictures per second).",
                  rate.used.num, rate.used.den, rate.rounded);
    setup_notice_ = text;
  }

  pFrame = ff::MakeFrame();
  pFrameYUV = MakeYuvFrame(nCompressWidth, nCompressHeigh, out_buffer);
  if (!pFrame || !pFrameYUV) return -4;

  img_convert_ctx.reset(sws_getContext(pCodecCtx->width, pCodecCtx->height, pCodecCtx->pix_fmt,
                                       nCompressWidth, nCompressHeigh, AV_PIX_FMT_YUV420P,
                                       SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!img_convert_ctx) return -4;

  H264Settings s;
  s.width = nCompressWidth;
  s.height = nCompressHeigh;
  s.frame_rate = nCompressFrameRate;
  s.bit_rate = nCompressBitrate;
  s.threads = options_.encoder_threads;
  return OpenH264Encoder(s, pH264CodecCtx, pH264Codec);
}

void TEncodeAV::Execute() {
  // Linux sleeps are fine grained already; the 1 ms system timer is a Windows matter
  // of the platform layer.
  bool was_paused = true;
  while (!Terminated()) {
    SleepMs(2);
    // Without a successful initialize there is nothing to read from.
    const bool paused = bPause.load() || !EXTEncodeVIDEO;
    if (!paused) {
      if (was_paused) RestartInput();
      CaptureStep();
    }
    was_paused = paused;
  }
}

void TEncodeAV::RestartInput() {
  // The screen devices keep their own time line from the last read and, after a pause,
  // deliver every picture they "missed" at once before they pace again: minutes of
  // pause would come out as a burst of thousands of pictures. A fresh input starts its
  // time line now. If it cannot be opened, the old one goes on.
  if (ff::InputContextPtr fresh = OpenInput()) pFormatCtx = std::move(fresh);
}

void TEncodeAV::CaptureStep() {
  ff::PacketPtr pkt = ff::MakePacket();
  if (!pkt) return;
  if (av_read_frame(pFormatCtx.get(), pkt.get()) < 0) return;  // tried again next round
  const auto captured = TEXTEncodeVIDEO::Clock::now();
  // fetch_add, so that a reset by SetInterval in between is not overwritten.
  const uint32_t total = nTotalFrameCount.fetch_add(1) + 1;
  const int32_t dst = nDstFrameCount.load();
  const int32_t screen = iscreenFramerate.load();
  realDiffFrameRate = static_cast<double>(dst) / static_cast<double>(screen);
  if (!PacingKeeps(total, nFrameEncode_Counter.load(), dst, screen)) return;  // dropped, freed
  while (!EXTEncodeVIDEO->GetIfNeedYUV()) {
    if (Terminated()) return;
    SleepMs(1);
  }
  if (EXTEncodeVIDEO->addYUV(pkt, captured) == 1) nFrameEncode_Counter.fetch_add(1);
}

void TEncodeAV::SetInterval(int32_t interval) {
  nDstFrameCount.store(interval);
  nTotalFrameCount.store(0);
  nFrameEncode_Counter.store(0);
  if (EXTEncodeVIDEO) EXTEncodeVIDEO->SetInterval(interval);
}

void TEncodeAV::GetFrameCount(int32_t& screenFramerate, int32_t& interval) {
  screenFramerate = iscreenFramerate.load();
  interval = nDstFrameCount.load();
}

int32_t TEncodeAV::GetPackage(MediaBlock& out) {
  return EXTEncodeVIDEO ? EXTEncodeVIDEO->GetPackage(out) : -1;
}

void TEncodeAV::Stop() {
  // The capture thread first: a capture step may be waiting for the worker.
  Terminate();
  WaitFor();
  if (EXTEncodeVIDEO) {
    EXTEncodeVIDEO->Terminate();
    EXTEncodeVIDEO->WaitFor();
  }
  ReleaseAll();
}

void TEncodeAV::ReleaseAll() {
  EXTEncodeVIDEO.reset();  // its queued blocks and its FFmpeg objects with it
  img_convert_ctx.reset();
  pFrameYUV.reset();
  pFrame.reset();
  pH264CodecCtx.reset();
  pCodecCtx.reset();
  out_buffer.reset();
  pFormatCtx.reset();
}

}  // namespace kestova
