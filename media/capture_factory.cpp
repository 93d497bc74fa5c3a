#include <optional>
#include <string>

#include "media/device_screen.h"
#include "media/ff_sound_input.h"
#include "media/screen_capture.h"
#include "media/sound_capture.h"

namespace kestova {
namespace {

class DeviceCaptureFactory final : public SourceFactory {
 public:
  explicit DeviceCaptureFactory(std::optional<CaptureSettings> settings = std::nullopt)
      : settings_(std::move(settings)) {}
  std::unique_ptr<ScreenSource> MakeScreenCapture(SendQueue& packets) override {
    if (settings_) return MakeSessionScreenSource(*settings_, packets);
    return std::make_unique<ScreenCapture>(std::make_unique<DeviceScreenBackend>(), packets);
  }
  std::unique_ptr<SoundSource> MakeSoundCapture(SendQueue& packets) override {
    return std::make_unique<SoundCapture>(
        packets, MakeSoundInput(settings_ ? settings_->sound_device : std::string()));
  }

 private:
  std::optional<CaptureSettings> settings_;
};

}  // namespace

std::unique_ptr<SourceFactory> MakeDeviceSourceFactory() {
  return std::make_unique<DeviceCaptureFactory>();
}

std::unique_ptr<SourceFactory> MakeDeviceSourceFactory(CaptureSettings settings) {
  return std::make_unique<DeviceCaptureFactory>(std::move(settings));
}

}  // namespace kestova
