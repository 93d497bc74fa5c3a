#include <optional>
#include <string>

#include "media/screen_capture.h"
#include "media/sound_capture.h"

namespace kestova {
namespace {

class DeviceCaptureFactory final : public SourceFactory {
 public:
  explicit DeviceCaptureFactory(std::optional<std::string> settings_path = std::nullopt)
      : settings_path_(std::move(settings_path)) {}
  std::unique_ptr<ScreenSource> MakeScreenCapture() override {
    if (settings_path_) return MakeSessionScreenSource(*settings_path_);
    return std::make_unique<ScreenCapture>();
  }
  std::unique_ptr<SoundSource> MakeSoundCapture() override {
    return std::make_unique<SoundCapture>();
  }

 private:
  std::optional<std::string> settings_path_;
};

}  // namespace

std::unique_ptr<SourceFactory> MakeDeviceSourceFactory() {
  return std::make_unique<DeviceCaptureFactory>();
}

std::unique_ptr<SourceFactory> MakeDeviceSourceFactory(const std::string& settings_path) {
  return std::make_unique<DeviceCaptureFactory>(settings_path);
}

}  // namespace kestova
