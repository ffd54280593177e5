// Opening and closing files that other code in this process may hold record
// locks on. Closing any descriptor of a file drops every traditional record
// lock (fcntl F_SETLK) this process holds on it, whoever took them: a SQLite
// connection elsewhere in the process (sqlite3, a GIS library holding a
// GeoPackage open) would lose the locks that keep other programs' writers
// out while it reads or writes. A descriptor of such a file is therefore
// kept open instead, and handed out again to the next open of the same file
// in the same access mode, so that a long-held lock costs one descriptor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace kxbase {

// open(2), taking a kept descriptor of the same file and access mode when
// there is one (its file position back at 0).
int open_keeping_locks(const char* path, int flags, mode_t mode = 0);

// Releases the open-file-description locks of `fd` (our own, which would
// otherwise stay with a kept descriptor), then closes it unless this process
// holds traditional record locks on its file; such a descriptor is kept.
// Kept descriptors whose file has no such lock left are closed here too.
void close_keeping_locks(int fd);

// Up to `n` bytes from the start of a file, read through a descriptor closed
// with close_keeping_locks; none when it cannot be opened or read.
std::optional<std::string> read_file_prefix(const std::string& path, size_t n);

// How many descriptors are kept (for tests).
size_t kept_descriptor_count();

// An owned descriptor closed with close_keeping_locks; negative: none.
class KeptFd {
 public:
  explicit KeptFd(int fd) : fd_(fd) {}
  ~KeptFd() { close_keeping_locks(fd_); }
  KeptFd(const KeptFd&) = delete;
  KeptFd& operator=(const KeptFd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace kxbase
