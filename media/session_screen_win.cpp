#include "media/capture.h"
#include "media/device_screen.h"
#include "media/screen_capture.h"

namespace kestova {

// Windows has the one screen source, gdigrab.
std::unique_ptr<ScreenSource> MakeSessionScreenSource(const CaptureSettings& settings,
                                                      SendQueue& packets) {
  ScreenCaptureOptions options;
  if (settings.screen_unknown) options.notices.push_back(UnknownScreenSettingNotice());
  return std::make_unique<ScreenCapture>(std::make_unique<DeviceScreenBackend>(), packets,
                                         std::move(options));
}

// Windows screen capture asks no questions.
void WithdrawScreenQuestions() {}

}  // namespace kestova
