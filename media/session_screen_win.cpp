#include "media/capture.h"
#include "media/screen_capture.h"

namespace kestova {

std::unique_ptr<ScreenSource> MakeSessionScreenSource(const std::string&) {
  return std::make_unique<ScreenCapture>();
}

// Windows screen capture asks no questions.
void WithdrawScreenQuestions() {}

}  // namespace kestova
