#include "core/drivers/vector/staged_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace gorvex::drivers::vector {

StagedFiles::~StagedFiles() {
  for (const auto& s : staged_) ::unlink(s.tmp.c_str());
}

Result<void> StagedFiles::stage(const std::string& target, std::string_view bytes) {
  static std::atomic<uint64_t> counter{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    // O_EXCL: never write through a name someone else made.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  staged_.push_back({tmp, target});
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      return kxbase::Err(Error(kxbase::IoError::from_errno(code)));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  return {};
}

Result<void> StagedFiles::commit() {
  size_t done = 0;
  for (; done < staged_.size(); ++done) {
    const auto& s = staged_[done];
    if (::rename(s.tmp.c_str(), s.target.c_str()) != 0) {
      Error e(kxbase::IoError::last_os_error());
      staged_.erase(staged_.begin(), staged_.begin() + static_cast<ptrdiff_t>(done));
      return kxbase::Err(std::move(e));
    }
  }
  staged_.clear();
  return {};
}

}  // namespace gorvex::drivers::vector
