// The PipeWire side of the screen capture: one video stream on its own thread loop.
//
// Formats: 32-bit BGRx/BGRA/RGBx/RGBA at the monitor's size. Buffers: shared memory (MemFd,
// MemPtr), mapped by PipeWire (MAP_BUFFERS). No DMA-BUF modifier is offered, so a producer
// that could give DMA-BUF falls back to shared memory, which is always mappable here.
#include "platform/screencast.h"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/log.h"

namespace kestova {

namespace {

constexpr const char* kLog = "screen stream";

struct ThreadLoopDeleter {
  void operator()(pw_thread_loop* l) const { pw_thread_loop_destroy(l); }
};
struct ContextDeleter {
  void operator()(pw_context* c) const { pw_context_destroy(c); }
};
struct CoreDeleter {
  void operator()(pw_core* c) const { pw_core_disconnect(c); }
};
struct StreamDeleter {
  void operator()(pw_stream* s) const { pw_stream_destroy(s); }
};

// Holds the loop's lock for a scope; the loop thread's callbacks run with it held.
class LoopLock {
 public:
  explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~LoopLock() { pw_thread_loop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pw_thread_loop* loop_;
};

std::optional<PixelFormat> FromSpa(uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
      return PixelFormat::kBGRx;
    case SPA_VIDEO_FORMAT_BGRA:
      return PixelFormat::kBGRA;
    case SPA_VIDEO_FORMAT_RGBx:
      return PixelFormat::kRGBx;
    case SPA_VIDEO_FORMAT_RGBA:
      return PixelFormat::kRGBA;
    default:
      return std::nullopt;
  }
}

}  // namespace

struct PipeWireScreenStream::Impl {
  std::unique_ptr<pw_thread_loop, ThreadLoopDeleter> loop;
  std::unique_ptr<pw_context, ContextDeleter> context;
  std::unique_ptr<pw_core, CoreDeleter> core;
  std::unique_ptr<pw_stream, StreamDeleter> stream;
  spa_hook core_listener{};
  spa_hook stream_listener{};
  PictureCallback on_picture;
  EndCallback on_end;

  // Loop thread only (callbacks run with the loop lock).
  std::optional<PixelFormat> format;
  int width = 0;
  int height = 0;
  bool ended = false;
  // Pictures handed out are shared with their consumers; one whose consumers let go is
  // filled again instead of allocating 8 MB per picture. A repeater and an encoder hold at
  // most three between them; beyond kPoolSize a picture is not kept for reuse.
  static constexpr size_t kPoolSize = 4;
  std::vector<std::shared_ptr<ScreenPicture>> pool;

  void End(const std::string& reason) {
    if (ended) return;
    ended = true;
    if (on_end) on_end(reason);
  }

  std::shared_ptr<ScreenPicture> FreePicture() {
    for (auto& p : pool)
      if (p.use_count() == 1) {
        // Orders the consumer's last read before the writes into it.
        std::atomic_thread_fence(std::memory_order_acquire);
        return p;
      }
    if (pool.size() >= kPoolSize) return std::make_shared<ScreenPicture>();
    pool.push_back(std::make_shared<ScreenPicture>());
    return pool.back();
  }

  static void OnCoreError(void* data, uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<Impl*>(data);
    if (id != PW_ID_CORE) return;
    log::Write(kLog, LogLevel::kWarning,
               std::string("the PipeWire connection broke: ") + (message ? message : "no reason") +
                   ", " + spa_strerror(res));
    self->End("屏幕画面流的连接已断开");
  }

