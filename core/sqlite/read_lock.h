// SQLite's SHARED lock on a database file, taken by a reader for as long as
// it reads, so that a writer following SQLite's locking protocol (sqlite3 in
// another program, our own in-place writer) cannot commit in the middle of
// the read: the reader sees one committed version whole.
//
// The lock is the one SQLite's unix VFS takes: a read lock on the PENDING
// byte (0x40000000) while the 510-byte SHARED range at 0x40000002 is read
// locked, then the PENDING byte let go. A writer holding PENDING or
// EXCLUSIVE makes the attempt fail; it is retried for a short busy wait and
// then reported as TimedOut.
//
// The locks are open-file-description locks (F_OFD_SETLK) on a descriptor
// this object alone owns: they conflict with SQLite's classic fcntl locks in
// any process, and closing some other descriptor of the same file elsewhere
// in the process does not drop them (the trap of process-owned POSIX locks).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"

namespace gorvex::sqlite {

class FileReadLock {
 public:
  // The file opened read-only, nothing locked yet. Fails as open(2) fails.
  static Result<std::shared_ptr<FileReadLock>> open(const std::string& path);
  ~FileReadLock();
  FileReadLock(const FileReadLock&) = delete;
  FileReadLock& operator=(const FileReadLock&) = delete;

  // Takes SHARED, or counts one more holder when it is held already (reads
  // on several threads share one lock). True when this call took it (no
  // holder before), so the caller knows the file may have changed since it
  // was last held. TimedOut after busy_wait() of a writer keeping it.
  // A hot journal (a writer stopped mid-transaction) is rolled back first,
  // under EXCLUSIVE, as SQLite's readers do; where the file or its journal
  // may not be written, the read is refused rather than see torn pages.
  Result<bool> acquire();
  // One holder fewer; the lock goes with the last.
  void release();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // How long a reader waits for a writer's commit to end: the
  // GORVEX_LOCK_TIMEOUT limit when it is shorter, else 5 s (what a sqlite3
  // connection of Python waits by default).
  static std::chrono::milliseconds busy_wait();

 private:
  FileReadLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  Error locked_error(std::chrono::milliseconds wait) const;
  // Called holding SHARED on fd_; holds it again on success.
  Result<void> roll_back_hot_journal(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds wait);

  std::string path_;
  int fd_ = -1;
  std::mutex mutex_;
  size_t holders_ = 0;
  bool lockable_ = true;  // false on a file system without byte-range locks
};

// The database file at `path` read whole inside one read transaction (the
// SHARED lock held from before its length is taken until its last byte is
// read), so a commit of another program is wholly in it or wholly not. A
// path that is not a regular file is read the ordinary way.
Result<std::vector<uint8_t>> read_database_whole(const std::string& path);

}  // namespace gorvex::sqlite
