#include "media/sound_capture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "media/ff_sound_input.h"
#include "platform/log.h"
#include "platform/system.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace kestova {

namespace {

struct ChunkRow {
  int rate;
  int32_t first;  // when counter mod cycle is 0
  int32_t other;
  int cycle;
};

// Fixed counts. Over a cycle they sum to 1024 x rate / 48000, except 11025, 22050 and
// 88200 Hz, which run slightly ahead; the worker's drain of the resampler absorbs that.
constexpr ChunkRow kChunkRows[] = {
    {7350, 156, 157, 5},    {8000, 170, 171, 3},    {11025, 235, 236, 5},   {12000, 256, 256, 1},
    {16000, 340, 342, 3},   {22050, 467, 470, 5},   {24000, 512, 512, 1},   {32000, 682, 683, 3},
    {44100, 940, 941, 5},   {48000, 1024, 1024, 1}, {64000, 1364, 1366, 3}, {88200, 1879, 1881, 5},
    {96000, 2048, 2048, 1},
};

}  // namespace

int32_t GetInSamples(int sample_rate, int64_t counter) {
  for (const ChunkRow& row : kChunkRows) {
    if (row.rate == sample_rate) return counter % row.cycle == 0 ? row.first : row.other;
  }
  if (sample_rate <= 0) return 0;
  // Chunk k holds floor((k+1) q / d) - floor(k q / d) frames; the pattern repeats every
  // d / gcd(q, d) chunks, which keeps the products small.
  const int64_t q = int64_t{kAacSamples} * sample_rate;
  const int64_t d = kAacRate;
  const int64_t period = d / std::gcd(q, d);
  const int64_t k = (counter % period + period) % period;
  return static_cast<int32_t>((k + 1) * q / d - k * q / d);
}

std::string SampleFmtName(int format) {
  static const char* const kNames[] = {
      "AV_SAMPLE_FMT_U8",   "AV_SAMPLE_FMT_S16",  "AV_SAMPLE_FMT_S32",  "AV_SAMPLE_FMT_FLT",
      "AV_SAMPLE_FMT_DBL",  "AV_SAMPLE_FMT_U8P",  "AV_SAMPLE_FMT_S16P", "AV_SAMPLE_FMT_S32P",
      "AV_SAMPLE_FMT_FLTP", "AV_SAMPLE_FMT_DBLP", "AV_SAMPLE_FMT_S64",  "AV_SAMPLE_FMT_S64P",
      "AV_SAMPLE_FMT_NB"};
  if (format == -1) return "AV_SAMPLE_FMT_NONE";
  if (format >= 0 && format < 13) return kNames[format];
  return "No name";
}

SoundDevice DefaultSoundDevice() {
  return SoundCaptureInput();
}

// ---- SoundChunker ----

void SoundChunker::Reset(AVSampleFormat device_format, int device_channels, int device_rate) {
  sample_fmt_ = device_format;
  channels = device_channels;
  sample_rate = device_rate;
  sample_size = av_get_bytes_per_sample(device_format);
  frame_bytes_ = sample_size * channels;
  chunks_cut_ = 0;
  next_chunk_samples_ = GetInSamples(sample_rate, 0);
  held_size_ = 0;
  anchor_us_ = kNoTime;
  anchor_samples_ = 0;
  late_reads_ = 0;
  late_min_us_ = INT64_MAX;
}

void SoundChunker::Reanchor(int64_t start_us) {
  anchor_us_ = start_us;
  anchor_samples_ = 0;
  late_reads_ = 0;
  late_min_us_ = INT64_MAX;
}

int64_t SoundChunker::HeldStartUs() const {
  if (anchor_us_ == kNoTime) return kNoTime;
  return anchor_us_ + av_rescale(anchor_samples_, 1000000, sample_rate);
}

bool SoundChunker::Append(const uint8_t* data, size_t n) {
  if (held_size_ + n > kBufferSize) return false;
  std::memcpy(held_pcm_.data() + held_size_, data, n);
  held_size_ += n;
  return true;
}

