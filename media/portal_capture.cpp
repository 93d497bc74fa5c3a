#include "media/portal_capture.h"

#include <cstdio>

#include "media/pacing.h"
#include "platform/ini.h"
#include "platform/screen_source.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace kestova {
namespace {

AVPixelFormat AvFormat(PixelFormat f) {
  switch (f) {
    case PixelFormat::kBGRx:
      return AV_PIX_FMT_BGR0;
    case PixelFormat::kBGRA:
      return AV_PIX_FMT_BGRA;
    case PixelFormat::kRGBx:
      return AV_PIX_FMT_RGB0;
    case PixelFormat::kRGBA:
      return AV_PIX_FMT_RGBA;
  }
  return AV_PIX_FMT_BGR0;
}

void PushNewest(BlockingQueue<bool>& states, bool paused) {
  states.Push(paused, [](size_t, const bool&) { return true; });
}

}  // namespace

std::shared_ptr<const AVCodecParameters> RawVideoStream(const ScreenPicture& p) {
  AVCodecParameters* par = avcodec_parameters_alloc();
  if (par == nullptr) return nullptr;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_RAWVIDEO;
  par->format = AvFormat(p.format);
  par->width = p.width;
  par->height = p.height;
  return std::shared_ptr<const AVCodecParameters>(par, [](const AVCodecParameters* q) {
    auto* m = const_cast<AVCodecParameters*>(q);
    avcodec_parameters_free(&m);
  });
}

ff::PacketPtr RawVideoPacket(const std::shared_ptr<const ScreenPicture>& p) {
  ff::PacketPtr pkt = ff::MakePacket();
  if (!pkt) return pkt;
  const int row = p->width * 4;
  if (p->stride == row) {
    auto* keep = new std::shared_ptr<const ScreenPicture>(p);
    AVBufferRef* buf = av_buffer_create(
        const_cast<uint8_t*>(p->pixels.data()), p->pixels.size(),
        [](void* opaque, uint8_t*) {
          delete static_cast<std::shared_ptr<const ScreenPicture>*>(opaque);
        },
        keep, AV_BUFFER_FLAG_READONLY);
    if (buf == nullptr) {
      delete keep;
      return nullptr;
    }
    pkt->buf = buf;
    pkt->data = buf->data;
    pkt->size = static_cast<int>(p->pixels.size());
    return pkt;
  }
  if (av_new_packet(pkt.get(), row * p->height) < 0) return nullptr;
  for (int y = 0; y < p->height; ++y) {
    std::copy_n(p->pixels.data() + static_cast<size_t>(y) * p->stride, row,
                pkt->data + static_cast<size_t>(y) * row);
  }
  return pkt;
}

PortalScreenCapture::PortalScreenCapture(std::string settings_path)
    : WorkerThread("screen capture"), settings_path_(std::move(settings_path)) {}

PortalScreenCapture::~PortalScreenCapture() {
  Stop();
}

void PortalScreenCapture::Report(const std::string& text) const {
  std::fprintf(stderr, "screen capture: %s\n", text.c_str());
  if (report_) report_(text);
}

bool PortalScreenCapture::OpenStream(std::string& error) {
  const CaptureSettings settings = ReadCaptureSettings(settings_path_);
  PortalScreenCast::Options options;
  options.restore_token = QString::fromStdString(settings.restore_token);
  QString why;
  portal_ = PortalScreenCast::Open(options, why);
  if (!portal_) {
    error = why.toStdString();
    return false;
  }
  // The teacher agreed once; every later start goes straight through.
  const std::string token = portal_->RestoreToken().toStdString();
  if (!token.empty() && token != settings.restore_token) {
    try {
      StoreRestoreToken(settings_path_, token);
    } catch (const std::exception& e) {
      Report(std::string("无法保存屏幕共享的授权，下次启动时桌面会再次询问：") + e.what());
    }
  }
  stream_ = std::make_unique<PipeWireScreenStream>();
  return stream_->Start(
      portal_->PipeWireFd(), portal_->NodeId(), portal_->Width(), portal_->Height(),
      [this](std::shared_ptr<const ScreenPicture> picture) {
        if (!first_seen_.exchange(true)) first_picture_.Push(picture);
        repeater_.Push(std::move(picture));
      },
      [this](const std::string& reason) {
        QMetaObject::invokeMethod(
            &main_context_, [this, reason] { Reopen(reason); }, Qt::QueuedConnection);
      },
      error);
}

