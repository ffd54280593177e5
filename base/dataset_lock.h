// An exclusive advisory lock held by one writer of a dataset at a time, so
// that appends and overwrites from several threads or processes (each of
// which reads the dataset, adds to it and writes it back) follow one another
// instead of each writing over the others' rows.
//
// The lock is flock(2) on the dataset file itself, the file that other
// writers lock too: it excludes other threads (every acquire opens its own
// descriptor) and other processes alike, and goes away with its holder,
// however that ends. Writers replace the file by a rename, so a waiter checks
// after each wait that the path still names the file it locked and locks the
// new one otherwise. While the file does not exist its folder is locked
// instead, so that two first writes do not both create it.
//
// A writer waits for the lock at most a time limit (GORVEX_LOCK_TIMEOUT
// seconds, 300 when unset), then fails with TimedOut: a writer stuck
// elsewhere does not make every other one hang with it.
// Cancelled work (base/cancel.h) stops waiting with Interrupted.
#pragma once

#include <chrono>
#include <string>

#include "base/io_error.h"
#include "base/result.h"

namespace kxbase {

class DatasetLock {
 public:
  // Waits until the lock is ours. Fails when neither the file nor its
  // folder can be opened, or when the wait passes the time limit.
  static Result<DatasetLock, IoError> acquire(const std::string& path);
  // The lock on the folder of `path`, for datasets of several files (a
  // Shapefile's .shp, .shx and .dbf) that are replaced one rename after
  // another: a lock on one of them would pass to the next writer at its
  // rename, while the others are still the old ones.
  static Result<DatasetLock, IoError> acquire_folder(const std::string& path);
  // A shared lock on the folder of `path`, held by a reader while it opens
  // the members of a dataset of several files: no writer of the folder
  // (acquire_folder) is between two of its renames meanwhile, so the members
  // opened are all of one version. Readers do not wait for each other. None
  // (nothing to release) where this process already holds the folder's
  // exclusive lock (an append reading what it will write back, a write
  // reading its sources on other threads) or the folder cannot be opened;
  // TimedOut or Interrupted as acquire.
  static Result<DatasetLock, IoError> acquire_folder_shared(const std::string& path);
  // A shared lock on the dataset at `path` itself (a file, or a folder a
  // writer replaces whole, whose writer holds acquire(path)), taken on what
  // the path names once the lock is held; `fd()` is that file or folder,
  // open, for reading it as it is. None (fd() -1) where it cannot be opened
  // or this process writes it.
  static Result<DatasetLock, IoError> acquire_shared(const std::string& path);
  // The descriptor the lock is held on; -1 for none.
  int fd() const { return fd_; }
  // The time limit of a wait: GORVEX_LOCK_TIMEOUT when it is a number of
  // seconds >= 0, else 300 s.
  static std::chrono::milliseconds wait_limit();
  DatasetLock(DatasetLock&& other) noexcept : fd_(other.fd_), exclusive_(other.exclusive_) { other.fd_ = -1; }
  DatasetLock& operator=(DatasetLock&&) = delete;
  DatasetLock(const DatasetLock&) = delete;
  ~DatasetLock();

 private:
  DatasetLock(int fd, bool exclusive);
  int fd_ = -1;
  bool exclusive_ = true;
};

}  // namespace kxbase
