// The file of one read, opened once. The netCDF and HDF5 libraries open a
// file by its name, and this reader opens it several times (header checks,
// the object walk, the library, stored chunks read directly): each of those
// opens goes through the name /proc/self/fd/N of the descriptor held here,
// which names the file as it was when the read began, even where another
// process renames a new version over the path meanwhile.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/io_error.h"
#include "core/error.h"

namespace gorvex::drivers::netcdf {

class PinnedFile {
 public:
  // The file at `path` opened for reading; an Io error (naming `shown`)
  // where it cannot be.
  static Result<PinnedFile> open(const std::string& path, const std::string& shown) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      const kxbase::IoError os = kxbase::IoError::last_os_error();
      return kxbase::Err(Error(kxbase::IoError(os.kind(), "'" + shown + "': " + os.text())));
    }
    PinnedFile pinned(fd, "/proc/self/fd/" + std::to_string(fd));
    // Without /proc (a chroot, a container without it) the path itself is
    // all there is.
    struct stat by_name {}, held {};
    if (::stat(pinned.name_.c_str(), &by_name) != 0 || ::fstat(fd, &held) != 0 || by_name.st_ino != held.st_ino ||
        by_name.st_dev != held.st_dev)
      pinned.name_ = path;
    return pinned;
  }

  PinnedFile(PinnedFile&& other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) { other.fd_ = -1; }
  PinnedFile& operator=(PinnedFile&&) = delete;
  PinnedFile(const PinnedFile&) = delete;
  ~PinnedFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The name every open of this read uses.
  const std::string& name() const { return name_; }

 private:
  PinnedFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  int fd_ = -1;
  std::string name_;
};

}  // namespace gorvex::drivers::netcdf