void SoundChunker::Stamp(int64_t first_sample_us) {
  if (first_sample_us == kNoTime) return;
  const int64_t held = static_cast<int64_t>(held_size_ / static_cast<size_t>(frame_bytes_));
  const int64_t start = first_sample_us - av_rescale(held, 1000000, sample_rate);
  // The count's time, unless the given one is earlier (the anchor came from a late read)
  // or every read of a whole window came far later (samples lost on the way); a single
  // late read is the machine being busy.
  const int64_t counted = HeldStartUs();
  if (counted == kNoTime || start < counted - kEarlierUs) {
    Reanchor(start);
  } else {
    late_min_us_ = std::min(late_min_us_, start - counted);
    if (++late_reads_ >= kLateWindowReads) {
      if (late_min_us_ > kLaterUs) Reanchor(counted + late_min_us_);
      late_reads_ = 0;
      late_min_us_ = INT64_MAX;
    }
  }
}

bool SoundChunker::AppendPcm(const uint8_t* data, size_t n, int64_t first_sample_us) {
  if (frame_bytes_ <= 0 || held_size_ + n > kBufferSize) return false;
  if (n == 0) return true;
  Stamp(first_sample_us);
  return Append(data, n);
}

bool SoundChunker::AppendFrame(const AVFrame& frame, int64_t first_sample_us) {
  if (frame.format != sample_fmt_ || frame.ch_layout.nb_channels != channels ||
      frame.nb_samples < 0 || frame_bytes_ <= 0) {
    return false;
  }
  const auto n = static_cast<size_t>(frame.nb_samples) * static_cast<size_t>(frame_bytes_);
  if (!av_sample_fmt_is_planar(sample_fmt_)) {
    return AppendPcm(frame.extended_data[0], n, first_sample_us);
  }
  if (held_size_ + n > kBufferSize) return false;
  Stamp(first_sample_us);
  // One plane per channel: weave them into interleaved sample frames.
  const auto size = static_cast<size_t>(sample_size);
  uint8_t* dst = held_pcm_.data() + held_size_;
  for (int i = 0; i < frame.nb_samples; ++i) {
    for (int c = 0; c < channels; ++c) {
      std::memcpy(dst, frame.extended_data[c] + static_cast<size_t>(i) * size, size);
      dst += size;
    }
  }
  held_size_ += n;
  return true;
}

int SoundChunker::CutChunks() {
  int cut = 0;
  if (frame_bytes_ <= 0) return 0;
  while (next_chunk_samples_ > 0 && held_size_ >= static_cast<size_t>(next_chunk_samples_) *
                                                      static_cast<size_t>(frame_bytes_)) {
    next_chunk_samples_ = GetInSamples(sample_rate, chunks_cut_);
    const size_t need =
        static_cast<size_t>(next_chunk_samples_) * static_cast<size_t>(frame_bytes_);
    if (next_chunk_samples_ <= 0 || held_size_ < need) break;
    ++chunks_cut_;
    SoundChunk chunk;
    chunk.pcm.assign(held_pcm_.begin(), held_pcm_.begin() + static_cast<std::ptrdiff_t>(need));
    chunk.samples = next_chunk_samples_;
    chunk.new_run = chunks_cut_ == 1;
    chunk.first_sample_us = HeldStartUs();
    anchor_samples_ += next_chunk_samples_;
    sink_(std::move(chunk));
    std::memmove(held_pcm_.data(), held_pcm_.data() + need, held_size_ - need);
    held_size_ -= need;
    ++cut;
  }
  return cut;
}

// ---- ResumeDrain ----

ResumeDrain::Verdict ResumeDrain::Feed(const Piece& piece) {
  skip_ = 0;
  if (!active_) return Verdict::kLive;
  if (piece.first_sample_us != kNoTime && resume_us_ != kNoTime && piece.rate > 0) {
    keeping_ = false;
    const int64_t end = piece.first_sample_us + av_rescale(piece.samples, 1000000, piece.rate);
    if (end <= resume_us_) return Verdict::kDrop;
    active_ = false;
    if (piece.first_sample_us < resume_us_) {
      skip_ = std::min(piece.samples,
                       av_rescale(resume_us_ - piece.first_sample_us, piece.rate, 1000000));
    }
    return Verdict::kLive;
  }
  if (!piece.waited) {
    keeping_ = false;
    return Verdict::kDrop;
  }
  if (!keeping_) {
    keeping_ = true;
    return Verdict::kKeep;
  }
  active_ = keeping_ = false;
  return Verdict::kLive;
}

// ---- SoundCapture ----

