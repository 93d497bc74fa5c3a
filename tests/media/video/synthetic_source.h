// Captured pictures without a screen: BGR0 frames as the screen device delivers them,
// and a worker opened from the stream parameters such a screen input reports.
#pragma once

#include <cstdint>
#include <memory>

#include "media/ffmpeg_ptr.h"
#include "media/picture_converter.h"
#include "media/video_encoder.h"

namespace kestova::testing {

// A YUV 4:2:0 frame of the given size with its planes; throws when out of memory.
ff::FramePtr YuvFrame(int width, int height);

// PSNR of plane `p` of `a` inside `ra` against `b` inside `rb` (same sizes), in luma
// coordinates; chroma planes take the halved rectangle. 99 for equal planes.
double PlanePsnr(const AVFrame& a, PictureRect ra, const AVFrame& b, PictureRect rb, int p);

// A BGR0 picture of the given size: a gradient with a box that moves with `index`;
// with `noise`, every pixel random (hard to compress).
ff::PacketPtr SyntheticPicture(int width, int height, int index, bool noise = false);

// The stream parameters of raw pictures of this pixel format and size, as a screen input
// reports them.
std::shared_ptr<AVCodecParameters> RawStream(int format, int width, int height);

// A worker opened for rawvideo BGR0 pictures at the capture size, with the program's
// H.264 encoder at the output size; not started.
struct WorkerRig {
  WorkerRig(int capture_w, int capture_h, int out_w, int out_h, int32_t frame_rate);
  ~WorkerRig();
  SendQueue packets{SendQueue::Overflow::kVideo};  // the worker's sink
  std::unique_ptr<VideoEncoderWorker> worker;
  const AVCodecContext* encoder = nullptr;  // owned by the worker
};

}  // namespace kestova::testing
