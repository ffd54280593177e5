#include "core/tiles/pmtiles_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

namespace gorvex::tiles::pmtiles {
namespace {

constexpr size_t kRootMax = 16257;  // 127 + 16257 = 16384, the reader's first read

struct Leaves {
  std::vector<uint8_t> root;
  std::vector<uint8_t> leaves;
};

Result<Leaves> directories(const std::vector<Entry>& entries) {
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> root, compress(serialize_directory(entries), kGzip));
  if (root.size() <= kRootMax) return Leaves{std::move(root), {}};
  for (size_t leaf_size = 4096;; leaf_size *= 2) {
    Leaves out;
    std::vector<Entry> pointers;
    for (size_t begin = 0; begin < entries.size(); begin += leaf_size) {
      const size_t end = std::min(entries.size(), begin + leaf_size);
      KX_ASSIGN_OR_RETURN(std::vector<uint8_t> leaf,
                          compress(serialize_directory(std::span(entries).subspan(begin, end - begin)), kGzip));
      pointers.push_back(Entry{entries[begin].tile_id, out.leaves.size(), static_cast<uint32_t>(leaf.size()), 0});
      out.leaves.insert(out.leaves.end(), leaf.begin(), leaf.end());
    }
    KX_ASSIGN_OR_RETURN(out.root, compress(serialize_directory(pointers), kGzip));
    if (out.root.size() < kRootMax + 1 || leaf_size >= entries.size()) return out;
  }
}

}  // namespace

int32_t to_e7(double degrees) {
  const double v = degrees * 10000000.0;
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(std::trunc(v));
}

Result<std::vector<uint8_t>> write_archive(std::vector<OutTile> tiles, std::span<const uint8_t> metadata,
                                           const ArchiveInfo& info) {
  std::vector<uint64_t> ids(tiles.size());
  for (size_t i = 0; i < tiles.size(); ++i) {
    const auto id = tile_id(tiles[i].z, tiles[i].x, tiles[i].y);
    if (!id)
      return kxbase::Err(Error::invalid_argument("PMTiles: tile " + std::to_string(tiles[i].z) + "/" +
                                                 std::to_string(tiles[i].x) + "/" + std::to_string(tiles[i].y) +
                                                 " is outside the tile grid"));
    ids[i] = *id;
  }
  std::vector<size_t> order(tiles.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ids[a] < ids[b]; });

  std::vector<uint8_t> data;
  std::unordered_map<std::string_view, std::pair<uint64_t, uint32_t>> contents;
  std::vector<Entry> entries;
  for (size_t i : order) {
    const std::vector<uint8_t>& bytes = tiles[i].data;
    const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto it = contents.find(key);
    if (it == contents.end()) {
      // Keys view the caller's tile buffers, which stay put until we return.
      it = contents.emplace(key, std::make_pair(uint64_t(data.size()), static_cast<uint32_t>(bytes.size()))).first;
      data.insert(data.end(), bytes.begin(), bytes.end());
    }
    const auto [offset, length] = it->second;
    if (!entries.empty() && entries.back().offset == offset &&
        ids[i] == entries.back().tile_id + entries.back().run_length) {
      ++entries.back().run_length;
    } else {
      entries.push_back(Entry{ids[i], offset, length, 1});
    }
  }
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> meta, compress(metadata, kGzip));
  KX_ASSIGN_OR_RETURN(Leaves dirs, directories(entries));

  Header h;
  h.root_offset = kHeaderSize;
  h.root_length = dirs.root.size();
  h.metadata_offset = h.root_offset + h.root_length;
  h.metadata_length = meta.size();
  h.leaf_offset = h.metadata_offset + h.metadata_length;
  h.leaf_length = dirs.leaves.size();
  h.data_offset = h.leaf_offset + h.leaf_length;
  h.data_length = data.size();
  h.addressed_tiles = tiles.size();
  h.tile_entries = entries.size();
  h.tile_contents = contents.size();
  h.clustered = true;
  h.internal_compression = kGzip;
  h.tile_compression = info.tile_compression;
  h.tile_type = info.tile_type;
  h.min_zoom = info.min_zoom;
  h.max_zoom = info.max_zoom;
  h.min_lon_e7 = to_e7(info.min_lon);
  h.min_lat_e7 = to_e7(info.min_lat);
  h.max_lon_e7 = to_e7(info.max_lon);
  h.max_lat_e7 = to_e7(info.max_lat);
  h.center_zoom = info.center_zoom;
  h.center_lon_e7 = to_e7(info.center_lon);
  h.center_lat_e7 = to_e7(info.center_lat);

  std::vector<uint8_t> out;
  out.reserve(h.data_offset + data.size());
  const auto header = serialize_header(h);
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), dirs.root.begin(), dirs.root.end());
  out.insert(out.end(), meta.begin(), meta.end());
  out.insert(out.end(), dirs.leaves.begin(), dirs.leaves.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace gorvex::tiles::pmtiles
