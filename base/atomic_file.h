// Whole-file writes that never leave a partial file behind.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/io_error.h"
#include "base/result.h"

namespace kxbase {

// Writes `bytes` to a temporary sibling of `path` (same folder, so the rename
// cannot cross file systems) and renames it over `path` once complete: a failed
// write leaves neither a partial file nor a damaged old one. The file gets mode
// 0644 (mkstemp makes it owner-only; reading the umask would change it
// process-wide).
Result<void, IoError> write_file_atomic(const std::string& path, std::string_view bytes);

struct AtomicWriteOptions {
  // Permission bits of the new file (0644 when unset).
  std::optional<unsigned> mode;
  // Flush the file to the device before the rename and the folder after it,
  // so that a crash leaves the old file or the complete new one.
  bool sync = false;
};
Result<void, IoError> write_file_atomic(const std::string& path, std::string_view bytes,
                                        const AtomicWriteOptions& options);

// A file written front to back, piece by piece, into a temporary sibling of
// `path` and renamed over it by commit(): for outputs too large to build in
// memory first. A failed append or a writer dropped uncommitted removes the
// temporary and leaves `path` as it was.
class AtomicFileWriter {
 public:
  static Result<AtomicFileWriter, IoError> create(const std::string& path);
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  ~AtomicFileWriter();

  Result<void, IoError> append(std::string_view bytes);
  Result<void, IoError> commit(const AtomicWriteOptions& options = {});

 private:
  AtomicFileWriter(std::string path, std::string tmp, int fd) : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd) {}
  void abandon();

  std::string path_;
  std::string tmp_;
  int fd_ = -1;
};

}  // namespace kxbase
