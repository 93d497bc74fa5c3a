// Linux implementation of platform/system.h.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include <QDir>
#include <QProcess>

#include "platform/system.h"
#include "platform/thread.h"

#ifndef KESTOVA_VERSION
#define KESTOVA_VERSION "0.0.0.0"
#endif

namespace kestova {
namespace {

class FlockInstanceLock final : public InstanceLock {
 public:
  explicit FlockInstanceLock(int fd) : fd_(fd) {}
  ~FlockInstanceLock() override { ::close(fd_); }
  FlockInstanceLock(const FlockInstanceLock&) = delete;
  FlockInstanceLock& operator=(const FlockInstanceLock&) = delete;

 private:
  int fd_;
};

// Why the folder made for the lock in the shared temporary folder cannot be trusted, or
// empty. Anybody may create kestova-<uid> there first, and hold a lock in it.
std::string LockFolderRefusal(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return {};  // not made: no lock, the start goes on
  const std::string uid = std::to_string(::getuid());
  std::string why;
  if (S_ISLNK(st.st_mode)) {
    why = "is a link";
  } else if (!S_ISDIR(st.st_mode)) {
    why = "is not a folder";
  } else if (st.st_uid != ::getuid()) {
    why = "belongs to user " + std::to_string(st.st_uid) + ", not to this user (" + uid + ")";
  } else if ((st.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    why = std::string("has mode ") + mode + ", not 0700";
  } else {
    return {};
  }
  return "the single-instance lock's folder " + dir + " " + why +
         ": another user may hold the lock there. Remove it (or set XDG_RUNTIME_DIR) and "
         "start again";
}

}  // namespace

InstanceCheck AcquireSingleInstance(const std::string& name) {
  InstanceCheck result;
  std::string dir;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
    dir = xdg;  // the session's own, made for this user alone
  } else {
    // No per-user runtime folder: a per-user name in the temporary folder keeps users apart.
    dir = TempDir() + "kestova-" + std::to_string(::getuid());
    // Made here: 0700 whatever the umask.
    if (::mkdir(dir.c_str(), 0700) == 0) ::chmod(dir.c_str(), 0700);
    result.refused = LockFolderRefusal(dir);
    if (!result.refused.empty()) return result;
  }
  const std::string path = dir + "/" + name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return result;  // cannot make the lock: the start goes on
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    result.another_copy_running = (err == EWOULDBLOCK);
    return result;
  }
  result.lock = std::make_unique<FlockInstanceLock>(fd);
  return result;
}

std::string InstanceChannelName(const std::string& name) {
  // The lock's folder, as AcquireSingleInstance chooses it.
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
    return std::string(xdg) + "/" + name + ".channel";
  }
  return TempDir() + "kestova-" + std::to_string(::getuid()) + "/" + name + ".channel";
}

std::string ExecutablePath() {
  std::array<char, PATH_MAX> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string ExecutableDir() {
  std::filesystem::path exe(ExecutablePath());
  std::string dir = exe.parent_path().string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string UserConfigDir() {
  // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    std::string dir = xdg;
    if (dir.back() != '/') dir += '/';
    return dir;
  }
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  if (home.empty()) return {};
  if (home.back() != '/') home += '/';
  return home + ".config/";
}

std::string OwnVersion() {
  return KESTOVA_VERSION;
}

bool IsTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

std::string TempDir() {
  // QDir::tempPath() answers "/" for a TMPDIR that does not exist; /tmp is the sane fallback.
  const QString qt = QDir::tempPath();
  std::string dir = qt == QStringLiteral("/") ? "/tmp" : qt.toStdString();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string ExecutableSuffix() {
  return {};
}

std::vector<std::string> LocalIPv4Addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    sockaddr_in sin{};
    std::memcpy(&sin, it->ifa_addr, sizeof sin);
    std::array<char, INET_ADDRSTRLEN> text{};
    if (::inet_ntop(AF_INET, &sin.sin_addr, text.data(), text.size()) != nullptr) {
      out.emplace_back(text.data());
    }
  }
  ::freeifaddrs(list);
  return out;
}

bool StartDetached(const std::string& path) {
  if (::chmod(path.c_str(), 0700) != 0) return false;
  return QProcess::startDetached(QString::fromStdString(path), {});
}

int64_t LocalUtcOffsetSeconds(int64_t utc_seconds) {
  const time_t t = static_cast<time_t>(utc_seconds);
  tm local{};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

void SetCurrentThreadName(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

void TuneProcessMemory() {
  // Each thread that allocates would get an arena of its own (up to eight per core), each
  // keeping what was freed in it.
  mallopt(M_ARENA_MAX, 2);
  // A fixed threshold: the default one rises to the largest block freed, and after an
  // encoder is closed the next one's frames (10 MB each at 1080p) came from an arena and
  // stayed there when it closed in turn.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // libx264 asks for huge pages for its large buffers; one it writes only at its start (the
  // bit stream's, 5-8 MB at 1080p) then takes 2 MB, and at four threads that came to 12 MB.
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

void ReturnFreedMemory() {
  malloc_trim(0);
}

bool RaiseCurrentThreadPriority() {
  constexpr int kRaisedNice = -5;
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (errno != 0) return false;
  if (now <= kRaisedNice) return true;
  if (::setpriority(PRIO_PROCESS, tid, kRaisedNice) == 0) return true;
  // Without the right to any nice value, RLIMIT_NICE says how far the user may go
  // (20 - limit); most desktops give 0, which allows no step above normal.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NICE, &limit) != 0) return false;
  const int lowest = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 40
                         ? -20
                         : 20 - static_cast<int>(limit.rlim_cur);
  const int target = std::max(kRaisedNice, lowest);
  return target < now && ::setpriority(PRIO_PROCESS, tid, target) == 0;
}

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

CaptureInput ScreenCaptureInput() {
  const char* display = std::getenv("DISPLAY");
  return {"x11grab", display != nullptr && *display != '\0' ? display : ":0", {}};
}

CaptureInput ScreenCaptureInput(const ScreenRect& monitor) {
  // x11grab takes the offset as part of the input name: "<display>+X,Y".
  CaptureInput in = ScreenCaptureInput();
  // Formatted once into a buffer: gcc 12 at -O3 warns falsely (-Wrestrict) on chains of
  // string concatenation here.
  char offset[32];
  std::snprintf(offset, sizeof offset, "+%d,%d", monitor.x, monitor.y);
  in.url += offset;
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", monitor.width, monitor.height);
  in.options = {{"video_size", size}};
  return in;
}

CaptureInput SoundCaptureInput() {
  return {"pulse", "@DEFAULT_MONITOR@", {}};
}

}  // namespace kestova
