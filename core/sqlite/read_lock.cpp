#include "core/sqlite/read_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "base/dataset_lock.h"
#include "base/fd.h"
#include "base/sqlite/write_transaction.h"
#include "core/par.h"

namespace gorvex::sqlite {
namespace {

using Clock = std::chrono::steady_clock;

using kxbase::sqlite::try_lock;
using kxbase::sqlite::try_shared;

}  // namespace

std::chrono::milliseconds FileReadLock::busy_wait() {
  return std::min<std::chrono::milliseconds>(kxbase::DatasetLock::wait_limit(), std::chrono::seconds(5));
}

Result<std::shared_ptr<FileReadLock>> FileReadLock::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  return std::shared_ptr<FileReadLock>(new FileReadLock(path, fd));
}

FileReadLock::~FileReadLock() {
  if (fd_ >= 0) ::close(fd_);  // the last descriptor of its description: its locks go with it
}

Result<bool> FileReadLock::acquire() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (holders_ > 0 || !lockable_) {
    ++holders_;
    return holders_ == 1;
  }
  const auto wait = busy_wait();
  const Clock::time_point deadline = Clock::now() + wait;
  const int e = kxbase::sqlite::wait_for(deadline, [&] { return try_shared(fd_); });
  if (e == ETIMEDOUT) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(wait).count());
    return kxbase::Err(Error(kxbase::IoError(
        kxbase::IoErrorKind::TimedOut, "the database '" + path_ + "' is locked: another program kept writing it for "
                                           "more than " + seconds + " s (GORVEX_LOCK_TIMEOUT); nothing was read")));
  }
  // Any other failure: a file system that keeps no byte-range locks, read as
  // before without them (SQLite's own "unix-none" behaviour).
  if (e != 0) lockable_ = false;
  ++holders_;
  return true;
}

void FileReadLock::release() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (holders_ == 0) return;
  if (--holders_ == 0 && lockable_) try_lock(fd_, F_UNLCK, kxbase::sqlite::kSharedFirst, kxbase::sqlite::kSharedSize);
}

Result<std::vector<uint8_t>> read_database_whole(const std::string& path) {
  auto file = FileReadLock::open(path);
  struct stat st {};
  if (!file.ok() || ::fstat((*file)->fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    auto bytes = par::read_file(path);
    if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
    return std::move(bytes).value();
  }
  FileReadLock& lock = **file;
  KX_RETURN_IF_ERROR(lock.acquire());
  Result<std::vector<uint8_t>> out = [&]() -> Result<std::vector<uint8_t>> {
    if (::fstat(lock.fd(), &st) != 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    if (!bytes.empty() && !kxbase::pread_all(lock.fd(), bytes.data(), bytes.size(), 0))
      return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    return bytes;
  }();
  lock.release();
  return out;
}

}  // namespace gorvex::sqlite
