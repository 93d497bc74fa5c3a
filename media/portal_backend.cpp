#include "media/portal_backend.h"

#include <chrono>
#include <string_view>

#include "platform/log.h"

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

constexpr std::string_view kLog = "screen capture";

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

PortalScreenBackend::PortalScreenBackend(std::string restore_token,
                                         std::function<void(const std::string&)> keep_token)
    : restore_token_(std::move(restore_token)), keep_token_(std::move(keep_token)) {}

PortalScreenBackend::~PortalScreenBackend() {
  Interrupt();
  Close();
}

bool PortalScreenBackend::OpenStream(std::string& error) {
  PortalScreenCast::Options options;
  options.restore_token = QString::fromStdString(restore_token_);
  QString why;
  portal_ = PortalScreenCast::Open(options, why);
  if (!portal_) {
    error = why.toStdString();
    return false;
  }
  // The teacher agreed once; every later start goes straight through.
  const std::string token = portal_->RestoreToken().toStdString();
  if (!token.empty() && token != restore_token_) {
    restore_token_ = token;
    if (keep_token_) keep_token_(token);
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

void PortalScreenBackend::Reopen(const std::string& reason) {
  if (interrupted_.load()) return;
  stream_ends_.fetch_add(1);
  log::Status(kLog, LogLevel::kWarning,
              "屏幕共享的画面已中断（" + reason + "），正在用保存的授权重新打开");
  stream_.reset();
  portal_.reset();
  std::string error;
  if (OpenStream(error)) {
    log::Status(kLog, LogLevel::kInfo, "已重新打开屏幕共享的画面");
  } else {
    reopen_failures_.fetch_add(1);
    log::Status(kLog, LogLevel::kError, "无法重新打开屏幕共享的画面：" + error);
  }
}

int PortalScreenBackend::Open(int32_t encoder_rate, ScreenStream& out, std::string& error) {
  out.capture_rate = encoder_rate;
  out.device_rate = AVRational{encoder_rate, 1};
  if (!OpenStream(error)) {
    Close();
    return -9;
  }
  // The worker opens from the picture's form, which the first picture tells for sure. A
  // still screen may send none yet: then the portal's size, and the worker follows the form
  // of the pictures that come.
  const std::optional<std::shared_ptr<const ScreenPicture>> first =
      first_picture_.PopFor(std::chrono::seconds(3));
  if (first) {
    out.stream = RawVideoStream(**first);
  } else if (portal_->Width() > 0 && portal_->Height() > 0) {
    ScreenPicture assumed;
    assumed.width = portal_->Width();
    assumed.height = portal_->Height();
    out.stream = RawVideoStream(assumed);
  }
  if (!out.stream) {
    error = "屏幕共享已开始，但桌面没有送来任何画面";
    Close();
    return -9;
  }
  return 0;
}

ScreenRead PortalScreenBackend::Read(CapturedPicture& out, std::string& error) {
  for (;;) {
    std::optional<PictureRepeater::Output> next = repeater_.Next();
    if (!next) return ScreenRead::kInterrupted;  // closed
    // Slots of the pause are not made up for.
    if (next->slot + std::chrono::milliseconds(40) < resumed_) continue;
    ff::PacketPtr pkt = RawVideoPacket(next->picture);
    if (!pkt) {
      error = "out of memory for a picture";
      return ScreenRead::kError;
    }
    const ScreenPicture& p = *next->picture;
    if (!form_ || form_->width != p.width || form_->height != p.height ||
        form_->format != AvFormat(p.format)) {
      form_ = RawVideoStream(p);
    }
    out = {std::move(pkt), next->slot, form_};
    return ScreenRead::kPicture;
  }
}

void PortalScreenBackend::Interrupt() {
  interrupted_.store(true);
  if (stream_) stream_->Stop();
  repeater_.Close();
  first_picture_.Close();
}

void PortalScreenBackend::Close() {
  stream_.reset();
  portal_.reset();
}

}  // namespace kestova
