// Linux implementation of platform/private_file.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/private_file.h"

namespace kestova {
namespace {

std::string Reason(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

}  // namespace

PrivateFileResult WritePrivateFile(const std::string& parent, const std::string& prefix,
                                   const std::string& name, const void* data, size_t size) {
  PrivateFileResult result;
  std::string dir = parent + prefix + "XXXXXX";
  // mkdtemp makes the folder with mode 0700, so no other user can add, rename or
  // replace anything inside it.
  if (::mkdtemp(dir.data()) == nullptr) {
    result.error = Reason("cannot create a private folder in " + parent, errno);
    return result;
  }
  const std::string path = dir + "/" + name;
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU);
  if (fd < 0) {
    result.error = Reason("cannot create " + path, errno);
    ::rmdir(dir.c_str());
    return result;
  }
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  int err = 0;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    result.error = Reason("cannot write " + path, err);
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
    return result;
  }
  result.path = path;
  return result;
}

}  // namespace kestova
