#include "base/dataset_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "base/cancel.h"

namespace kxbase {

namespace {

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

using Clock = std::chrono::steady_clock;

// Takes flock(LOCK_EX) on fd, polling until the deadline: 0, or the errno
// of the failure (ETIMEDOUT when the deadline passed).
int lock_fd(int fd, Clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (cancel_requested()) return EINTR;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

IoError timed_out(const std::string& path) {
  const auto limit = std::chrono::duration<double>(DatasetLock::wait_limit()).count();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", limit);
  return IoError(IoErrorKind::TimedOut, "another writer held " + path + " for more than " + seconds +
                                            " s (GORVEX_LOCK_TIMEOUT); nothing was written");
}

// The failure of a wait that ended without the lock.
IoError wait_failed(int code, const std::string& path) {
  if (code == ETIMEDOUT) return timed_out(path);
  if (code == EINTR) return IoError(IoErrorKind::Interrupted, "interrupted while waiting for the lock on " + path);
  return IoError::from_errno(code);
}

}  // namespace

std::chrono::milliseconds DatasetLock::wait_limit() {
  if (const char* text = std::getenv("GORVEX_LOCK_TIMEOUT")) {
    char* end = nullptr;
    const double s = std::strtod(text, &end);
    if (end != text && *end == '\0' && std::isfinite(s) && s >= 0 && s < 1e9)
      return std::chrono::milliseconds(static_cast<int64_t>(s * 1000));
  }
  return std::chrono::seconds(300);
}

Result<DatasetLock, IoError> DatasetLock::acquire(const std::string& path) {
  const Clock::time_point deadline = Clock::now() + wait_limit();
  for (;;) {
    // O_NONBLOCK: a FIFO put in the dataset's place must not hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno != ENOENT) return Err(IoError::last_os_error());
      const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) return Err(IoError::last_os_error());
      if (const int code = lock_fd(dir, deadline)) {
        ::close(dir);
        return Err(wait_failed(code, path));
      }
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return DatasetLock(dir);
      ::close(dir);  // made meanwhile: lock the file itself
      continue;
    }
    if (const int code = lock_fd(fd, deadline)) {
      ::close(fd);
      return Err(wait_failed(code, path));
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
  if (const int code = lock_fd(dir, Clock::now() + wait_limit())) {
    ::close(dir);
    return Err(wait_failed(code, folder_of(path)));
  }
  return DatasetLock(dir);
}

DatasetLock::~DatasetLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kxbase
