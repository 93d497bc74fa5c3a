#include "media/screen_capture.h"
#include "media/sound_capture.h"

namespace kestova {
namespace {

class DeviceCaptureFactory final : public CaptureFactory {
 public:
  std::unique_ptr<ScreenCapture> MakeScreenCapture() override {
    return std::make_unique<TEncodeAV>();
  }
  std::unique_ptr<SoundCapture> MakeSoundCapture() override {
    return std::make_unique<TEncodeAudio>();
  }
};

}  // namespace

std::unique_ptr<CaptureFactory> MakeDeviceCaptureFactory() {
  return std::make_unique<DeviceCaptureFactory>();
}

}  // namespace kestova
