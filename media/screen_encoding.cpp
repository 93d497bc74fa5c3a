#include "media/screen_encoding.h"

#include "media/pacing.h"

namespace kestova {

int ScreenEncoding::Open(const AVCodecParameters& stream, const H264Settings& settings,
                         const StatusReport& report) {
  auto worker = std::make_unique<VideoEncoderWorker>();
  if (report) worker->SetReport(report);
  if (const int r = worker->Open(stream, settings); r != 0) return r;
  worker->Start();
  worker_ = std::move(worker);
  return 0;
}

void ScreenEncoding::SetDoorbell(std::shared_ptr<Doorbell> bell) {
  if (worker_) worker_->Packets().SetDoorbell(std::move(bell));
}

int32_t ScreenEncoding::SetOutputRate(int32_t rate) {
  const int32_t paced = ClampEncoderFrameRate(rate);
  output_rate_.store(rate);
  if (worker_) worker_->SetOutputRate(paced);
  return paced;
}

void ScreenEncoding::GetRates(int32_t& capture_rate, int32_t& output_rate) const {
  capture_rate = capture_rate_.load();
  output_rate = output_rate_.load();
}

int32_t ScreenEncoding::TakePacket(MediaBlock& out) {
  return worker_ ? worker_->TakePacket(out) : -1;
}

void ScreenEncoding::StartAfresh() {
  if (!worker_) return;
  worker_->Packets().Clear();
  worker_->RequestKeyFrame();
}

void ScreenEncoding::Stop() {
  if (worker_) worker_->Stop();
  worker_.reset();
}

}  // namespace kestova
