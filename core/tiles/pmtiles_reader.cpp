#include "core/tiles/pmtiles_reader.h"

#include <algorithm>
#include <string>

#include "core/par.h"

namespace gorvex::tiles::pmtiles {
namespace {

Error bad(std::string text) { return Error::invalid_data("PMTiles: " + std::move(text)); }

Result<std::vector<Entry>> decode_directory(std::span<const uint8_t> stored, uint8_t compression) {
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> raw, decompress(stored, compression, kDirectoryCap));
  // Ids are stored as unsigned deltas whose sum may not wrap, so a parsed
  // directory is always sorted, as bisection and listing need.
  return parse_directory(raw);
}

// The candidate entry for an id: the last one whose tile_id <= id.
const Entry* find(const std::vector<Entry>& entries, uint64_t id) {
  auto it = std::upper_bound(entries.begin(), entries.end(), id,
                             [](uint64_t v, const Entry& e) { return v < e.tile_id; });
  if (it == entries.begin()) return nullptr;
  return &*(it - 1);
}

// base + offset, or a value no source reaches when the sum wraps.
uint64_t absolute(uint64_t base, uint64_t offset) { return base + offset < base ? UINT64_MAX : base + offset; }

}  // namespace

Result<Reader> Reader::open(Source source) {
  Reader r(std::move(source));
  const uint64_t first = std::min<uint64_t>(r.source_.length(), kFirstRead);
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> head, r.source_.read_at(0, first));
  KX_ASSIGN_OR_RETURN(r.header_, parse_header(head));
  const Header& h = r.header_;
  std::vector<uint8_t> root;
  if (h.root_offset + h.root_length >= h.root_offset && h.root_offset + h.root_length <= head.size()) {
    root.assign(head.begin() + static_cast<ptrdiff_t>(h.root_offset),
                head.begin() + static_cast<ptrdiff_t>(h.root_offset + h.root_length));
  } else {
    KX_ASSIGN_OR_RETURN(root, r.source_.read_at(h.root_offset, h.root_length));
  }
  KX_ASSIGN_OR_RETURN(r.root_, decode_directory(root, h.internal_compression));
  if (h.metadata_length > 0) {
    KX_ASSIGN_OR_RETURN(std::vector<uint8_t> stored, r.source_.read_at(h.metadata_offset, h.metadata_length));
    KX_ASSIGN_OR_RETURN(std::vector<uint8_t> text, decompress(stored, h.internal_compression, kMetadataCap));
    JsonParse parsed = parse_json(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    if (!parsed.value) return kxbase::Err(bad("metadata: " + parsed.error));
    r.metadata_ = std::move(*parsed.value);
  }
  return r;
}

Result<std::shared_ptr<const std::vector<Entry>>> Reader::leaf_ref(uint64_t offset, uint64_t length) {
  const auto key = std::make_pair(offset, length);
  if (auto it = leaf_cache_.find(key); it != leaf_cache_.end()) return it->second;
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> stored, source_.read_at(absolute(header_.leaf_offset, offset), length));
  KX_ASSIGN_OR_RETURN(std::vector<Entry> entries, decode_directory(stored, header_.internal_compression));
  // Bounded in bytes: a world archive has thousands of leaves.
  const uint64_t bytes = entries.size() * sizeof(Entry) + 64;
  if (leaf_cache_bytes_ + bytes > kLeafCacheBytes) {
    leaf_cache_.clear();
    leaf_cache_bytes_ = 0;
  }
  leaf_cache_bytes_ += bytes;
  auto shared = std::make_shared<const std::vector<Entry>>(std::move(entries));
  leaf_cache_.emplace(key, shared);
  return shared;
}

Result<std::vector<Entry>> Reader::leaf(uint64_t offset, uint64_t length) {
  KX_ASSIGN_OR_RETURN(auto shared, leaf_ref(offset, length));
  return *shared;
}

Result<std::optional<Located>> Reader::locate_id(uint64_t id) {
  std::shared_ptr<const std::vector<Entry>> held;  // keeps the current leaf alive
  const std::vector<Entry>* dir = &root_;
  for (int level = 0; level < 4; ++level) {
    const Entry* e = find(*dir, id);
    if (!e) return std::optional<Located>();
    if (e->run_length >= 1) {
      if (id - e->tile_id >= e->run_length) return std::optional<Located>();
      return std::optional<Located>(Located{absolute(header_.data_offset, e->offset), e->length});
    }
    KX_ASSIGN_OR_RETURN(held, leaf_ref(e->offset, e->length));
    dir = held.get();
  }
  return kxbase::Err(bad("directories nest too deeply"));
}

