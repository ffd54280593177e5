// An owned POSIX file descriptor, closed on every path out of the scope that
// holds it, and the exact positional read every reader of plain files needs.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace kxbase {

// A negative value means none (a failed open) and closes nothing.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

enum class ReadAt {
  Done,
  Failed,     // a read error; errno says which
  EndOfFile,  // the file ends before the last byte asked for
};

// Reads exactly `len` bytes at `offset` into `dst` with pread(2): interrupted
// calls are retried and no call asks for more than 1 GiB. Safe to call from
// several threads on one descriptor.
ReadAt pread_exact(int fd, void* dst, uint64_t len, uint64_t offset);

// The same where any shortfall is a failure alike.
inline bool pread_all(int fd, void* dst, uint64_t len, uint64_t offset) {
  return pread_exact(fd, dst, len, offset) == ReadAt::Done;
}

// Writes every byte of `bytes`, at the file position or, when given, at
// `*offset` (advanced past what was written); interrupted calls are retried.
// 0, or the errno of the failure (EIO when the system writes nothing).
int write_fully(int fd, std::string_view bytes, std::optional<uint64_t> offset = std::nullopt);

}  // namespace kxbase
