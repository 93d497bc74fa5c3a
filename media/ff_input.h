// Opening a capture input (platform/system.h CaptureInput) with all its options. Every
// option must be taken by the device: one it ignored would leave it capturing something
// else than asked (the whole desktop instead of one monitor), so that counts as a failure.
#pragma once

#include <string>

#include "media/ffmpeg_ptr.h"
#include "platform/system.h"

namespace kestova::ff {

// Null when the input cannot be opened; then *error (when given) says why, in one line.
// Needs RegisterCaptureDevices() (capture_devices.h) to have succeeded. interrupt, when given, ends
// an open or a read that waits for the device.
InputContextPtr OpenCaptureInput(const CaptureInput& input, std::string* error = nullptr,
                                 const AVIOInterruptCB* interrupt = nullptr);

}  // namespace kestova::ff