Result<std::optional<Located>> Reader::locate(uint8_t z, uint32_t x, uint32_t y) {
  const std::optional<uint64_t> id = tile_id(z, x, y);
  if (!id) return std::optional<Located>();
  return locate_id(*id);
}

Result<void> Reader::collect(const std::vector<Entry>& entries, uint64_t lo, uint64_t hi,
                             std::vector<std::pair<uint32_t, uint32_t>>& out, size_t depth, uint64_t limit) {
  if (depth >= 5) return kxbase::Err(bad("directories nest too deeply"));
  // A run length of 2^32 - 1, or leaves that point at each other, would list
  // billions of positions: a listing may not exceed the addressed tiles.
  const uint64_t cap = header_.addressed_tiles ? header_.addressed_tiles : kListCap;
  for (size_t i = 0; i < entries.size() && out.size() < limit; ++i) {
    const Entry& e = entries[i];
    if (e.run_length >= 1) {
      const uint64_t end = std::min<uint64_t>(hi, e.tile_id + e.run_length);
      for (uint64_t id = std::max(lo, e.tile_id); id < end && out.size() < limit; ++id) {
        if (out.size() >= cap)
          return kxbase::Err(bad("the directories list more tiles than the " + std::to_string(cap) +
                                 " the archive addresses"));
        const TileKey k = tile_of_id(id);
        out.emplace_back(k.x, k.y);
      }
      continue;
    }
    // A leaf holds the ids from its tile_id up to the next entry's: only
    // those count, whatever the leaf itself claims.
    const bool last = i + 1 == entries.size();
    const uint64_t leaf_end = last ? UINT64_MAX : entries[i + 1].tile_id;
    if (lo < leaf_end && e.tile_id < hi) {
      KX_ASSIGN_OR_RETURN(auto sub, leaf_ref(e.offset, e.length));
      KX_RETURN_IF_ERROR(collect(*sub, std::max(lo, e.tile_id), std::min(hi, leaf_end), out, depth + 1, limit));
    }
  }
  return {};
}

Result<std::vector<std::pair<uint32_t, uint32_t>>> Reader::tiles_at_zoom(uint8_t z, uint64_t limit) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  if (z > 31) return out;
  const uint64_t lo = zoom_base(z);
  const uint64_t hi = z == 31 ? UINT64_MAX : zoom_base(static_cast<uint8_t>(z + 1));
  KX_RETURN_IF_ERROR(collect(root_, lo, hi, out, 0, limit));
  return out;
}

Result<std::vector<std::optional<std::vector<uint8_t>>>> Reader::tiles(std::span<const TileKey> keys) {
  std::vector<std::optional<Located>> where(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    KX_ASSIGN_OR_RETURN(where[i], locate(keys[i].z, keys[i].x, keys[i].y));
  }
  std::vector<std::optional<std::vector<uint8_t>>> out(keys.size());
  // Rounds no larger than the remote cache, so that prefetched blocks are
  // still there when they are read.
  const uint64_t budget = std::max<uint64_t>(source_.prefetch_budget(), 1);
  size_t begin = 0;
  while (begin < keys.size()) {
    size_t end = begin;
    uint64_t bytes = 0;
    std::vector<Extent> extents;
    while (end < keys.size()) {
      if (where[end]) {
        if (!extents.empty() && bytes + where[end]->length > budget) break;
        bytes += where[end]->length;
        extents.push_back(Extent{where[end]->offset, where[end]->length});
      }
      ++end;
    }
    KX_RETURN_IF_ERROR(source_.prefetch(extents));
    const uint8_t compression = header_.tile_compression;
    KX_ASSIGN_OR_RETURN(auto part, par::try_map(end - begin, [&](size_t k) -> Result<std::optional<std::vector<uint8_t>>> {
      const auto& w = where[begin + k];
      if (!w) return std::optional<std::vector<uint8_t>>();
      KX_ASSIGN_OR_RETURN(std::vector<uint8_t> stored, source_.read_at(w->offset, w->length));
      KX_ASSIGN_OR_RETURN(std::vector<uint8_t> tile, decompress(stored, compression, kTileCap));
      return std::optional<std::vector<uint8_t>>(std::move(tile));
    }));
    for (size_t k = 0; k < part.size(); ++k) out[begin + k] = std::move(part[k]);
    begin = end;
  }
  return out;
}

Result<std::optional<std::vector<uint8_t>>> Reader::tile(uint8_t z, uint32_t x, uint32_t y) {
  const TileKey key{z, x, y};
  KX_ASSIGN_OR_RETURN(auto v, tiles(std::span<const TileKey>(&key, 1)));
  return std::move(v[0]);
}

}  // namespace gorvex::tiles::pmtiles
