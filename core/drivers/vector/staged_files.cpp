#include "core/drivers/vector/staged_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "base/atomic_file.h"
#include "base/fd.h"

namespace gorvex::drivers::vector {

StagedFiles::~StagedFiles() {
  for (const auto& s : staged_) {
    if (s.tmp.empty()) continue;
    ::unlink(s.tmp.c_str());
    kxbase::release_temp_sibling(s.tmp);
  }
}

Result<void> StagedFiles::stage(const std::string& target, std::string_view bytes) {
  auto made = kxbase::create_temp_sibling_file(target);
  if (!made.ok()) return kxbase::Err(Error(std::move(made).error()));
  auto [tmp, fd] = std::move(made).value();
  // mkstemp makes it owner-only: it takes the mode, owner and group of the
  // file it replaces, or the mode of a new file.
  kxbase::keep_attributes(fd, kxbase::output_target(target));
  staged_.push_back({tmp, target});
  if (const int code = kxbase::write_fully(fd, bytes)) {
    ::close(fd);
    return kxbase::Err(Error(kxbase::write_failure(target, code)));
  }
  if (::close(fd) != 0) return kxbase::Err(Error(kxbase::write_failure(target, errno)));
  return {};
}

Result<void> StagedFiles::commit() {
  size_t done = 0;
  for (; done < staged_.size(); ++done) {
    const auto& s = staged_[done];
    std::optional<Error> failed;
    if (s.tmp.empty()) {
      if (::unlink(s.target.c_str()) != 0 && errno != ENOENT) failed = Error(kxbase::IoError::last_os_error());
    } else if (::rename(s.tmp.c_str(), kxbase::output_target(s.target).c_str()) != 0) {
      failed = Error(kxbase::write_failure(s.target, errno));
    } else {
      kxbase::release_temp_sibling(s.tmp);
    }
    if (failed) {
      Error e = std::move(*failed);
      staged_.erase(staged_.begin(), staged_.begin() + static_cast<ptrdiff_t>(done));
      return kxbase::Err(std::move(e));
    }
  }
  staged_.clear();
  return {};
}

}  // namespace gorvex::drivers::vector