namespace {

constexpr const char* kLog = "sound capture";

AVSampleFormat SampleFormatOf(PcmType type) {
  switch (type) {
    case PcmType::kS16:
      return AV_SAMPLE_FMT_S16;
    case PcmType::kS32:
      return AV_SAMPLE_FMT_S32;
    case PcmType::kFloat32:
      break;
  }
  return AV_SAMPLE_FMT_FLT;
}

}  // namespace

SoundCapture::SoundCapture(SendQueue& packets, std::unique_ptr<SoundInput> input)
    : WorkerThread("sound capture", ThreadPriority::kRaised),
      input_(std::move(input)),
      packets_(packets) {}

SoundCapture::SoundCapture(SendQueue& packets, SoundDevice device)
    : SoundCapture(packets, MakeFfmpegSoundInput(std::move(device))) {}

SoundCapture::~SoundCapture() {
  Stop();
}

int SoundCapture::SetUp() {
  paused_.store(true);
  no_device_.store(true);
  std::string error;
  const int opened = input_->Open(error);
  if (opened != 0) {
    log::Write(kLog, LogLevel::kError, error);
    return opened;
  }
  format_ = input_->Format();
  input_open_.store(true);
  sample_fmt_ = SampleFormatOf(format_.type);
  auto worker = std::make_unique<AudioEncoderWorker>(packets_);
  if (const int r = worker->Open(sample_fmt_, format_.channels, format_.rate); r != 0) return r;
  const AVCodecContext& enc = *worker->Encoder();
  out_format_ = enc.sample_fmt;
  out_rate_ = enc.sample_rate;
  out_channels_ = enc.ch_layout.nb_channels;
  worker_ = std::move(worker);
  AudioEncoderWorker* w = worker_.get();
  chunker_ =
      std::make_unique<SoundChunker>([w](SoundChunk&& chunk) { w->AddChunk(std::move(chunk)); });
  chunker_->Reset(sample_fmt_, format_.channels, format_.rate);
  w->Start();
  no_device_.store(false);
  return 0;
}

void SoundCapture::Start() {
  WorkerThread::Start();
}

void SoundCapture::Stop() {
  // The closed pause queue is the capture thread's one stop signal; the interrupt only wakes
  // a read or an open that waits.
  pause_states_.Close();
  input_->Interrupt();
  // The worker first: the capture thread may be handing it a chunk.
  if (worker_) worker_->Stop();
  WaitFor();
  worker_.reset();
  input_->Close();
  input_open_.store(false);
}

void SoundCapture::StartAfresh() {
  packets_.Clear();
}

void SoundCapture::SetPaused(bool pause) {
  const bool paused = no_device_.load() ? true : pause;
  if (!paused && paused_.load()) resumed_us_.store(WallClockUs());
  paused_.store(paused);
  // Only the newest state counts.
  pause_states_.Push(paused, [](size_t, const bool&) { return true; });
}

std::string SoundCapture::AudioParameterText() {
  if (no_device_.load()) return {};
  return "源音频：" + SampleFmtName(sample_fmt_) + ", " + std::to_string(format_.rate) + ", " +
         std::to_string(format_.channels) + "通道;" + "   录制成：" + SampleFmtName(out_format_) +
         ", " + std::to_string(out_rate_) + ", " + std::to_string(out_channels_) + "通道";
}

// Opens the input on this thread. A failure is reported once until an open succeeds again.
bool SoundCapture::Reopen() {
  last_open_ = std::chrono::steady_clock::now();
  std::string error;
  int opened = input_->Open(error);
  if (opened == 0 && !(input_->Format() == format_)) {
    input_->Close();
    error = input_->Describe() + " came back in another format";
    opened = -4;
  }
  input_open_.store(opened == 0);
  if (opened != 0) {
    failed_reopens_.fetch_add(1);
    if (!failure_reported_ && !pause_states_.Closed()) {
      log::Write(kLog, LogLevel::kWarning, error);
      log::Status(kLog, LogLevel::kWarning, "声音输入中断，正在重新打开");
      failure_reported_ = true;
    }
    return false;
  }
  if (failure_reported_) {
    log::Status(kLog, LogLevel::kInfo, "声音输入已重新打开");
    failure_reported_ = false;
  }
  // A fresh start of the chunks and their stamps; a reopened stream holds no backlog.
  chunks_before_run_ += chunker_->ChunkCount();
  chunker_->Reset(sample_fmt_, format_.channels, format_.rate);
  kept_.pcm.clear();
  return true;
}

