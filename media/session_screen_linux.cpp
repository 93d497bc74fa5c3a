#include "media/capture.h"
#include "media/device_screen.h"
#include "media/portal_backend.h"
#include "media/screen_capture.h"

namespace kestova {

std::unique_ptr<ScreenSource> MakeSessionScreenSource(const CaptureSettings& settings,
                                                      SendQueue& packets) {
  ScreenCaptureOptions options;
  if (settings.screen_unknown) options.notices.push_back(UnknownScreenSettingNotice());
  std::unique_ptr<ScreenBackend> backend;
  if (ChooseScreenBackend(settings.screen) == ScreenBackendKind::kPortal) {
    backend = std::make_unique<PortalScreenBackend>(settings.restore_token, settings.keep_token);
  } else {
    backend = std::make_unique<DeviceScreenBackend>();
  }
  return std::make_unique<ScreenCapture>(std::move(backend), packets, std::move(options));
}

void WithdrawScreenQuestions() {
  PortalScreenCast::WithdrawQuestions();
}

}  // namespace kestova
