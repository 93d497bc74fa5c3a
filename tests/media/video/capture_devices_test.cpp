// The capture devices in a program that does not link libavdevice: absent until the first
// registration loads it, then there for every caller, whichever thread asks.
#include "media/capture_devices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kestova {
namespace {

bool AvdeviceMapped() {
  std::ifstream maps("/proc/self/maps");
  const std::string text{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
  return text.find("/libavdevice.so") != std::string::npos;
}

TEST(CaptureDevicesTest, LoadedByTheFirstRegistrationAndRegisteredOnce) {
  ASSERT_FALSE(AvdeviceMapped()) << "libavdevice is loaded before any registration";
  EXPECT_EQ(av_find_input_format("x11grab"), nullptr);

  std::vector<int> done(8, 0);
  std::vector<std::string> errors(done.size());
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < done.size(); ++i) {
      threads.emplace_back([&, i] { done[i] = RegisterCaptureDevices(errors[i]) ? 1 : 0; });
    }
  }
  for (size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i], 1) << errors[i];
  EXPECT_TRUE(AvdeviceMapped());
  for (const char* device : {"x11grab", "pulse", "lavfi"}) {
    EXPECT_NE(av_find_input_format(device), nullptr) << device;
  }
  std::string error;
  EXPECT_TRUE(RegisterCaptureDevices(error));
  EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace kestova
