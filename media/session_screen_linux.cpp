#include "media/capture.h"
#include "media/portal_capture.h"
#include "media/screen_capture.h"
#include "platform/screen_source.h"

namespace kestova {

std::unique_ptr<ScreenSource> MakeSessionScreenSource(const std::string& settings_path) {
  const CaptureSettings settings = ReadCaptureSettings(settings_path);
  if (ChooseScreenSource(settings.screen) == ScreenSourceKind::kPortal) {
    return std::make_unique<PortalScreenCapture>(settings_path);
  }
  return std::make_unique<ScreenCapture>();
}

void WithdrawScreenQuestions() {
  PortalScreenCast::WithdrawQuestions();
}

}  // namespace kestova
