// Linux implementation of platform/file_save.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/file_save.h"

namespace kestova {
namespace {

bool Fail(std::string* error, const std::string& what, int err) {
  if (error != nullptr) *error = what + ": " + std::strerror(err);
  return false;
}

bool WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// The file a save replaces: `path`, or the file its link points to; `exists` and `st` say
// whether it is there and what it is. False (and *error) when it must not be replaced.
bool FindTarget(const std::string& path, std::string& target, bool& exists, struct stat& st,
                std::string* error) {
  target = path;
  exists = ::lstat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Fail(error, "cannot look at " + path, errno);
  if (exists && S_ISLNK(st.st_mode)) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (!real) return Fail(error, "cannot follow the link " + path, errno);
    target = real.get();
    exists = ::stat(target.c_str(), &st) == 0;
    if (!exists) return Fail(error, "cannot look at " + target, errno);
  }
  if (exists && !S_ISREG(st.st_mode)) return Fail(error, target + " is no plain file", EINVAL);
  // The rename of the save needs only the folder: without this a file made read-only would
  // be replaced all the same.
  if (exists && ::access(target.c_str(), W_OK) != 0)
    return Fail(error, "cannot write " + target, errno);
  return true;
}

}  // namespace

bool SaveFile(const std::string& path, std::string_view bytes, NewFileAccess access,
              std::string* error) {
  std::string target;
  bool exists = false;
  struct stat st {};
  if (!FindTarget(path, target, exists, st, error)) return false;

  const size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? std::string() : folder) + "." + name + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot create a file beside " + target, errno);
  const mode_t mode =
      exists ? (st.st_mode & 07777) : (access == NewFileAccess::kOwnerOnly ? 0600 : 0644);
  int err = 0;
  if (::fchmod(fd, mode) != 0) err = errno;
  // Root saving a user's file leaves it the user's. Anybody else cannot give a file away;
  // the saved one is then theirs, which is no reason to fail.
  if (err == 0 && exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    [[maybe_unused]] const int given = ::fchown(fd, st.st_uid, st.st_gid);
  }
  if (err == 0 && !WriteAll(fd, bytes)) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return Fail(error, "cannot save " + target, err);
  }
  // The new name reaches the disk with the folder; without it a power cut may bring back
  // the old file, which is whole all the same.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace kestova
