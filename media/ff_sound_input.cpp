#include "media/ff_sound_input.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "media/audio_encoder.h"
#include "media/capture_devices.h"
#include "media/ff_input.h"
#include "media/ffmpeg_ptr.h"
#include "media/sound_capture.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

namespace kestova {
namespace {

// Left at its default the sound server may hand over sound in pieces of up to seconds,
// which the console would hear as delay. Ask for about one AAC frame of device samples.
CaptureInput WithLowLatencyOptions(CaptureInput device) {
  auto& options = device.options;
  auto find = [&](const std::string& key) {
    return std::find_if(options.begin(), options.end(),
                        [&](const auto& option) { return option.first == key; });
  };
  if (device.format == "pulse" && find("fragment_size") == options.end()) {
    auto option = [&](const char* key, int fallback) {
      const auto it = find(key);
      const int v = it != options.end() ? std::atoi(it->second.c_str()) : fallback;
      return v > 0 ? v : fallback;
    };
    // The pulse input delivers 16-bit samples at 48000 Hz in stereo unless told otherwise.
    const int rate = option("sample_rate", kAacRate);
    const int channels = option("channels", 2);
    const int64_t bytes = int64_t{GetInSamples(rate, 0)} * channels * 2;
    options.emplace_back("fragment_size", std::to_string(bytes));
  } else if (device.format == "dshow" && find("audio_buffer_size") == options.end()) {
    // In milliseconds: one 1024-sample frame at 48 kHz.
    options.emplace_back("audio_buffer_size", "21");
  }
  return device;
}

// Lowest rate at which every chunk holds at least one sample frame.
constexpr int kMinSampleRate = (kAacRate + kAacSamples - 1) / kAacSamples;

class FfmpegSoundInput final : public SoundInput {
 public:
  explicit FfmpegSoundInput(CaptureInput device)
      : device_(WithLowLatencyOptions(std::move(device))) {}
  ~FfmpegSoundInput() override { Close(); }
  FfmpegSoundInput(const FfmpegSoundInput&) = delete;
  FfmpegSoundInput& operator=(const FfmpegSoundInput&) = delete;

  int Open(std::string& error) override;
  PcmFormat Format() const override { return format_; }
  int Read(SoundPiece& piece) override;
  void Interrupt() override { interrupted_.store(true); }
  void Close() override {
    decoder_.reset();
    input_.reset();
  }
  std::string Describe() const override {
    return "FFmpeg's " + device_.format + " input \"" + device_.url + "\"";
  }

 private:
  static int Interrupted(void* self) {
    return static_cast<FfmpegSoundInput*>(self)->interrupted_.load() ? 1 : 0;
  }
  int OpenSteps(std::string& error);
  void AppendFrame(const AVFrame& frame, std::vector<uint8_t>& out) const;

  const CaptureInput device_;
  ff::InputContextPtr input_;
  ff::CodecContextPtr decoder_;
  ff::PacketPtr packet_ = ff::MakePacket();
  ff::FramePtr frame_ = ff::MakeFrame();
  PcmFormat format_;
  bool planar_ = false;
  std::atomic<bool> interrupted_{false};
  CaptureClock clock_;
  // A read faster than this came from what the input held, not from the device.
  static constexpr std::chrono::milliseconds kBufferedRead{3};
};

int FfmpegSoundInput::Open(std::string& error) {
  const int result = OpenSteps(error);
  if (result != 0) Close();
  return result;
}

int FfmpegSoundInput::OpenSteps(std::string& error) {
  Close();
  if (!packet_ || !frame_) return -1;
  if (std::string why; !RegisterCaptureDevices(why)) {
    error = Describe() + ": " + why;
    return -1;
  }
  // Lets Interrupt break an open or a read that waits for the device, where the input
  // supports it.
  const AVIOInterruptCB interrupt{&FfmpegSoundInput::Interrupted, this};
  input_ = ff::OpenCaptureInput(device_, &error, &interrupt);
  if (!input_) return -1;
  AVFormatContext* fc = input_.get();
  if (avformat_find_stream_info(fc, nullptr) < 0) {
    error = Describe() + ": no stream information";
    return -2;
  }
  if (fc->nb_streams < 1 || fc->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    error = Describe() + ": no sound";
    return -3;
  }
  const AVCodecParameters* par = fc->streams[0]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  error = Describe() + ": samples this program cannot take";
  if (decoder == nullptr) return -4;
  decoder_.reset(avcodec_alloc_context3(decoder));
  if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), par) < 0 ||
      avcodec_open2(decoder_.get(), decoder, nullptr) < 0) {
    return -4;
  }
  switch (av_get_packed_sample_fmt(decoder_->sample_fmt)) {
    case AV_SAMPLE_FMT_S16:
      format_.type = PcmType::kS16;
      break;
    case AV_SAMPLE_FMT_S32:
      format_.type = PcmType::kS32;
      break;
    case AV_SAMPLE_FMT_FLT:
      format_.type = PcmType::kFloat32;
      break;
    default:
      return -4;
  }
  planar_ = av_sample_fmt_is_planar(decoder_->sample_fmt) != 0;
  format_.channels = decoder_->ch_layout.nb_channels;
  format_.rate = decoder_->sample_rate;
  if (format_.channels <= 0 || format_.rate < kMinSampleRate) return -4;
  clock_.Reset(format_.rate);
  error.clear();
  return 0;
}

