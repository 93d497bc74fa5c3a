#include "console/link.h"

namespace kestova {

struct TIPADDataReceive::Impl {
  std::unique_ptr<CaptureFactory> factory;
  std::function<void(const std::string&)> show_status;
  uint16_t port;
};

TIPADDataReceive::TIPADDataReceive(std::unique_ptr<CaptureFactory> factory,
                                   std::function<void(const std::string&)> show_status,
                                   uint16_t port)
    : TThread("console-link"),
      impl_(std::make_unique<Impl>(Impl{std::move(factory), std::move(show_status), port})) {}

TIPADDataReceive::~TIPADDataReceive() {
  Terminate();
  WaitFor();
}

int TIPADDataReceive::ini_ext(int32_t, int32_t, int32_t, int32_t) {
  return -1;
}
void TIPADDataReceive::initialize() {}
void TIPADDataReceive::SetAudioEnable(bool) {}
bool TIPADDataReceive::GetAudioDeviceEnable() const {
  return false;
}
std::string TIPADDataReceive::GetAudioParamStr() {
  return {};
}
void TIPADDataReceive::SetInterval(int32_t) {}
int TIPADDataReceive::GetFrameCount(int32_t& screenFramerate, int32_t& interval) {
  screenFramerate = 0;
  interval = 0;
  return -1;
}
uint16_t TIPADDataReceive::ListeningPort() const {
  return impl_->port;
}
void TIPADDataReceive::Execute() {
  while (!Terminated()) SleepMs(5);
}

}  // namespace kestova
