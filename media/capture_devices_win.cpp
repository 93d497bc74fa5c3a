#include "media/capture_devices.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

namespace kestova {

// The static build links libavdevice; registering twice is harmless.
bool RegisterCaptureDevices(std::string&) {
  avdevice_register_all();
  return true;
}

}  // namespace kestova