void SoundCapture::Execute() {
  if (no_device_.load()) return;
  // Opened by SetUp on the main thread, handed over with the start.
  bool open = true;
  last_open_ = std::chrono::steady_clock::now();
  bool paused = true;
  while (!pause_states_.Closed()) {
    // Look for a new state between reads, which the device paces. Closed: sleep until the
    // next try, or a new state.
    std::optional<bool> state;
    if (!open) {
      const auto next = last_open_ + kReopenEvery;
      state = pause_states_.PopFor(next - std::chrono::steady_clock::now());
      if (pause_states_.Closed()) return;
      if (!state && std::chrono::steady_clock::now() >= next) open = Reopen();
    } else {
      state = pause_states_.TryPop();
    }
    if (state && *state != paused) {
      paused = *state;
      // A console's start tries a closed input at once.
      if (!paused && !open) open = Reopen();
      if (!paused && open) Resume();
    }
    if (!open) continue;
    // Read through a pause too, so that the server keeps no backlog and its latency stays
    // low for the next console; what is read then is thrown away.
    const int read = input_->Read(piece_);
    if (read == 0) continue;
    if (read < 0) {
      failed_reads_.fetch_add(1);
      log::Write(kLog, LogLevel::kWarning,
                 "reading " + input_->Describe() + " failed; reopening it");
      input_->Close();
      input_open_.store(false);
      open = false;
      // Said when the stream breaks, whether or not the first reopen then works.
      if (!failure_reported_ && !pause_states_.Closed()) {
        log::Status(kLog, LogLevel::kWarning, "声音输入中断，正在重新打开");
        failure_reported_ = true;
      }
      // At most once every kReopenEvery: the first failure after a while tries at once.
      if (std::chrono::steady_clock::now() - last_open_ >= kReopenEvery) open = Reopen();
      continue;
    }
    if (!paused) Take(piece_, WallClockUs());
  }
}

void SoundCapture::Resume() {
  chunks_before_run_ += chunker_->ChunkCount();
  chunker_->Reset(sample_fmt_, format_.channels, format_.rate);
  kept_.pcm.clear();
  drain_.Start(resumed_us_.load());
}

// Passes one piece through the drain to the chunker, and cuts what it can.
void SoundCapture::Take(SoundPiece& piece, int64_t read_us) {
  const size_t frame_bytes =
      static_cast<size_t>(PcmBytesPerSample(format_.type)) * static_cast<size_t>(format_.channels);
  const auto samples = static_cast<int64_t>(piece.pcm.size() / frame_bytes);
  // Without a capture time, a read that waited returns as the piece's last sample arrives.
  auto start_us = [&](const SoundPiece& p, int64_t at, int64_t n) {
    return p.first_sample_us != kNoTime ? p.first_sample_us
                                        : at - av_rescale(n, 1000000, format_.rate);
  };
  switch (drain_.Feed({piece.first_sample_us, samples, format_.rate, piece.waited})) {
    case ResumeDrain::Verdict::kDrop:
      kept_.pcm.clear();
      return;
    case ResumeDrain::Verdict::kKeep:
      std::swap(kept_, piece);
      kept_read_us_ = read_us;
      return;
    case ResumeDrain::Verdict::kLive:
      break;
  }
  if (!kept_.pcm.empty()) {
    const auto n = static_cast<int64_t>(kept_.pcm.size() / frame_bytes);
    chunker_->AppendPcm(kept_.pcm.data(), static_cast<size_t>(n) * frame_bytes,
                        start_us(kept_, kept_read_us_, n));
    kept_.pcm.clear();
    chunker_->CutChunks();
  }
  const int64_t skip = drain_.Skip();
  const int64_t first = start_us(piece, read_us, samples) + av_rescale(skip, 1000000, format_.rate);
  // Samples that do not fit are dropped whole.
  chunker_->AppendPcm(piece.pcm.data() + static_cast<size_t>(skip) * frame_bytes,
                      static_cast<size_t>(samples - skip) * frame_bytes, first);
  chunker_->CutChunks();
  chunk_count_.store(chunks_before_run_ + chunker_->ChunkCount());
  held_bytes_.store(chunker_->HeldBytes());
}

}  // namespace kestova
