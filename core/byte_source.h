// ByteSource: positional reads of an immutable byte sequence, whatever holds
// it: a local file, bytes in memory or a remote object behind the HTTP range
// reader. Format readers that need only parts of a file (TIFF directories and
// tiles, archive directories) take one and stay unaware of where bytes live.
//
// read_at never moves a shared cursor, so one source may serve several
// threads at once (files through pread, memory directly, remote objects
// serialised on their cache's lock).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace gorvex {

// A byte range by offset and length.
struct Extent {
  uint64_t offset = 0;
  uint64_t length = 0;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  virtual uint64_t size() const = 0;
  // Copies up to out.size() bytes from `offset` and returns how many; fewer
  // only at the end of the data, 0 at or after it.
  virtual Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const = 0;
  // Announces ranges about to be read so that a remote source can fetch them
  // in few requests. Local sources ignore it.
  virtual Result<void> prefetch(std::span<const Extent> extents) const { return {}; }
  // How many bytes one prefetch may announce and still find them all cached
  // when they are read: a remote source's cache size. Readers that announce
  // more split their work into rounds of at most this much.
  virtual uint64_t prefetch_budget() const { return UINT64_MAX; }
  // The bytes in place, where the source holds them in memory (bytes in
  // memory, a mapped file), valid while the source lives; none otherwise,
  // and for a range past the end.
  virtual std::optional<std::span<const uint8_t>> view(uint64_t offset, uint64_t length) const {
    return std::nullopt;
  }
  // Says that a viewed range is no longer needed: a mapped file takes its
  // pages out of the resident set (they are read again if viewed again).
  virtual void done_with(uint64_t offset, uint64_t length) const {}

  // Exactly out.size() bytes at `offset`, else an Io error of the
  // unexpected-end-of-file kind.
  Result<void> read_exact_at(uint64_t offset, std::span<uint8_t> out) const;
  // Exactly `length` bytes at `offset` as a new buffer; the length is checked
  // against size() before anything is allocated.
  Result<std::vector<uint8_t>> read_vec(uint64_t offset, uint64_t length) const;
};

// Bytes in memory, shared with the caller.
std::shared_ptr<ByteSource> memory_source(std::shared_ptr<const std::vector<uint8_t>> bytes);
std::shared_ptr<ByteSource> memory_source(std::vector<uint8_t> bytes);

// A local file opened for reading; its size is taken at opening. A missing
// file is an Io error of the not-found kind.
Result<std::shared_ptr<ByteSource>> file_source(const std::string& path);
// A local file mapped read-only, whose ranges a reader can view in place
// instead of copying them; file_source where the file cannot be mapped.
Result<std::shared_ptr<ByteSource>> mapped_source(const std::string& path);
// An already open descriptor, owned (closed) by the source.
Result<std::shared_ptr<ByteSource>> fd_source(int fd);

}  // namespace gorvex
