// RangeReader: random access to a remote object through block-aligned HTTP
// range requests, with a bounded block cache shared by all clones.
//
// Blocks are evicted in the order they were first fetched (FIFO), not by use:
// cloud-optimised readers touch headers once and then stream through tiles,
// where recency buys little and FIFO keeps eviction O(1) and predictable.
// One mutex per opened object guards the cache and is held for a whole read
// or prefetch, requests included, so clones on several threads serialise.
//
// A server that ignores Range answers with the whole object. That body is
// kept in memory up to a cap (the cache budget); a larger one is spooled to
// an unlinked file in a private temporary directory, so a hostile or naive
// server cannot make us hold an arbitrary amount of memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/byte_source.h"
#include "core/error.h"
#include "core/http/client.h"
#include "core/http/options.h"

namespace gorvex::http {

// Requests and bytes received by one object's cache (all clones together).
struct RangeStats {
  uint64_t requests = 0;
  uint64_t bytes = 0;
};

class RangeReader {
 public:
  // Opens the object with one request for its first block.
  static Result<RangeReader> open_with(const Remote& remote, const HttpOptions& options);
  static Result<RangeReader> open(const Remote& remote) { return open_with(remote, HttpOptions::from_env()); }

  // Copies share the cache; each copy has its own position.
  RangeReader(const RangeReader&) = default;
  RangeReader& operator=(const RangeReader&) = default;
  RangeReader(RangeReader&&) noexcept = default;
  RangeReader& operator=(RangeReader&&) noexcept = default;

  uint64_t size() const { return size_; }
  uint64_t position() const { return position_; }
  // Sets the position; it is checked against size() only by the next read.
  void seek(uint64_t position) { position_ = position; }

  // Reads at the position and advances it; 0 at or after the end.
  Result<size_t> read(std::span<uint8_t> out);
  // Reads at `offset` without touching the position.
  Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const;
  // Fetches the not yet cached blocks covering the extents, bridging gaps of
  // up to two blocks so that nearby ranges share one request.
  Result<void> prefetch(std::span<const Extent> extents) const;

  // The cache's block size and capacity (in blocks), and its counters.
  uint64_t block_size() const;
  uint64_t capacity() const;
  RangeStats stats() const;
  // Whether the whole object is held (the server ignored Range).
  bool holds_whole() const;

  // This reader as a ByteSource (sharing the cache).
  std::shared_ptr<ByteSource> as_source() const;

  struct Shared;

 private:
  RangeReader(std::shared_ptr<Shared> shared, uint64_t size) : shared_(std::move(shared)), size_(size) {}
  std::shared_ptr<Shared> shared_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
};

}  // namespace gorvex::http
