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

  // GORVEX_TILE_CACHE_MB (MiB, 0 to turn the cache off), else 256 MiB.
  static size_t default_capacity();

  size_t capacity() const { return capacity_; }
  // The chunk under `key`, made the most recently used; null when absent.
  std::shared_ptr<const DecodedChunk> find(uint64_t key);
  // Keeps a copy of the chunk under `key` (a chunk larger than the whole
  // capacity is not kept), dropping the least recently used ones past the
  // capacity.
  void put(uint64_t key, const DecodedChunk& chunk);
  // Keeps the chunk itself under `key` (moved, not copied) and hands back in
  // `chunk` the storage of a chunk it drops that nobody else holds, so that
  // the decoder fills that storage next instead of a fresh buffer; `chunk`
  // is left empty when there is none. A key already held keeps its chunk
  // and `chunk` stays as it is.
  void put_taking(uint64_t key, DecodedChunk& chunk);
  size_t bytes() const;

 private:
  // Held as mutable objects so that a dropped chunk's storage can be taken
  // back; handed out as const.
  using Entry = std::pair<uint64_t, std::shared_ptr<DecodedChunk>>;
  // Drops least recently used chunks past the capacity; the storage of one
  // that nobody else holds goes to `spare` when given. Called under mu_.
  void evict(std::shared_ptr<DecodedChunk>* spare);
  mutable std::mutex mu_;
  size_t capacity_;
  size_t bytes_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<uint64_t, std::list<Entry>::iterator> index_;
};

// The bytes of a chunk's samples.
size_t chunk_bytes(const DecodedChunk& chunk);

}  // namespace gorvex::geotiff
