#include "core/geotiff/tile_cache.h"

#include <cstdlib>
#include <string_view>

#include "base/text.h"

namespace gorvex::geotiff {

size_t chunk_bytes(const DecodedChunk& chunk) {
  return std::visit(
      [](const auto& s) -> size_t {
        using V = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<V, F16Samples>) return s.bits.size() * sizeof(uint16_t);
        else return s.size() * sizeof(typename V::value_type);
      },
      chunk.samples);
}

size_t TileCache::default_capacity() {
  constexpr size_t kMiB = size_t{1} << 20;
  if (const char* v = std::getenv("GORVEX_TILE_CACHE_MB")) {
    const std::string_view text = kxbase::ascii_trim(v);
    const std::optional<uint64_t> mb = text.empty() || text.front() == '+' ? std::nullopt
                                                                           : kxbase::parse_unsigned_decimal(text);
    if (mb) return *mb >= SIZE_MAX / kMiB ? SIZE_MAX : static_cast<size_t>(*mb) * kMiB;
  }
  return 256 * kMiB;
}

std::shared_ptr<const DecodedChunk> TileCache::find(uint64_t key) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void TileCache::put(uint64_t key, const DecodedChunk& chunk) {
  const size_t size = chunk_bytes(chunk);
  if (size > capacity_) return;
  // Copied outside the lock: the decoder reuses its chunk storage.
  auto kept = std::make_shared<DecodedChunk>(chunk);
  std::lock_guard<std::mutex> lock(mu_);
  if (index_.count(key)) return;  // another thread decoded it too
  order_.emplace_front(key, std::move(kept));
  index_[key] = order_.begin();
  bytes_ += size;
  evict(nullptr);
}

void TileCache::put_taking(uint64_t key, DecodedChunk& chunk) {
  const size_t size = chunk_bytes(chunk);
  if (size > capacity_) return;
  std::shared_ptr<DecodedChunk> spare;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (index_.count(key)) return;  // another thread decoded it too
    order_.emplace_front(key, std::make_shared<DecodedChunk>(std::move(chunk)));
    index_[key] = order_.begin();
    bytes_ += size;
    evict(&spare);
  }
  // Only this thread holds `spare` now (no other reference was left when it
  // was dropped, and the cache hands out no new ones).
  chunk = spare ? std::move(*spare) : DecodedChunk{};
}

void TileCache::evict(std::shared_ptr<DecodedChunk>* spare) {
  while (bytes_ > capacity_) {
    std::shared_ptr<DecodedChunk>& last = order_.back().second;
    bytes_ -= chunk_bytes(*last);
    if (spare && !*spare && last.use_count() == 1) *spare = std::move(last);
    index_.erase(order_.back().first);
    order_.pop_back();
  }
}

size_t TileCache::bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bytes_;
}

}  // namespace gorvex::geotiff
