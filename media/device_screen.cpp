#include "media/device_screen.h"

#include "media/capture_devices.h"
#include "media/ff_input.h"
#include "media/pacing.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
}

namespace kestova {
namespace {

// The rate the device captures at when nothing is asked of it ("framerate" option of
// x11grab and gdigrab); the built-in default when the device has no such option.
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

std::shared_ptr<const AVCodecParameters> SharedStream(const AVCodecParameters& par) {
  AVCodecParameters* copy = avcodec_parameters_alloc();
  if (copy == nullptr || avcodec_parameters_copy(copy, &par) < 0) {
    avcodec_parameters_free(&copy);
    return nullptr;
  }
  return std::shared_ptr<const AVCodecParameters>(copy, [](const AVCodecParameters* p) {
    auto* m = const_cast<AVCodecParameters*>(p);
    avcodec_parameters_free(&m);
  });
}

DeviceScreenBackend::DeviceScreenBackend() : DeviceScreenBackend(ScreenCaptureInput()) {}

DeviceScreenBackend::DeviceScreenBackend(CaptureInput input)
    : default_input_(std::move(input)), wanted_input_(default_input_) {}

int DeviceScreenBackend::Interrupted(void* self) {
  return static_cast<DeviceScreenBackend*>(self)->interrupted_.load() ? 1 : 0;
}

void DeviceScreenBackend::SetScreenRect(const std::optional<ScreenRect>& rect) {
  CaptureInput input = rect ? ScreenCaptureInput(*rect) : default_input_;
  std::lock_guard lock(input_lock_);
  wanted_input_ = std::move(input);
  input_changed_.store(true);
}

ff::InputContextPtr DeviceScreenBackend::OpenInput(std::string& error) {
  CaptureInput input;
  {
    std::lock_guard lock(input_lock_);
    input_changed_.store(false);
    input = wanted_input_;
  }
  const AVIOInterruptCB interrupt{&DeviceScreenBackend::Interrupted, this};
  return ff::OpenCaptureInput(input, &error, &interrupt);
}

int DeviceScreenBackend::Open(int32_t, ScreenStream& out, std::string& error) {
  if (!RegisterCaptureDevices(error)) return -9;
  input_ = OpenInput(error);
  if (!input_) return -9;
  AVFormatContext* fmt = input_.get();
  if (const int r = avformat_find_stream_info(fmt, nullptr); r < 0) {
    error = "no stream information: " + ff::ErrorText(r);
    input_.reset();
    return -2;
  }
  if (fmt->nb_streams < 1 || fmt->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    error = "stream 0 is not a video stream";
    input_.reset();
    return -3;
  }
  const AVStream* st = fmt->streams[0];
  const AVRational stream_rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  const CaptureRate rate = ResolveCaptureRate(stream_rate, NominalRate(fmt));
  out.stream = SharedStream(*st->codecpar);
  out.capture_rate = rate.rounded;
  out.device_rate = rate.used;
  out.rate_assumed = rate.assumed;
  if (!out.stream) {
    error = "out of memory";
    input_.reset();
    return -9;
  }
  return 0;
}

bool DeviceScreenBackend::Reinit(std::string& error) {
  // If the input cannot be opened, the old one goes on.
  ff::InputContextPtr fresh = OpenInput(error);
  if (!fresh) return false;
  if (fresh->nb_streams < 1) {
    error = "the input has no stream";
    return false;
  }
  std::shared_ptr<const AVCodecParameters> stream = SharedStream(*fresh->streams[0]->codecpar);
  if (!stream) {
    error = "out of memory";
    return false;
  }
  reopened_stream_ = std::move(stream);
  input_ = std::move(fresh);
  return true;
}

void DeviceScreenBackend::Resume() {
  // A fresh input starts its time line now. A new monitor that cannot be opened here is
  // asked for again by the next Read, whose Reinit then reports it.
  const bool new_rect = input_changed_.load();
  std::string error;
  if (!Reinit(error) && new_rect) input_changed_.store(true);
}

void DeviceScreenBackend::Rest() {
  input_.reset();
}

ScreenRead DeviceScreenBackend::Read(CapturedPicture& out, std::string& error) {
  if (input_changed_.load()) return ScreenRead::kReinit;
  // Closed by a rest, and Resume could not open it again: each read tries.
  if (!input_ && !Reinit(error)) return ScreenRead::kError;
  ff::PacketPtr pkt = ff::MakePacket();
  if (!pkt) {
    error = "out of memory";
    return ScreenRead::kError;
  }
  if (const int r = av_read_frame(input_.get(), pkt.get()); r < 0) {
    if (interrupted_.load()) return ScreenRead::kInterrupted;
    error = "read failed: " + ff::ErrorText(r);
    return ScreenRead::kError;
  }
  out = {std::move(pkt), CapturedPicture::Clock::now(), reopened_stream_};
  return ScreenRead::kPicture;
}

}  // namespace kestova
