#include <optional>
#include <string>

#include "media/ff_sound_input.h"
#include "media/screen_capture.h"
#include "media/sound_capture.h"

namespace kestova {
namespace {

class DeviceCaptureFactory final : public SourceFactory {
 public:
  explicit DeviceCaptureFactory(std::optional<std::string> settings_path = std::nullopt,
                                std::string sound_device = {})
      : settings_path_(std::move(settings_path)), sound_device_(std::move(sound_device)) {}
  std::unique_ptr<ScreenSource> MakeScreenCapture() override {
    if (settings_path_) return MakeSessionScreenSource(*settings_path_);
    return std::make_unique<ScreenCapture>();
  }
  std::unique_ptr<SoundSource> MakeSoundCapture() override {
    return std::make_unique<SoundCapture>(MakeSoundInput(sound_device_));
  }

 private:
  std::optional<std::string> settings_path_;
  std::string sound_device_;
};

}  // namespace

std::unique_ptr<SourceFactory> MakeDeviceSourceFactory() {
  return std::make_unique<DeviceCaptureFactory>();
}

std::unique_ptr<SourceFactory> MakeDeviceSourceFactory(const std::string& settings_path,
                                                       const std::string& sound_device) {
  return std::make_unique<DeviceCaptureFactory>(settings_path, sound_device);
}

}  // namespace kestova
