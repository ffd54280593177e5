// TileCache: decoded chunks of one TIFF reader kept for its next reads, so
// that windows which share a tile (neighbouring, unaligned windows) inflate
// it once. Bounded in bytes of samples; the least recently used chunk goes
// first. Safe to use from the decoding threads of a read at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/geotiff/tiff_decoder.h"

namespace gorvex::geotiff {

class TileCache {
 public:
  // Holds at most `capacity` bytes of samples; 0 keeps nothing.
  explicit TileCache(size_t capacity) : capacity_(capacity) {}

  // GORVEX_TILE_CACHE_MB (MiB, 0 to turn the cache off), else 64 MiB.
  static size_t default_capacity();

  size_t capacity() const { return capacity_; }
  // The chunk under `key`, made the most recently used; null when absent.
  std::shared_ptr<const DecodedChunk> find(uint64_t key);
  // Keeps a copy of the chunk under `key` (a chunk larger than the whole
  // capacity is not kept), dropping the least recently used ones past the
  // capacity.
  void put(uint64_t key, const DecodedChunk& chunk);
  size_t bytes() const;

 private:
  using Entry = std::pair<uint64_t, std::shared_ptr<const DecodedChunk>>;
  mutable std::mutex mu_;
  size_t capacity_;
  size_t bytes_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<uint64_t, std::list<Entry>::iterator> index_;
};

// The bytes of a chunk's samples.
size_t chunk_bytes(const DecodedChunk& chunk);

}  // namespace gorvex::geotiff
