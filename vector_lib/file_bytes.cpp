#include "vector_lib/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/io_error.h"
#include "base/kept_descriptors.h"

namespace kxvector {

GeoResult<std::vector<uint8_t>> read_file_bytes(const std::string& path) {
  const int fd = kxbase::open_keeping_locks(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kxbase::Err(GeoError(kxbase::IoError::from_errno(errno)));
  auto fail = [fd](int e) {
    kxbase::close_keeping_locks(fd);
    return kxbase::Err(GeoError(kxbase::IoError::from_errno(e)));
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  // The size is a hint: read to the end, so a file that changes while it is
  // read gives what was there rather than zeros or a cut.
  std::vector<uint8_t> out(st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
  size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() + (1 << 16));
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  kxbase::close_keeping_locks(fd);
  out.resize(got);
  return out;
}

}  // namespace kxvector
