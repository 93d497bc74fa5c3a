// Screen capture and frame pacing (TEncodeAV). Placeholder until the video pipeline lands.
#pragma once

#include "media/capture.h"

namespace kestova {

class TEncodeAV final : public ScreenCapture {
 public:
  int initialize(int32_t, int32_t, int32_t, int32_t) override { return -9; }
  void Start() override {}
  void Stop() override {}
  void setWorkState(bool) override {}
  void SetInterval(int32_t) override {}
  void GetFrameCount(int32_t& screenFramerate, int32_t& interval) override {
    screenFramerate = 0;
    interval = 0;
  }
  int32_t GetPackage(MediaBlock&) override { return -1; }
};

}  // namespace kestova
