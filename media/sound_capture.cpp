#include "media/sound_capture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "media/ff_input.h"
#include "platform/system.h"

extern "C" {
#include <libavdevice/avdevice.h>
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

// Lowest rate at which every chunk holds at least one sample frame.
constexpr int kMinSampleRate = (kAacRate + kAacSamples - 1) / kAacSamples;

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
  sample_fmt = device_format;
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

bool SoundChunker::AppendFrame(const AVFrame& frame, int64_t first_sample_us) {
  if (frame.format != sample_fmt || frame.ch_layout.nb_channels != channels ||
      frame.nb_samples < 0 || frame_bytes_ <= 0) {
    return false;
  }
  const auto n = static_cast<size_t>(frame.nb_samples) * static_cast<size_t>(frame_bytes_);
  if (held_size_ + n > kBufferSize) return false;
  if (first_sample_us != kNoTime) {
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
  if (!av_sample_fmt_is_planar(sample_fmt)) return Append(frame.extended_data[0], n);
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

// ---- SoundCapture ----

namespace {

// Left at its default the sound server may hand over sound in pieces of up to seconds,
// which the console would hear as delay. Ask for about one AAC frame of device samples.
SoundDevice WithLowLatencyOptions(SoundDevice device) {
  auto& options = device.options;
  auto find = [&](const std::string& key) {
    return std::find_if(options.begin(), options.end(),
                        [&](const auto& option) { return option.first == key; });
  };
  if (device.format == "pulse" && find("fragment_size") == options.end()) {
    auto option = [&](const char* key, int fallback) {
      const auto it = find(key);
      const int v = it != options.end() ? std::atoi(it->second.c_str()) : fallback;
      return v > 0 ? v : fallback;
    };
    // The pulse input delivers 16-bit samples at 48000 Hz in stereo unless told otherwise.
    const int rate = option("sample_rate", kAacRate);
    const int channels = option("channels", 2);
    const int64_t bytes = int64_t{GetInSamples(rate, 0)} * channels * 2;
    options.emplace_back("fragment_size", std::to_string(bytes));
  } else if (device.format == "dshow" && find("audio_buffer_size") == options.end()) {
    // In milliseconds: one 1024-sample frame at 48 kHz.
    options.emplace_back("audio_buffer_size", "21");
  }
  return device;
}

}  // namespace

ResumeDrain::Verdict ResumeDrain::Feed(bool read_waited) {
  if (!active_) return Verdict::kLive;
  if (!read_waited) {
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

SoundCapture::SoundCapture(SoundDevice device)
    : WorkerThread("sound capture"), device_(WithLowLatencyOptions(std::move(device))) {}

SoundCapture::~SoundCapture() {
  Stop();
}

int SoundCapture::SetUp() {
  paused_.store(true);
  const int result = OpenDevice();
  no_device_.store(result < 0);
  if (result < 0) {
    decoder_.reset();
    input_.reset();
  }
  return result;
}

void SoundCapture::Start() {
  WorkerThread::Start();
}

void SoundCapture::Stop() {
  Terminate();
  pause_states_.Close();
  // The worker first: the capture thread may be handing it a chunk.
  if (worker_) worker_->Stop();
  WaitFor();
  worker_.reset();
  decoder_.reset();
  input_.reset();
}

void SoundCapture::SetDoorbell(std::shared_ptr<Doorbell> bell) {
  if (worker_) worker_->Packets().SetDoorbell(std::move(bell));
}

void SoundCapture::StartAfresh() {
  if (worker_) worker_->Packets().Clear();
}

void SoundCapture::SetPaused(bool pause) {
  const bool paused = no_device_.load() ? true : pause;
  paused_.store(paused);
  // Only the newest state counts.
  pause_states_.Push(paused, [](size_t, const bool&) { return true; });
}

int32_t SoundCapture::TakePacket(MediaBlock& out) {
  if (no_device_.load() || !worker_) return -1;
  return worker_->TakePacket(out);
}

std::string SoundCapture::AudioParameterText() {
  if (no_device_.load()) return {};
  return "源音频：" + SampleFmtName(sample_fmt) + ", " + std::to_string(sample_rate) + ", " +
         std::to_string(channels) + "通道;" + "   录制成：" + SampleFmtName(out_format) + ", " +
         std::to_string(out_rate) + ", " + std::to_string(out_channels) + "通道";
}

int SoundCapture::Interrupted(void* self) {
  return static_cast<SoundCapture*>(self)->Terminated() ? 1 : 0;
}

ff::InputContextPtr SoundCapture::OpenInput() {
  // Lets Stop() break a read that waits for the device, where the input supports it.
  const AVIOInterruptCB interrupt{&SoundCapture::Interrupted, this};
  std::string error;
  ff::InputContextPtr fc = ff::OpenCaptureInput(device_, &error, &interrupt);
  if (!fc) std::fprintf(stderr, "sound capture: %s\n", error.c_str());
  return fc;
}

int SoundCapture::OpenDevice() {
  avdevice_register_all();
  packet_ = ff::MakePacket();
  kept_ = ff::MakePacket();
  frame_ = ff::MakeFrame();
  if (!packet_ || !kept_ || !frame_) return -1;
  input_ = OpenInput();
  if (!input_) return -1;
  AVFormatContext* fc = input_.get();

  if (avformat_find_stream_info(fc, nullptr) < 0) return -2;
  if (fc->nb_streams < 1 || fc->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    return -3;
  }

  const AVCodecParameters* par = fc->streams[0]->codecpar;
  device_time_base_ = fc->streams[0]->time_base;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (decoder == nullptr) return -4;
  decoder_.reset(avcodec_alloc_context3(decoder));
  if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), par) < 0 ||
      avcodec_open2(decoder_.get(), decoder, nullptr) < 0) {
    return -4;
  }
  sample_fmt = decoder_->sample_fmt;
  channels = decoder_->ch_layout.nb_channels;
  sample_rate = decoder_->sample_rate;
  if (av_get_bytes_per_sample(sample_fmt) <= 0 || channels <= 0 || sample_rate < kMinSampleRate) {
    return -4;
  }

  auto worker = std::make_unique<AudioEncoderWorker>();
  if (const int r = worker->Open(sample_fmt, channels, sample_rate); r != 0) return r;
  const AVCodecContext& enc = *worker->Encoder();
  out_format = enc.sample_fmt;
  out_rate = enc.sample_rate;
  out_channels = enc.ch_layout.nb_channels;
  worker_ = std::move(worker);
  AudioEncoderWorker* w = worker_.get();
  chunker_ =
      std::make_unique<SoundChunker>([w](SoundChunk&& chunk) { w->AddChunk(std::move(chunk)); });
  chunker_->Reset(sample_fmt, channels, sample_rate);
  w->Start();
  return 0;
}

void SoundCapture::Execute() {
  if (no_device_.load()) return;
  bool paused = true;
  while (!Terminated()) {
    // Paused: sleep until told otherwise. Running: look for a new state between reads,
    // which the device paces.
    const std::optional<bool> state = paused ? pause_states_.Pop() : pause_states_.TryPop();
    if (paused && !state) return;  // closed
    if (state && *state != paused) {
      paused = *state;
      if (paused) continue;
      Resume();
    } else if (paused) {
      continue;
    }
    if (CaptureStep() == -1 && !Terminated()) {
      // A device that fails is tried again a little later, not in a busy loop; a new
      // state or the stop ends the wait at once.
      if (std::optional<bool> next = pause_states_.PopFor(std::chrono::milliseconds(20)))
        pause_states_.Push(*next, [](size_t, const bool&) { return false; });
    }
  }
}

void SoundCapture::Resume() {
  avcodec_flush_buffers(decoder_.get());
  chunks_before_run_ += chunker_->ChunkCount();
  chunker_->Reset(sample_fmt, channels, sample_rate);
  av_packet_unref(kept_.get());
  drain_.Start();
}

int64_t SoundCapture::FrameStartUs(const AVFrame& frame, int64_t read_us) const {
  // A read that waited returns as the piece's last sample arrives.
  return read_us - av_rescale(frame.nb_samples, 1000000, sample_rate);
}

int SoundCapture::CaptureStep() {
  if (no_device_.load()) return -1;
  if (!input_) {
    input_ = OpenInput();
    if (!input_) return -1;
  }
  const auto asked = std::chrono::steady_clock::now();
  if (av_read_frame(input_.get(), packet_.get()) < 0) return -1;
  const int64_t read_us = MediaClockNowUs();
  switch (drain_.Feed(std::chrono::steady_clock::now() - asked >= kBufferedRead)) {
    case ResumeDrain::Verdict::kDrop:
      av_packet_unref(packet_.get());
      av_packet_unref(kept_.get());
      return 0;
    case ResumeDrain::Verdict::kKeep:
      av_packet_move_ref(kept_.get(), packet_.get());
      kept_read_us_ = read_us;
      return 0;
    case ResumeDrain::Verdict::kLive:
      break;
  }
  const int kept = kept_->size > 0 ? Decode(*kept_, kept_read_us_) : 0;
  const int latest = Decode(*packet_, read_us);
  return latest != 0 ? latest : kept;
}

// Decodes one read and hands its samples to the chunker; the packet is emptied.
int SoundCapture::Decode(AVPacket& packet, int64_t read_us) {
  if (packet.stream_index != 0) {
    av_packet_unref(&packet);
    return 0;
  }
  const int sent = avcodec_send_packet(decoder_.get(), &packet);
  av_packet_unref(&packet);
  if (sent < 0) return -2;
  int frames = 0;
  while (avcodec_receive_frame(decoder_.get(), frame_.get()) == 0) {
    ++frames;
    // Samples that do not fit are dropped whole.
    chunker_->AppendFrame(*frame_, FrameStartUs(*frame_, read_us));
    av_frame_unref(frame_.get());
    chunker_->CutChunks();
  }
  chunk_count_.store(chunks_before_run_ + chunker_->ChunkCount());
  held_bytes_.store(chunker_->HeldBytes());
  return frames > 0 ? 0 : -2;
}

}  // namespace kestova
