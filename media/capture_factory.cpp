#include "media/screen_capture.h"
#include "media/sound_capture.h"

namespace kestova {
namespace {

class DeviceCaptureFactory final : public SourceFactory {
 public:
  std::unique_ptr<ScreenSource> MakeScreenCapture() override {
    return std::make_unique<ScreenCapture>();
  }
  std::unique_ptr<SoundSource> MakeSoundCapture() override {
    return std::make_unique<SoundCapture>();
  }
};

}  // namespace

std::unique_ptr<SourceFactory> MakeDeviceSourceFactory() {
  return std::make_unique<DeviceCaptureFactory>();
}

}  // namespace kestova
