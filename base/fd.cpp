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

}  // namespace kxbase
