// FFmpeg's capture devices (x11grab, pulse; gdigrab, dshow) registered with libavformat,
// once per process. On Linux libavdevice is loaded only here, at the first capture open: it
// brings some sixty libraries of its own that a program waiting for its first console should
// not carry. The static Windows build links it.
#pragma once

#include <string>

namespace kestova {

// True once the devices are registered; thread-safe, and every later call returns the first
// call's result. False when libavdevice cannot be loaded; then error says why, in one line.
bool RegisterCaptureDevices(std::string& error);

}  // namespace kestova
