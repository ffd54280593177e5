#include "base/dataset_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/cancel.h"
#include "base/kept_descriptors.h"

namespace kxbase {

namespace {

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

using Clock = std::chrono::steady_clock;

// Takes flock(`op`: LOCK_EX or LOCK_SH) on fd, polling until the deadline:
// 0, or the errno of the failure (ETIMEDOUT when the deadline passed).
int lock_fd(int fd, Clock::time_point deadline, int op = LOCK_EX) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, op | LOCK_NB) == 0) return 0;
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

// The files and folders whose exclusive lock a thread of this process
// holds, by device and inode: a reader in the same process must not wait for
// its own writer (an append reads what it then writes back; a write may read
// its sources on the worker pool's threads while its thread holds the lock).
using FileId = std::pair<dev_t, ino_t>;
std::mutex g_held_mutex;
std::multimap<FileId, std::thread::id>& held() {
  static auto* m = new std::multimap<FileId, std::thread::id>;
  return *m;
}

std::optional<FileId> id_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool held_by_this_process(const FileId& id) {
  const std::lock_guard guard(g_held_mutex);
  return held().count(id) != 0;
}

}  // namespace

DatasetLock::DatasetLock(int fd, bool exclusive) : fd_(fd), exclusive_(exclusive) {
  if (fd_ < 0 || !exclusive_) return;
  if (const auto id = id_of(fd_)) {
    const std::lock_guard guard(g_held_mutex);
    held().emplace(*id, std::this_thread::get_id());
  }
}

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
    const int fd = open_keeping_locks(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno != ENOENT) return Err(IoError::last_os_error());
      const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) return Err(IoError::last_os_error());
      if (const int code = lock_fd(dir, deadline)) {
        ::close(dir);
        return Err(wait_failed(code, path));
      }
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return DatasetLock(dir, true);
      ::close(dir);  // made meanwhile: lock the file itself
      continue;
    }
    if (const int code = lock_fd(fd, deadline)) {
      close_keeping_locks(fd);
      return Err(wait_failed(code, path));
    }
    struct stat held {}, now {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino)
      return DatasetLock(fd, true);
    close_keeping_locks(fd);  // replaced while we waited
  }
}

Result<DatasetLock, IoError> DatasetLock::acquire_folder(const std::string& path) {
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Err(IoError::last_os_error());
  if (const int code = lock_fd(dir, Clock::now() + wait_limit())) {
    ::close(dir);
    return Err(wait_failed(code, folder_of(path)));
  }
  return DatasetLock(dir, true);
}

Result<DatasetLock, IoError> DatasetLock::acquire_folder_shared(const std::string& path) {
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return DatasetLock(-1, false);
  if (const auto id = id_of(dir); id && held_by_this_process(*id)) {
    ::close(dir);
    return DatasetLock(-1, false);
  }
  if (const int code = lock_fd(dir, Clock::now() + wait_limit(), LOCK_SH)) {
    ::close(dir);
    // A file system without locks (some network mounts) is read as before.
    if (code != ETIMEDOUT && code != EINTR) return DatasetLock(-1, false);
    return Err(wait_failed(code, folder_of(path)));
  }
  return DatasetLock(dir, false);
}

Result<DatasetLock, IoError> DatasetLock::acquire_shared(const std::string& path) {
  const Clock::time_point deadline = Clock::now() + wait_limit();
  for (;;) {
    const int fd = open_keeping_locks(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return DatasetLock(-1, false);
    if (const auto id = id_of(fd); id && held_by_this_process(*id)) {
      close_keeping_locks(fd);
      return DatasetLock(-1, false);
    }
    if (const int code = lock_fd(fd, deadline, LOCK_SH)) {
      // A file system without locks (some network mounts) is read as before.
      if (code != ETIMEDOUT && code != EINTR) return DatasetLock(fd, false);
      close_keeping_locks(fd);
      return Err(wait_failed(code, path));
    }
    struct stat held {}, now {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino)
      return DatasetLock(fd, false);
    close_keeping_locks(fd);  // replaced while we waited
  }
}

DatasetLock::~DatasetLock() {
  if (fd_ < 0) return;
  if (exclusive_) {
    if (const auto id = id_of(fd_)) {
      const std::lock_guard guard(g_held_mutex);
      const auto [first, last] = held().equal_range(*id);
      auto mine = first;
      while (mine != last && mine->second != std::this_thread::get_id()) ++mine;
      if (mine != last) held().erase(mine);
      else if (first != last) held().erase(first);  // moved to another thread and dropped there
    }
  }
  // The flock goes first: a descriptor kept for a SQLite connection's
  // record locks must not keep ours.
  ::flock(fd_, LOCK_UN);
  close_keeping_locks(fd_);
}

}  // namespace kxbase
