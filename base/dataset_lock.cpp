#include "base/dataset_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kxbase {

namespace {

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int lock_fd(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

Result<DatasetLock, IoError> DatasetLock::acquire(const std::string& path) {
  for (;;) {
    // O_NONBLOCK: a FIFO put in the dataset's place must not hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno != ENOENT) return Err(IoError::last_os_error());
      const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) return Err(IoError::last_os_error());
      if (const int code = lock_fd(dir)) {
        ::close(dir);
        return Err(IoError::from_errno(code));
      }
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return DatasetLock(dir);
      ::close(dir);  // made meanwhile: lock the file itself
      continue;
    }
    if (const int code = lock_fd(fd)) {
      ::close(fd);
      return Err(IoError::from_errno(code));
    }
    struct stat held {}, now {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino)
      return DatasetLock(fd);
    ::close(fd);  // replaced while we waited
  }
}

Result<DatasetLock, IoError> DatasetLock::acquire_folder(const std::string& path) {
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Err(IoError::last_os_error());
  if (const int code = lock_fd(dir)) {
    ::close(dir);
    return Err(IoError::from_errno(code));
  }
  return DatasetLock(dir);
}

DatasetLock::~DatasetLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kxbase
