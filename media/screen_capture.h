// Screen capture and frame pacing (TEncodeAV).
//
// The capture thread reads the whole desktop picture by picture from the platform's
// screen device, keeps the pictures that give the output frame rate (media/pacing.h)
// and hands each kept one to its H.264 encoder worker, waiting while the worker is
// busy: at most one captured picture is in flight, and dropped pictures are freed
// before any decoding.
//
// Each time the capture resumes from a pause the input is opened afresh, so that the
// device paces from now on instead of making up for the pictures of the pause at once.
//
// initialize builds every FFmpeg object of the path (input, decoder, frames, scaler,
// encoder), hands them to the worker it creates and starts the worker. Stop (and the
// destructor) ends the capture thread first, since a capture step may be waiting for
// the worker, then stops the worker, then releases the input and the YUV buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "media/capture.h"
#include "media/ffmpeg_ptr.h"
#include "media/video_encoder.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace kestova {

struct ScreenCaptureOptions {
  CaptureInput input = ScreenCaptureInput();  // the desktop of this session
  // H.264 encoder threads; 0 leaves FFmpeg's default. Other values only for measuring.
  int32_t encoder_threads = 0;
};

class TEncodeAV final : public TThread, public ScreenCapture {
 public:
  TEncodeAV();
  explicit TEncodeAV(ScreenCaptureOptions options);
  ~TEncodeAV() override;

  // Main thread, once, before Start.
  // @retval 0   ready; the worker runs, the capture is paused
  // @retval -9  the capture input could not be opened
  // @retval -2  the stream information could not be read
  // @retval -3  stream 0 is not a video stream
  // @retval -4  the decoder (or the scaler) of the captured pictures could not be set up
  // @retval -10 no H.264 encoder available
  // @retval -11 the H.264 encoder would not open
  int initialize(int32_t nFrameRate, int32_t nWidth, int32_t nHeight, int32_t nBitrate) override;
  std::string SetupNotice() const override { return setup_notice_; }
  void Start() override { TThread::Start(); }
  void Stop() override;
  void setWorkState(bool bWorkState) override { bPause.store(bWorkState); }
  void SetInterval(int32_t interval) override;
  void GetFrameCount(int32_t& screenFramerate, int32_t& interval) override;
  int32_t GetPackage(MediaBlock& out) override;

  // Figures and state for tests and measurements.
  int32_t CompressFrameRate() const { return nCompressFrameRate; }
  uint32_t TotalFrameCount() const { return nTotalFrameCount.load(); }
  uint32_t FrameEncodeCounter() const { return nFrameEncode_Counter.load(); }
  bool CaptureRateAssumed() const { return capture_rate_assumed_; }
  // Null until initialize has succeeded, and again after Stop.
  const TEXTEncodeVIDEO* EncoderWorker() const { return EXTEncodeVIDEO.get(); }

 protected:
  void Execute() override;

 private:
  int OpenDevice();
  void CaptureStep();
  ff::InputContextPtr OpenInput() const;  // null when the device cannot be opened
  void RestartInput();
  void ReleaseAll();

  const ScreenCaptureOptions options_;

  // Set by initialize on the main thread before the capture thread starts; read-only after.
  int32_t nCompressFrameRate = 0;
  int32_t nCompressWidth = 0;
  int32_t nCompressHeigh = 0;
  int32_t nCompressBitrate = 0;
  int32_t videoindex = -1;
  bool capture_rate_assumed_ = false;
  std::string setup_notice_;

  // The capture input: the capture thread alone reads it once running.
  ff::InputContextPtr pFormatCtx;
  // Built by OpenDevice, moved into the worker by initialize.
  ff::CodecContextPtr pCodecCtx;
  ff::CodecContextPtr pH264CodecCtx;
  const AVCodec* pCodec = nullptr;
  const AVCodec* pH264Codec = nullptr;
  ff::FramePtr pFrame;
  ff::FramePtr pFrameYUV;
  ff::SwsPtr img_convert_ctx;
  // Pixel buffer of the worker's YUV frame; outlives the worker (declared before it).
  ff::AvBuffer<uint8_t> out_buffer;
  std::unique_ptr<TEXTEncodeVIDEO> EXTEncodeVIDEO;

  // Written by the main thread, read by the capture thread.
  std::atomic<bool> bPause{true};
  std::atomic<int32_t> nDstFrameCount{60};
  // Written by initialize, read by any thread.
  std::atomic<int32_t> iscreenFramerate{0};
  // Written by the capture thread (counting) and by SetInterval (reset to 0).
  std::atomic<uint32_t> nTotalFrameCount{0};
  std::atomic<uint32_t> nFrameEncode_Counter{0};
  double realDiffFrameRate = 0;  // capture thread only
};

}  // namespace kestova
