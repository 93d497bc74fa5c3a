// Captured pictures without a screen: BGR0 frames as the screen device delivers them,
// and the decoder, scaler and encoder a worker needs, built like the capture builds them.
#pragma once

#include <cstdint>
#include <memory>

#include "media/ffmpeg_ptr.h"
#include "media/video_encoder.h"

namespace kestova::testing {

// A BGR0 picture of the given size: a gradient with a box that moves with `index`;
// with `noise`, every pixel random (hard to compress).
ff::PacketPtr SyntheticPicture(int width, int height, int index, bool noise = false);

// A worker set up with a rawvideo BGR0 decoder at the capture size, the scaler to the
// output size and the program's H.264 encoder; not started.
struct WorkerRig {
  WorkerRig(int capture_w, int capture_h, int out_w, int out_h, int32_t frame_rate,
            size_t staging_bytes = kVoutBufSize);
  ~WorkerRig();
  ff::AvBuffer<uint8_t> yuv_buffer;  // outlives the worker
  std::unique_ptr<TEXTEncodeVIDEO> worker;
  const AVCodecContext* encoder = nullptr;  // owned by the worker
};

}  // namespace kestova::testing
