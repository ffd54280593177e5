// An owned POSIX file descriptor, closed on every path out of the scope that
// holds it. A negative value means none (a failed open) and closes nothing.
#pragma once

#include <unistd.h>

namespace kxbase {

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

}  // namespace kxbase
