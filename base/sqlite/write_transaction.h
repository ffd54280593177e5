// A write transaction on an SQLite database file that other programs may
// hold open, following SQLite's own protocol on POSIX systems so that their
// connections and ours exclude each other exactly as two sqlite3 connections
// would:
//
// - the lock bytes at 0x40000000 (PENDING, RESERVED, then the 510-byte
//   SHARED range) taken with fcntl(2) byte-range locks: SHARED to read,
//   RESERVED to prepare changes (one writer at a time, readers go on),
//   PENDING then EXCLUSIVE to change the file once the readers have left;
// - a rollback journal "<db>-journal" holding the original of every page
//   about to change, synced before the first page of the file changes and
//   deleted at commit, so a crash part-way leaves a hot journal that any
//   SQLite connection rolls back;
// - the file change counter bumped (and the schema cookie, when the schema
//   changed) so that other connections drop their cached pages.
//
// A database in write-ahead-log mode is refused: its readers and writers
// meet in the "-shm" index, which this does not serve. A hot journal left by
// a crash is rolled back first, as a SQLite connection would.
//
// The locks are taken on the open file description (F_OFD_SETLK), which
// Linux makes conflict with the classic fcntl locks SQLite takes, whether
// they belong to another process or to a connection in this one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/io_error.h"
#include "base/result.h"

namespace kxbase::sqlite {

// The lock bytes of SQLite's POSIX locking protocol.
inline constexpr uint64_t kPendingByte = 0x40000000;
inline constexpr uint64_t kReservedByte = kPendingByte + 1;
inline constexpr uint64_t kSharedFirst = kPendingByte + 2;
inline constexpr uint64_t kSharedSize = 510;

// One lock request on those bytes without waiting: 0, EAGAIN when a
// conflicting lock is held, or the errno of a real failure. Open-file-
// description locks: they conflict with SQLite's process-owned fcntl locks in
// other processes and in this one alike, and closing our descriptor drops
// only our own.
int try_lock(int fd, short type, uint64_t start, uint64_t len);
// SHARED as SQLite takes it: a read lock on PENDING while the SHARED range is
// read locked, PENDING let go after. 0, EAGAIN or an errno as try_lock.
int try_shared(int fd);
// Retries a lock step while it gives EAGAIN, sleeping a little longer each
// time as SQLite's busy handler does; ETIMEDOUT once the deadline passes,
// else what the step gave.
int wait_for(std::chrono::steady_clock::time_point deadline, const std::function<int()>& step);

// The journal's magic and its sector size.
inline constexpr uint8_t kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
inline constexpr uint32_t kJournalSector = 512;

class WriteTransaction {
 public:
  // Opens the database for writing and takes SHARED then RESERVED,
  // waiting at most `wait` for other connections. TimedOut names the file
  // and says that nothing was written; a WAL database is refused
  // (Unsupported) with the file named; a hot journal is rolled back.
  static Result<WriteTransaction, IoError> begin(const std::string& path, std::chrono::milliseconds wait);

  WriteTransaction(WriteTransaction&& other) noexcept;
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  WriteTransaction(const WriteTransaction&) = delete;
  // Without a commit: the journal (if written) is removed while the locks
  // are still held, then every lock is released. The file is unchanged.
  ~WriteTransaction();

  uint32_t page_size() const { return page_size_; }
  uint32_t page_count() const { return page_count_; }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // The whole committed image, read through the locked descriptor.
  Result<std::vector<uint8_t>, IoError> read_all() const;
  // One page (numbered from 1) of the committed image.
  Result<std::vector<uint8_t>, IoError> read_page(uint32_t page_no) const;

  // Replaces the database with `image` (any page size), as VACUUM does:
  // every old page that changes is journaled first. The file change
  // counter and the schema cookie continue from the old file's.
  Result<void, IoError> commit_image(std::vector<uint8_t> image);
  // Writes the given pages (full pages of this file's size, page 1 included
  // when given) and sets the file to `new_page_count` pages; pages past the
  // old end are not journaled. The header of page 1 gets the bumped change
  // counter, the page count and, when `schema_changed`, a new schema cookie.
  Result<void, IoError> commit_pages(std::map<uint32_t, std::vector<uint8_t>> pages, uint32_t new_page_count,
                                     bool schema_changed);

 private:
  WriteTransaction(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  Result<void, IoError> write_journal(const std::vector<uint32_t>& originals);
  void roll_back();
  Result<void, IoError> lock_exclusive();
  Result<void, IoError> finish(const std::map<uint32_t, std::vector<uint8_t>>& pages, uint32_t new_page_count,
                               uint32_t new_page_size);
  IoError timed_out(const char* what) const;

  std::string path_;
  int fd_ = -1;
  std::chrono::steady_clock::time_point deadline_{};
  std::chrono::milliseconds wait_{0};
  uint32_t page_size_ = 0;
  uint32_t page_count_ = 0;
  uint32_t change_counter_ = 0;
  uint32_t schema_cookie_ = 0;
  uint32_t nonce_ = 0;
  bool journal_written_ = false;
  bool db_touched_ = false;
  bool committed_ = false;
};

}  // namespace kxbase::sqlite
