#include "core/sqlite/read_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "base/atomic_file.h"
#include "base/dataset_lock.h"
#include "base/fd.h"
#include "base/sqlite/hot_journal.h"
#include "base/sqlite/write_transaction.h"
#include "core/par.h"
#include "base/kept_descriptors.h"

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
  const int fd = kxbase::open_keeping_locks(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  return std::shared_ptr<FileReadLock>(new FileReadLock(path, fd));
}

FileReadLock::~FileReadLock() {
  // Our locks go with the descriptor; a SQLite connection elsewhere in the
  // process keeps its own.
  kxbase::close_keeping_locks(fd_);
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
  if (e == ETIMEDOUT) return kxbase::Err(locked_error(wait));
  // Any other failure: a file system that keeps no byte-range locks, read as
  // before without them (SQLite's own "unix-none" behaviour).
  if (e != 0) lockable_ = false;
  // A writer that stopped inside its transaction may have left the file
  // torn: its journal is played back before a page is read.
  if (lockable_ && kxbase::sqlite::journal_is_hot(fd_, kxbase::output_target(path_))) {
    if (Result<void> r = roll_back_hot_journal(deadline, wait); !r.ok()) {
      try_lock(fd_, F_UNLCK, kxbase::sqlite::kSharedFirst, kxbase::sqlite::kSharedSize);
      return kxbase::Err(std::move(r).error());
    }
  }
  ++holders_;
  return true;
}

Error FileReadLock::locked_error(std::chrono::milliseconds wait) const {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(wait).count());
  return Error(kxbase::IoError(kxbase::IoErrorKind::TimedOut,
                               "the database '" + path_ + "' is locked: another program kept writing it for "
                               "more than " + std::string(seconds) + " s (GORVEX_LOCK_TIMEOUT); nothing was read"));
}

Result<void> FileReadLock::roll_back_hot_journal(Clock::time_point deadline, std::chrono::milliseconds wait) {
  namespace sq = kxbase::sqlite;
  // SQLite's locks are write locks from here on, which only a descriptor
  // open for writing may take; the file it names must be the one read.
  const std::string target = kxbase::output_target(path_);
  const std::string journal = sq::journal_path(target);
  const auto refused = [&](int code) {
    const kxbase::IoError os = kxbase::IoError::from_errno(code);
    return Error(kxbase::IoError(os.kind(), "the database '" + path_ + "' was left in the middle of a write (its "
                                                "journal '" + journal + "' is hot), and it cannot be rolled back: " +
                                                os.text() + "; nothing was read"));
  };
  kxbase::KeptFd rw(kxbase::open_keeping_locks(target.c_str(), O_RDWR | O_CLOEXEC));
  if (!rw.ok()) return kxbase::Err(refused(errno));
  struct stat mine {}, theirs {};
  if (::fstat(fd_, &mine) != 0 || ::fstat(rw.get(), &theirs) != 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  if (mine.st_dev != theirs.st_dev || mine.st_ino != theirs.st_ino)
    return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::Other,
                                             "the database '" + path_ + "' was replaced while it was opened")));
  // The journal goes once it is played back: its folder must let us.
  if (kxbase::Fd j(::open(journal.c_str(), O_RDWR | O_CLOEXEC)); !j.ok()) {
    if (errno == ENOENT) return {};  // another connection rolled it back meanwhile
    return kxbase::Err(refused(errno));
  }
  // Our SHARED goes over to the writable descriptor, which then climbs to
  // EXCLUSIVE: PENDING keeps new readers out while the present ones leave.
  try_lock(fd_, F_UNLCK, sq::kSharedFirst, sq::kSharedSize);
  const auto take = [&](short type, uint64_t start, uint64_t len) {
    return sq::wait_for(deadline, [&] { return try_lock(rw.get(), type, start, len); });
  };
  int e = sq::wait_for(deadline, [&] { return try_shared(rw.get()); });
  // Another connection may have rolled it back while no lock was held.
  const bool hot = e == 0 && sq::journal_is_hot(rw.get(), target);
  if (e == 0 && hot) e = take(F_WRLCK, sq::kPendingByte, 1);
  if (e == 0 && hot) e = take(F_WRLCK, sq::kSharedFirst, sq::kSharedSize);
  if (e == 0 && hot && ::access(journal.c_str(), F_OK) == 0) {
    e = sq::play_back_journal(rw.get(), journal);
    if (e == 0 && ::unlink(journal.c_str()) != 0 && errno != ENOENT) e = errno;
    if (e != 0) {
      try_lock(rw.get(), F_UNLCK, 0, 0);
      return kxbase::Err(refused(e));
    }
  }
  if (e == ETIMEDOUT) {
    try_lock(rw.get(), F_UNLCK, 0, 0);
    return kxbase::Err(locked_error(wait));
  }
  if (e != 0) {
    try_lock(rw.get(), F_UNLCK, 0, 0);
    return kxbase::Err(Error(kxbase::IoError::from_errno(e)));
  }
  // Back down to SHARED, handed to the read descriptor before the writable
  // one lets go, so that no writer gets in between.
  try_lock(rw.get(), F_RDLCK, sq::kSharedFirst, sq::kSharedSize);
  try_lock(rw.get(), F_UNLCK, sq::kPendingByte, 1);
  e = sq::wait_for(deadline, [&] { return try_shared(fd_); });
  try_lock(rw.get(), F_UNLCK, 0, 0);
  if (e == ETIMEDOUT) return kxbase::Err(locked_error(wait));
  if (e != 0) return kxbase::Err(Error(kxbase::IoError::from_errno(e)));
  return {};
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
