// Opening a capture input with its options, on FFmpeg's lavfi test source (no device needed).
#include "media/ff_input.h"

#include <gtest/gtest.h>

#include "media/capture_devices.h"

namespace kestova {
namespace {

class FfInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(RegisterCaptureDevices(error)) << error;
  }
};

TEST_F(FfInputTest, EveryOptionReachesTheDevice) {
  // The size comes from the options only, never from the input name.
  const CaptureInput input{"lavfi", "", {{"graph", "testsrc=size=64x48"}}};
  std::string error;
  const ff::InputContextPtr in = ff::OpenCaptureInput(input, &error);
  ASSERT_TRUE(in) << error;
  EXPECT_EQ(error, "");
  ASSERT_GE(in->nb_streams, 1u);
  EXPECT_EQ(in->streams[0]->codecpar->width, 64);
  EXPECT_EQ(in->streams[0]->codecpar->height, 48);
}

TEST_F(FfInputTest, FailuresSayWhatCouldNotBeOpenedAndWhy) {
  struct Case {
    const char* what;
    CaptureInput input;
    std::vector<std::string> error_parts;
  };
  for (const Case& c : {
           Case{"an option the device does not know",
                {"lavfi", "testsrc=size=64x48", {{"video_size", "32x24"}}},
                {"lavfi input \"testsrc=size=64x48\" video_size=32x24", "video_size"}},
           Case{"a graph that does not parse", {"lavfi", "no_such_filter", {}}, {"no_such_filter"}},
           Case{"no such input format", {"no-such-grabber", "x", {}}, {"no such input format"}},
       }) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(ff::OpenCaptureInput(c.input, &error));
    for (const std::string& part : c.error_parts) {
      EXPECT_NE(error.find(part), std::string::npos) << error;
    }
  }
  EXPECT_FALSE(ff::OpenCaptureInput({"no-such-grabber", "x", {}})) << "without an error text too";
}

}  // namespace
}  // namespace kestova
