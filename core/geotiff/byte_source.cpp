#include "core/geotiff/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace gorvex::geotiff {

kxbase::Result<void, kxbase::IoError> read_exact_at(ByteSource& src, uint64_t offset, uint8_t* out,
                                                    size_t n) {
  size_t done = 0;
  while (done < n) {
    auto r = src.read_at(offset + done, out + done, n - done);
    if (!r.ok()) return kxbase::Err(std::move(r).error());
    if (*r == 0) {
      return kxbase::Err(kxbase::IoError(kxbase::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    }
    done += *r;
  }
  return {};
}

kxbase::Result<std::unique_ptr<FileSource>, kxbase::IoError> FileSource::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kxbase::Err(kxbase::IoError::last_os_error());
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    auto e = kxbase::IoError::last_os_error();
    ::close(fd);
    return kxbase::Err(std::move(e));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kxbase::Err(kxbase::IoError::from_errno(EISDIR));
  }
  return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<uint64_t>(st.st_size)));
}

FileSource::~FileSource() { ::close(fd_); }

IoResult FileSource::read_at(uint64_t offset, uint8_t* out, size_t n) {
  if (offset >= size_) return size_t{0};
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return kxbase::Err(kxbase::IoError::last_os_error());
    }
    if (got == 0) break;  // the file shrank under us
    done += static_cast<size_t>(got);
  }
  return done;
}

IoResult MemorySource::read_at(uint64_t offset, uint8_t* out, size_t n) {
  if (offset >= bytes_.size()) return size_t{0};
  size_t k = static_cast<size_t>(std::min<uint64_t>(n, bytes_.size() - offset));
  std::memcpy(out, bytes_.data() + offset, k);
  return k;
}

}  // namespace gorvex::geotiff