void PortalScreenCapture::Reopen(const std::string& reason) {
  if (stopping_.load()) return;
  Report("屏幕共享的画面已中断（" + reason + "），正在用保存的授权重新打开");
  stream_.reset();
  portal_.reset();
  std::string error;
  if (OpenStream(error)) {
    Report("已重新打开屏幕共享的画面");
  } else {
    Report("无法重新打开屏幕共享的画面：" + error);
  }
}

int PortalScreenCapture::SetUp(int32_t frame_rate, int32_t width, int32_t height,
                               int32_t bit_rate) {
  const int32_t encoder_rate = ClampEncoderFrameRate(frame_rate);
  encoding_.SetCaptureRate(encoder_rate);
  if (ReadCaptureSettings(settings_path_).screen_unknown) {
    setup_notice_ = "[Capture] Screen 的值无法识别，按 auto 选择屏幕来源";
  }
  std::string error;
  if (!OpenStream(error)) {
    setup_error_ = error;
    std::fprintf(stderr, "screen capture: %s\n", error.c_str());
    stream_.reset();
    portal_.reset();
    return -9;
  }
  // The worker opens from the picture's form, which the first picture tells for sure. A
  // still screen may send none yet: then the portal's size, and the worker follows the form
  // of the pictures that come.
  const std::optional<std::shared_ptr<const ScreenPicture>> first =
      first_picture_.PopFor(std::chrono::seconds(3));
  std::shared_ptr<const AVCodecParameters> stream;
  if (first) {
    stream = RawVideoStream(**first);
  } else if (portal_->Width() > 0 && portal_->Height() > 0) {
    ScreenPicture assumed;
    assumed.width = portal_->Width();
    assumed.height = portal_->Height();
    stream = RawVideoStream(assumed);
  }
  if (!stream) {
    setup_error_ = "屏幕共享已开始，但桌面没有送来任何画面";
    std::fprintf(stderr, "screen capture: %s\n", setup_error_.c_str());
    stream_.reset();
    portal_.reset();
    return -9;
  }
  const H264Settings s{
      .width = width, .height = height, .frame_rate = encoder_rate, .bit_rate = bit_rate};
  if (const int r = encoding_.Open(*stream, s, report_); r != 0) {
    stream_.reset();
    portal_.reset();
    return r;
  }
  return 0;
}

void PortalScreenCapture::SetPaused(bool paused) {
  PushNewest(pause_states_, paused);
}

void PortalScreenCapture::Execute() {
  VideoEncoderWorker* worker = encoding_.Worker();
  if (worker == nullptr) return;
  bool paused = true;
  PictureRepeater::Clock::time_point resumed{};
  // The stream parameters of the pictures' form, made again only when the form changes.
  std::shared_ptr<const AVCodecParameters> form;
  while (!Terminated()) {
    const std::optional<bool> state = paused ? pause_states_.Pop() : pause_states_.TryPop();
    if (paused && !state) return;  // closed
    if (state) {
      if (paused && !*state) resumed = PictureRepeater::Clock::now();
      paused = *state;
      if (paused) continue;
    }
    std::optional<PictureRepeater::Output> out = repeater_.Next();
    if (!out) return;  // closed
    // Slots of the pause are not made up for.
    if (out->slot + std::chrono::milliseconds(40) < resumed) continue;
    ff::PacketPtr pkt = RawVideoPacket(out->picture);
    if (!pkt) continue;
    const ScreenPicture& p = *out->picture;
    if (!form || form->width != p.width || form->height != p.height ||
        form->format != AvFormat(p.format)) {
      form = RawVideoStream(p);
    }
    CapturedPicture picture{std::move(pkt), out->slot, form};
    if (worker->HandOver(std::move(picture))) handed_count_.fetch_add(1);
  }
}

void PortalScreenCapture::SetOutputRate(int32_t rate) {
  repeater_.SetRate(encoding_.SetOutputRate(rate));
}

void PortalScreenCapture::Stop() {
  stopping_.store(true);
  if (stream_) stream_->Stop();
  repeater_.Close();
  first_picture_.Close();
  Terminate();
  pause_states_.Close();
  WaitFor();
  encoding_.Stop();
  stream_.reset();
  portal_.reset();
}

}  // namespace kestova
