// The byte source of a tile archive: in memory, a local file (also the
// extracted copy of a zip member) or a remote object read by HTTP range
// requests. Every read is checked against the length fixed at opening
// before anything is allocated or fetched.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/byte_source.h"
#include "core/error.h"
#include "core/vfs.h"

namespace gorvex::tiles {

class Source {
 public:
  enum class Kind : uint8_t { Memory, File, Remote };

  static Source memory(std::vector<uint8_t> bytes);
  // The source of a path, and for a zip member the local path of its
  // extracted copy, which must outlive the source.
  static Result<std::pair<Source, std::optional<vfs::LocalPath>>> open(std::string_view path);
  // Any byte source; `remote` says whether prefetching pays.
  Source(std::shared_ptr<const ByteSource> bytes, Kind kind) : bytes_(std::move(bytes)), kind_(kind) {}

  uint64_t length() const { return bytes_->size(); }
  Kind kind() const { return kind_; }
  // Exactly `length` bytes at `offset`; a range past the end fails with
  // "read of {length} bytes at {offset} is past the end of the file".
  Result<std::vector<uint8_t>> read_at(uint64_t offset, uint64_t length) const;
  // Announces ranges about to be read (remote sources only).
  Result<void> prefetch(std::span<const Extent> extents) const;
  uint64_t prefetch_budget() const { return bytes_->prefetch_budget(); }

 private:
  std::shared_ptr<const ByteSource> bytes_;
  Kind kind_;
};

}  // namespace gorvex::tiles