void FfmpegSoundInput::AppendFrame(const AVFrame& frame, std::vector<uint8_t>& out) const {
  const auto size = static_cast<size_t>(PcmBytesPerSample(format_.type));
  const auto channels = static_cast<size_t>(format_.channels);
  const auto samples = static_cast<size_t>(std::max(frame.nb_samples, 0));
  const size_t at = out.size();
  out.resize(at + samples * channels * size);
  if (!planar_) {
    std::memcpy(out.data() + at, frame.extended_data[0], samples * channels * size);
    return;
  }
  // One plane per channel: weave them into interleaved sample frames.
  uint8_t* dst = out.data() + at;
  for (size_t i = 0; i < samples; ++i) {
    for (size_t c = 0; c < channels; ++c) {
      std::memcpy(dst, frame.extended_data[c] + i * size, size);
      dst += size;
    }
  }
}

int FfmpegSoundInput::Read(SoundPiece& piece) {
  if (!input_ || !decoder_) return -1;
  for (;;) {
    if (interrupted_.load()) return 0;
    const auto asked = std::chrono::steady_clock::now();
    if (av_read_frame(input_.get(), packet_.get()) < 0) return interrupted_.load() ? 0 : -1;
    const bool waited = std::chrono::steady_clock::now() - asked >= kBufferedRead;
    if (packet_->stream_index != 0) {
      av_packet_unref(packet_.get());
      continue;
    }
    const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (sent < 0) continue;
    piece.pcm.clear();
    bool format_ok = true;
    while (avcodec_receive_frame(decoder_.get(), frame_.get()) == 0) {
      if (frame_->format != decoder_->sample_fmt ||
          frame_->ch_layout.nb_channels != format_.channels) {
        format_ok = false;  // a frame in another format is dropped whole
      } else {
        AppendFrame(*frame_, piece.pcm);
      }
      av_frame_unref(frame_.get());
    }
    if (piece.pcm.empty()) {
      if (!format_ok) return -1;
      continue;
    }
    piece.waited = waited;
    const auto frame_bytes =
        static_cast<size_t>(PcmBytesPerSample(format_.type) * format_.channels);
    piece.first_sample_us =
        clock_.Stamp(WallClockUs(), static_cast<int64_t>(piece.pcm.size() / frame_bytes));
    return 1;
  }
}

}  // namespace

std::unique_ptr<SoundInput> MakeFfmpegSoundInput(CaptureInput device) {
  return std::make_unique<FfmpegSoundInput>(std::move(device));
}

std::unique_ptr<SoundInput> MakeSoundInput(const std::string& device) {
  if (device.empty()) return MakeDefaultSoundInput();
  if (device == "recording") return MakeRecordingSoundInput();
  const size_t colon = device.find(':');
  if (colon == std::string::npos) {
    if (device == "dshow")
      return MakeFfmpegSoundInput({"dshow", "audio=virtual-audio-capturer", {}});
    if (device == "pulse") return MakeFfmpegSoundInput({"pulse", "@DEFAULT_MONITOR@", {}});
    return MakeFfmpegSoundInput({"dshow", "audio=" + device, {}});
  }
  return MakeFfmpegSoundInput({device.substr(0, colon), device.substr(colon + 1), {}});
}

}  // namespace kestova
