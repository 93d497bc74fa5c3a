// Linux implementation of platform/private_file.h.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/private_file.h"

namespace kestova {
namespace {

// In the teacher's words: the reason reaches the status log.
std::string Reason(const std::string& what, int err) {
  const char* words = nullptr;
  switch (err) {
    case EACCES:
    case EPERM:
      words = "没有权限";
      break;
    case ENOSPC:
      words = "磁盘空间不足";
      break;
    case EDQUOT:
      words = "超出磁盘配额";
      break;
    case EROFS:
      words = "文件系统只读";
      break;
    case ENOENT:
    case ENOTDIR:
      words = "文件夹不存在";
      break;
    case EEXIST:
      words = "已存在";
      break;
    default:
      break;
  }
  return what + "（" + (words != nullptr ? words : "系统错误码 " + std::to_string(err)) + "）";
}

// The names in the folder open at fd, without "." and "..". Reads its own descriptor, so
// fd stays usable.
std::vector<std::string> Names(int fd) {
  std::vector<std::string> names;
  const int own = ::dup(fd);
  if (own < 0) return names;
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    ::close(own);
    return names;
  }
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(dir);
  return names;
}

// Removes the private folder name in the folder open at parent_fd, when it is one.
bool RemoveIfPrivate(int parent_fd, const std::string& name) {
  struct stat seen {};
  if (::fstatat(parent_fd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid()) return false;
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The folder opened must be the one looked at; only its owner can change what is in it.
  struct stat opened {};
  bool ok = ::fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev &&
            opened.st_ino == seen.st_ino && opened.st_uid == ::geteuid();
  const std::vector<std::string> entries = ok ? Names(fd) : std::vector<std::string>();
  for (const std::string& entry : entries) {
    struct stat st {};
    if (::fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
      ok = false;  // not what WritePrivateFile makes
      break;
    }
  }
  for (size_t i = 0; ok && i < entries.size(); ++i) {
    ok = ::unlinkat(fd, entries[i].c_str(), 0) == 0;
  }
  ::close(fd);
  return ok && ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

int RemovePrivateFolders(const std::string& parent, const std::string& prefix) {
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int removed = 0;
  for (const std::string& name : Names(fd)) {
    if (IsPrivateFolderName(name, prefix) && RemoveIfPrivate(fd, name)) ++removed;
  }
  ::close(fd);
  return removed;
}

PrivateFileResult WritePrivateFile(const std::string& parent, const std::string& prefix,
                                   const std::string& name, const void* data, size_t size) {
  PrivateFileResult result;
  std::string dir = parent + prefix + "XXXXXX";
  // mkdtemp makes the folder with mode 0700, so no other user can add, rename or
  // replace anything inside it.
  if (::mkdtemp(dir.data()) == nullptr) {
    result.error = Reason("无法在 " + parent + " 中创建私有文件夹", errno);
    return result;
  }
  const std::string path = dir + "/" + name;
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU);
  if (fd < 0) {
    result.error = Reason("无法创建 " + path, errno);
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
    result.error = Reason("无法写入 " + path, err);
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
    return result;
  }
  result.path = path;
  return result;
}

}  // namespace kestova
