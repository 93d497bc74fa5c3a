#include <dlfcn.h>

#include <mutex>

#include "media/capture_devices.h"

extern "C" {
#include <libavdevice/version.h>
#include <libavutil/macros.h>
}

namespace kestova {
namespace {

// The major the headers were built against: another major's device lists would not fit
// this libavformat.
constexpr char kSoname[] = "libavdevice.so." AV_STRINGIFY(LIBAVDEVICE_VERSION_MAJOR);

struct Registration {
  bool done = false;
  std::string error;
};

std::string DlError(const char* what) {
  const char* why = dlerror();
  return std::string(what) + ": " + (why != nullptr ? why : kSoname);
}

Registration Register() {
  // Never closed: after registration libavformat keeps pointers into libavdevice's device
  // lists for the life of the process.
  void* library = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return {false, DlError("the capture devices cannot be loaded")};
  using RegisterAll = void (*)();
  auto* register_all = reinterpret_cast<RegisterAll>(dlsym(library, "avdevice_register_all"));
  if (register_all == nullptr) return {false, DlError("the capture devices cannot be registered")};
  register_all();
  return {true, {}};
}

}  // namespace

bool RegisterCaptureDevices(std::string& error) {
  static std::once_flag once;
  static Registration result;
  std::call_once(once, [] { result = Register(); });
  if (!result.done) error = result.error;
  return result.done;
}

}  // namespace kestova
