// Sound capture and chunking (TEncodeAudio). Placeholder until the audio pipeline lands.
#pragma once

#include "media/capture.h"

namespace kestova {

class TEncodeAudio final : public SoundCapture {
 public:
  int initialize() override { return -1; }
  void Start() override {}
  void Stop() override {}
  void setWorkState(bool) override {}
  int32_t GetPackage(MediaBlock&) override { return -1; }
  std::string GetAudioParamStr() override { return {}; }
};

}  // namespace kestova
