// Test host only, preloaded into the portal backend process, never into the program.
//
// The wlroots portal backend refuses to start a screen cast unless the compositor's
// screencopy frame offers a DMA-BUF format; a compositor on the software renderer offers only
// shared memory. This library wraps the listener the backend installs on each screencopy
// frame and reports every shared-memory format a second time as a DMA-BUF format. Without a
// GPU the backend then still hands PipeWire shared-memory buffers.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstring>

struct wl_proxy;

extern "C" const char* wl_proxy_get_class(wl_proxy* proxy);

namespace {

using AddListener = int (*)(wl_proxy*, void (**)(), void*);

// zwlr_screencopy_frame_v1 events, in protocol order.
using BufferEvent = void (*)(void*, wl_proxy*, uint32_t format, uint32_t width, uint32_t height,
                             uint32_t stride);
using DmabufEvent = void (*)(void*, wl_proxy*, uint32_t format, uint32_t width, uint32_t height);
constexpr int kBuffer = 0;
constexpr int kLinuxDmabuf = 5;
constexpr int kEventCount = 7;

// The backend uses one static listener for every frame, so one saved table serves all.
std::atomic<void (**)()> original{nullptr};
void (*wrapped[kEventCount])() = {};

// wl_shm formats 0 and 1 are the only ones that differ from their DRM fourcc code.
uint32_t DrmFormat(uint32_t shm) {
  if (shm == 0) return 0x34325241;  // AR24
  if (shm == 1) return 0x34325258;  // XR24
  return shm;
}

void OnBuffer(void* data, wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height,
              uint32_t stride) {
  auto* table = original.load();
  reinterpret_cast<BufferEvent>(table[kBuffer])(data, frame, format, width, height, stride);
  if (table[kLinuxDmabuf] != nullptr)
    reinterpret_cast<DmabufEvent>(table[kLinuxDmabuf])(data, frame, DrmFormat(format), width,
                                                       height);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int wl_proxy_add_listener(
    wl_proxy* proxy, void (**implementation)(), void* data) {
  static const auto next = reinterpret_cast<AddListener>(dlsym(RTLD_NEXT, "wl_proxy_add_listener"));
  if (std::strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0)
    return next(proxy, implementation, data);
  original.store(implementation);
  for (int i = 0; i < kEventCount; ++i) wrapped[i] = implementation[i];
  wrapped[kBuffer] = reinterpret_cast<void (*)()>(&OnBuffer);
  return next(proxy, wrapped, data);
}