  static void OnState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<Impl*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
      log::Write(kLog, LogLevel::kWarning,
                 std::string("the stream failed: ") + (error ? error : "no reason"));
      self->End("屏幕画面流出错");
    } else if (state == PW_STREAM_STATE_UNCONNECTED) {
      self->End("屏幕画面流已结束（显示器或屏幕共享已不在）");
    }
  }

  static void OnParam(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Impl*>(data);
    if (param == nullptr || id != SPA_PARAM_Format) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    self->format = FromSpa(info.format);
    self->width = static_cast<int>(info.size.width);
    self->height = static_cast<int>(info.size.height);

    uint8_t buffer[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, buffer, sizeof buffer);
    const int stride = self->width * 4;
    const int data_types = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * self->height), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(data_types)));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(self->stream.get(), params, 2);
  }

  static void OnProcess(void* data) {
    auto* self = static_cast<Impl*>(data);
    // Only the newest buffer matters; older ones go back at once.
    pw_buffer* newest = nullptr;
    while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream.get())) {
      if (newest != nullptr) pw_stream_queue_buffer(self->stream.get(), newest);
      newest = b;
    }
    if (newest == nullptr) return;
    self->Deliver(newest->buffer);
    pw_stream_queue_buffer(self->stream.get(), newest);
  }

  static const pw_core_events& CoreEvents() {
    static const pw_core_events events = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.error = &OnCoreError;
      return e;
    }();
    return events;
  }

  static const pw_stream_events& StreamEvents() {
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &OnState;
      e.param_changed = &OnParam;
      e.process = &OnProcess;
      return e;
    }();
    return events;
  }

  void AddCoreListener() {
    // The macro casts the C way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
    pw_core_add_listener(core.get(), &core_listener, &CoreEvents(), this);
#pragma GCC diagnostic pop
  }

  // The thread loop and its context, the loop running.
  bool StartLoop(std::string& error) {
    loop.reset(pw_thread_loop_new("kestova-pw", nullptr));
    if (!loop) {
      error = "无法建立屏幕画面流的线程";
      return false;
    }
    context.reset(pw_context_new(pw_thread_loop_get_loop(loop.get()), nullptr, 0));
    if (!context) {
      error = "无法为屏幕画面流准备 PipeWire";
      return false;
    }
    if (pw_thread_loop_start(loop.get()) < 0) {
      error = "无法启动屏幕画面流的线程";
      return false;
    }
    return true;
  }

  // The core, on a duplicate of the portal's descriptor. Under the loop lock.
  bool Connect(int fd, std::string& error) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
      const int err = errno;
      log::Write(kLog, LogLevel::kError,
                 std::string("no duplicate of the PipeWire descriptor: ") + std::strerror(err));
      error = "屏幕画面流的连接无法使用";
      return false;
    }
    // Takes the duplicate, also on failure.
    core.reset(pw_context_connect_fd(context.get(), copy, nullptr, 0));
    if (!core) {
      const int err = errno;
      log::Write(kLog, LogLevel::kError,
                 std::string("no connection to PipeWire: ") + std::strerror(err));
      error = "无法连接屏幕画面流";
      return false;
    }
    AddCoreListener();
    return true;
  }

  // The formats offered: 32-bit RGB at the monitor's size preferred (any size when 0), any
  // rate.
  static const spa_pod* FormatParam(spa_pod_builder& b, int preferred_width, int preferred_height) {
    const spa_rectangle preferred{static_cast<uint32_t>(std::max(preferred_width, 1)),
                                  static_cast<uint32_t>(std::max(preferred_height, 1))};
    const spa_rectangle smallest{1, 1};
    const spa_rectangle largest{16384, 16384};
    const spa_fraction rate{0, 1};
    const spa_fraction no_rate{0, 1};
    const spa_fraction top_rate{1000, 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &smallest, &largest),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &no_rate, &top_rate)));
  }

  // The stream, linked to node; the monitor's size preferred. Under the loop lock, after
  // Connect.
  bool ConnectStream(uint32_t node, int monitor_width, int monitor_height, std::string& error) {
    stream.reset(pw_stream_new(core.get(), "kestova-screen",
                               pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                 "Capture", PW_KEY_MEDIA_ROLE, "Screen",
                                                 // When the monitor's node goes, the session
                                                 // manager then ends this stream with an error
                                                 // instead of linking it to another node.
                                                 PW_KEY_NODE_DONT_RECONNECT, "true", nullptr)));
    if (!stream) {
      error = "无法建立屏幕画面流";
      return false;
    }
    pw_stream_add_listener(stream.get(), &stream_listener, &StreamEvents(), this);
    uint8_t buffer[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, buffer, sizeof buffer);
    const spa_pod* params[1] = {FormatParam(b, monitor_width, monitor_height)};
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    if (const int res = pw_stream_connect(stream.get(), PW_DIRECTION_INPUT, node, flags, params, 1);
        res < 0) {
      error = "无法接入屏幕画面流";
      log::Write(kLog, LogLevel::kError,
                 std::string("the stream did not connect: ") + spa_strerror(res));
      return false;
    }
    return true;
  }

  void Deliver(spa_buffer* buffer) {
    if (!format || buffer->n_datas < 1) return;
    const spa_data& d = buffer->datas[0];
    if (d.data == nullptr || d.chunk == nullptr) {
      End("桌面送来的屏幕画面缓冲区无法读取（不能映射）");
      return;
    }
    if ((d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0 || d.chunk->size == 0) return;
    const int stride = d.chunk->stride > 0 ? d.chunk->stride : width * 4;
    const uint64_t need = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
    if (stride < width * 4 || d.chunk->offset > d.maxsize || need > d.maxsize - d.chunk->offset)
      return;

    auto now = std::chrono::steady_clock::now();
    auto captured = now;
    // The producer stamps the buffer with the monotonic clock, which steady_clock is here.
    if (auto* h = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
        h != nullptr && h->pts > 0) {
      const auto stamped = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(h->pts));
      if (stamped <= now && now - stamped < std::chrono::seconds(1)) captured = stamped;
    }

    auto picture = FreePicture();
    picture->format = *format;
    picture->width = width;
    picture->height = height;
    picture->stride = stride;
    picture->captured = captured;
    const auto* src = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
    picture->pixels.assign(src, src + need);
    if (on_picture) on_picture(picture);
  }
};

PipeWireScreenStream::PipeWireScreenStream() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

PipeWireScreenStream::~PipeWireScreenStream() {
  Stop();
}

bool PipeWireScreenStream::Start(int fd, uint32_t node, int width, int height,
                                 PictureCallback on_picture, EndCallback on_end,
                                 std::string& error) {
  Stop();
  auto impl = std::make_unique<Impl>();
  impl->on_picture = std::move(on_picture);
  impl->on_end = std::move(on_end);
  if (!impl->StartLoop(error)) return false;
  bool ok = false;
  {
    LoopLock lock(impl->loop.get());
    ok = impl->Connect(fd, error) && impl->ConnectStream(node, width, height, error);
  }
  if (!ok) {
    pw_thread_loop_stop(impl->loop.get());
    return false;
  }
  impl_ = std::move(impl);
  return true;
}

void PipeWireScreenStream::Stop() {
  if (!impl_) return;
  {
    LoopLock lock(impl_->loop.get());
    impl_->ended = true;  // the disconnection below is no end "on its own"
    if (impl_->stream) pw_stream_disconnect(impl_->stream.get());
  }
  pw_thread_loop_stop(impl_->loop.get());
  // The loop thread has ended: nothing runs the callbacks any more. The members go in
  // reverse order: stream, core, context, loop.
  impl_.reset();
}

}  // namespace kestova
