#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kxbase {

Result<AtomicFileWriter, IoError> AtomicFileWriter::create(const std::string& path) {
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return Err(IoError::last_os_error());
  return AtomicFileWriter(path, std::move(tmp), fd);
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : path_(std::move(other.path_)), tmp_(std::move(other.tmp_)), fd_(other.fd_) {
  other.fd_ = -1;
}

AtomicFileWriter::~AtomicFileWriter() { abandon(); }

void AtomicFileWriter::abandon() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(tmp_.c_str());
  fd_ = -1;
}

Result<void, IoError> AtomicFileWriter::append(std::string_view bytes) {
  if (fd_ < 0) return Err(IoError::from_errno(EBADF));
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      abandon();
      return Err(IoError::from_errno(code));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

Result<void, IoError> AtomicFileWriter::commit(const AtomicWriteOptions& options) {
  if (fd_ < 0) return Err(IoError::from_errno(EBADF));
  ::fchmod(fd_, static_cast<mode_t>(options.mode.value_or(0644) & 07777));
  if (options.sync && ::fsync(fd_) != 0) {
    const int code = errno;
    abandon();
    return Err(IoError::from_errno(code));
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 || ::rename(tmp_.c_str(), path_.c_str()) != 0) {
    const int code = errno;
    ::unlink(tmp_.c_str());
    return Err(IoError::from_errno(code));
  }
  if (options.sync) {
    // The rename itself is durable once the folder's entry is flushed.
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return {};
}

Result<void, IoError> write_file_atomic(const std::string& path, std::string_view bytes) {
  return write_file_atomic(path, bytes, AtomicWriteOptions{});
}

Result<void, IoError> write_file_atomic(const std::string& path, std::string_view bytes,
                                        const AtomicWriteOptions& options) {
  auto file = AtomicFileWriter::create(path);
  if (!file.ok()) return Err(std::move(file).error());
  if (auto r = file->append(bytes); !r.ok()) return r;
  return file->commit(options);
}

}  // namespace kxbase
