#include "base/fd.h"

#include <algorithm>
#include <cerrno>

namespace kxbase {

ReadAt pread_exact(int fd, void* dst, uint64_t len, uint64_t offset) {
  auto* p = static_cast<unsigned char*>(dst);
  while (len > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(len, uint64_t{1} << 30));
    const ssize_t got = ::pread(fd, p, want, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return ReadAt::Failed;
    }
    if (got == 0) return ReadAt::EndOfFile;
    p += got;
    len -= static_cast<uint64_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return ReadAt::Done;
}

int write_fully(int fd, std::string_view bytes, std::optional<uint64_t> offset) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = offset ? ::pwrite(fd, p, left, static_cast<off_t>(*offset)) : ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    p += n;
    if (offset) *offset += static_cast<uint64_t>(n);
    left -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace kxbase
