#include "core/pointcloud/copc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "base/number_format.h"
#include "base/thread_pool.h"
#include "core/pointcloud/laz_codec.h"
#include "core/pointcloud/record_codec.h"

namespace gorvex::pointcloud {

namespace {

constexpr uint64_t kMaxPage = uint64_t{1} << 30;
constexpr uint64_t kGroupBytes = 16u << 20;
constexpr uint64_t kFilteredCapacity = 1u << 20;

template <class T>
T get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

Error io_error(Error e) {
  if (e.io()) return e;
  return Error(kxbase::IoError(kxbase::IoErrorKind::Other, e.text()));
}

// The cube of a node: [min x, min y, min z, max x, max y, max z].
std::array<double, 6> node_cube(const Copc& c, const VoxelKey& k) {
  const int level = std::clamp(k.level, 0, 30);
  const double side = 2 * c.halfsize / static_cast<double>(uint64_t{1} << level);
  std::array<double, 6> cube;
  const int32_t idx[3] = {k.x, k.y, k.z};
  for (int a = 0; a < 3; ++a) {
    cube[a] = c.center[a] - c.halfsize + idx[a] * side;
    cube[a + 3] = cube[a] + side;
  }
  return cube;
}

std::string resolution_text(double r) {
  if (std::isnan(r)) return "NaN";
  if (std::isinf(r)) return r > 0 ? "inf" : "-inf";
  return kxbase::format_shortest(r);
}

}  // namespace

std::string copc_node_json(const CopcNode& n) {
  return "{\"key\":{\"level\":" + std::to_string(n.key.level) + ",\"x\":" + std::to_string(n.key.x) +
         ",\"y\":" + std::to_string(n.key.y) + ",\"z\":" + std::to_string(n.key.z) +
         "},\"offset\":" + std::to_string(n.offset) + ",\"byte_size\":" + std::to_string(n.byte_size) +
         ",\"point_count\":" + std::to_string(n.point_count) + "}";
}

std::string copc_nodes_json(const std::vector<CopcNode>& nodes) {
  std::string out = "[";
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i) out += ",";
    out += copc_node_json(nodes[i]);
  }
  return out + "]";
}

Result<Copc> Copc::open(Source& source, const LasHeader& header) {
  const std::vector<uint8_t>& info = header.vlrs.at(0).data;
  if (info.size() < 160) return kxbase::Err(Error::invalid_data("the COPC info record is shorter than 160 bytes"));
  Copc c;
  const uint8_t* p = info.data();
  c.center = {get<double>(p), get<double>(p + 8), get<double>(p + 16)};
  c.halfsize = get<double>(p + 24);
  c.spacing = get<double>(p + 32);
  c.root_hier_offset = get<uint64_t>(p + 40);
  c.root_hier_size = get<uint64_t>(p + 48);
  c.gpstime = {get<double>(p + 56), get<double>(p + 64)};
  const Vlr* laszip = nullptr;
  for (const auto* list : {&header.vlrs, &header.evlrs}) {
    for (const Vlr& v : *list) {
      if (!laszip && v.user_id == "laszip encoded" && v.record_id == 22204) laszip = &v;
    }
  }
  if (!laszip) return kxbase::Err(Error::invalid_data("a COPC file without a LASzip record"));
  KX_ASSIGN_OR_RETURN(c.laszip, read::laz_vlr(laszip->data));
  c.first_evlr = header.start_of_first_evlr;
  KX_RETURN_IF_ERROR(c.load_page(source, c.root_hier_offset, c.root_hier_size));
  return c;
}

Result<void> Copc::load_page(Source& source, uint64_t offset, uint64_t size) {
  if (!pages.insert(offset).second) return {};
  if (size > kMaxPage) {
    return kxbase::Err(Error::invalid_data("a COPC hierarchy page of " + std::to_string(size) + " bytes"));
  }
  Result<std::vector<uint8_t>> bytes = source.read_at(offset, size);
  if (!bytes.ok()) return kxbase::Err(io_error(std::move(bytes).error()));
  const std::vector<uint8_t>& page = bytes.value();
  for (size_t i = 0; i + 32 <= page.size(); i += 32) {
    const uint8_t* e = page.data() + i;
    CopcNode n;
    n.key = {get<int32_t>(e), get<int32_t>(e + 4), get<int32_t>(e + 8), get<int32_t>(e + 12)};
    n.offset = get<uint64_t>(e + 16);
    n.byte_size = get<int32_t>(e + 24);
    n.point_count = get<int32_t>(e + 28);
    auto it = nodes.find(n.key);
    if (n.point_count == -1 && it != nodes.end() && it->second.point_count != -1) continue;
    nodes[n.key] = n;
  }
  return {};
}

Result<std::vector<CopcNode>> Copc::walk(Source& source, const std::optional<std::array<double, 6>>& box,
                                         int32_t max_level) {
  std::vector<CopcNode> out;
  std::vector<VoxelKey> stack = {VoxelKey{0, 0, 0, 0}};
  while (!stack.empty()) {
    const VoxelKey k = stack.back();
    stack.pop_back();
    if (k.level > max_level) continue;
    auto it = nodes.find(k);
    if (it == nodes.end()) continue;
    if (it->second.point_count == -1) {
      const CopcNode pointer = it->second;
      KX_RETURN_IF_ERROR(load_page(source, pointer.offset, static_cast<uint64_t>(std::max(pointer.byte_size, 0))));
      it = nodes.find(k);
      if (it == nodes.end() || it->second.point_count == -1) continue;
    }
    if (box) {
      const std::array<double, 6> c = node_cube(*this, k);
      const auto& b = *box;
      if (c[3] < b[0] || c[4] < b[1] || c[5] < b[2] || c[0] > b[3] || c[1] > b[4] || c[2] > b[5]) continue;
    }
    if (it->second.point_count > 0) out.push_back(it->second);
    // A hierarchy deeper than the key range is corrupt; stop descending there.
    if (k.level >= 31) continue;
    for (int d = 0; d < 8; ++d) {
      stack.push_back({k.level + 1, 2 * k.x + (d & 1), 2 * k.y + ((d >> 1) & 1), 2 * k.z + ((d >> 2) & 1)});
    }
  }
  return out;
}

Result<std::vector<CopcNode>> Copc::all_nodes(Source& source) {
  const uint64_t size = source.size();
  if (source.kind() == Source::Kind::Ranged && first_evlr != 0 && first_evlr < size && size - first_evlr <= kGroupBytes) {
    const Extent e{first_evlr, size - first_evlr};
    Result<void> r = source.bytes()->prefetch(std::span<const Extent>(&e, 1));
    if (!r.ok()) return kxbase::Err(io_error(std::move(r).error()));
  }
  KX_ASSIGN_OR_RETURN(std::vector<CopcNode> out, walk(source, std::nullopt, std::numeric_limits<int32_t>::max()));
  std::stable_sort(out.begin(), out.end(), [](const CopcNode& a, const CopcNode& b) { return a.key < b.key; });
  return out;
}

Result<std::vector<Dimension>> Copc::read(Source& source, const LasHeader& header, const Layout& layout,
                                          const PointReadOptions& o) {
  const double inf = std::numeric_limits<double>::infinity();
  std::optional<std::array<double, 6>> box;
  if (o.bounds) {
    box = std::array<double, 6>{(*o.bounds)[0], (*o.bounds)[1], o.z_range ? (*o.z_range)[0] : -inf,
                                (*o.bounds)[2], (*o.bounds)[3], o.z_range ? (*o.z_range)[1] : inf};
  } else if (o.z_range) {
    box = std::array<double, 6>{-inf, -inf, (*o.z_range)[0], inf, inf, (*o.z_range)[1]};
  }
  int32_t depth = std::numeric_limits<int32_t>::max();
  if (o.max_level && *o.max_level < static_cast<uint32_t>(depth)) depth = static_cast<int32_t>(*o.max_level);
  if (o.resolution) {
    const double r = *o.resolution;
    if (!std::isfinite(r) || !(r > 0)) {
      return kxbase::Err(Error::invalid_argument("invalid resolution " + resolution_text(r)));
    }
    double level = std::ceil(std::log2(spacing / r));
    if (std::isnan(level) || level < 0) level = 0;
    const int32_t lr = level >= 2147483647.0 ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(level);
    depth = std::min(depth, lr);
  }
  KX_ASSIGN_OR_RETURN(std::vector<CopcNode> selected, walk(source, box, depth));
  if (o.max_points) {
    int32_t deepest = 0;
    for (const CopcNode& n : selected) deepest = std::max(deepest, n.key.level);
    std::vector<uint64_t> per_level(static_cast<size_t>(deepest) + 1, 0);
    for (const CopcNode& n : selected) per_level[static_cast<size_t>(n.key.level)] += static_cast<uint64_t>(n.point_count);
    int32_t keep = 0;
    uint64_t sum = 0;
    for (size_t l = 0; l < per_level.size(); ++l) {
      sum += per_level[l];
      if (sum <= *o.max_points) keep = static_cast<int32_t>(l);
      else break;
    }
    std::erase_if(selected, [&](const CopcNode& n) { return n.key.level > keep; });
  }
  std::stable_sort(selected.begin(), selected.end(), [](const CopcNode& a, const CopcNode& b) { return a.offset < b.offset; });

  const PointFilter filter = o.filter();
  const bool filtering = filter.has_criterion();
  uint64_t total = 0, node_bytes = 0;
  for (const CopcNode& n : selected) {
    total += static_cast<uint64_t>(n.point_count);
    node_bytes += static_cast<uint64_t>(std::max(n.byte_size, 0));
  }
  // Counts come from the file: pre-size no more rows than the selected
  // nodes have bytes; rows beyond are added as records are decoded.
  const uint64_t cap = std::min({total, node_bytes, filtering ? kFilteredCapacity : source.size()});
  Columns columns(layout.fields, cap);
  uint64_t r = laszip.record_size();
  if (r == 0) return kxbase::Err(Error::invalid_data("COPC: the LASzip record describes records of 0 bytes"));
  if (layout.record_length > r) {
    return kxbase::Err(Error::invalid_data("COPC: the LASzip record describes records of " + std::to_string(r) +
                                           " bytes, not " + std::to_string(layout.record_length)));
  }
  // Every node is a chunk of its own: without a filter, and where the
  // hierarchy's counts fit the bytes, the nodes of a group are decoded on
  // the pool, each straight into its own rows.
  const bool by_node = !filtering && cap == total;
  std::vector<uint64_t> first_row;
  if (by_node) {
    first_row.reserve(selected.size());
    uint64_t rows = 0;
    for (const CopcNode& n : selected) {
      first_row.push_back(rows);
      rows += static_cast<uint64_t>(n.point_count);
    }
    columns.resize(rows);
  }
  for (size_t first = 0; first < selected.size();) {
    size_t end = first;
    uint64_t bytes = 0;
    do {
      bytes += static_cast<uint64_t>(std::max(selected[end].byte_size, 0));
      ++end;
    } while (end < selected.size() && bytes + static_cast<uint64_t>(std::max(selected[end].byte_size, 0)) <= kGroupBytes);
    if (source.kind() == Source::Kind::Ranged) {
      std::vector<Extent> extents;
      for (size_t i = first; i < end; ++i) {
        extents.push_back({selected[i].offset, static_cast<uint64_t>(std::max(selected[i].byte_size, 0))});
      }
      Result<void> got = source.bytes()->prefetch(extents);
      if (!got.ok()) return kxbase::Err(io_error(std::move(got).error()));
    }
    if (by_node) {
      // The first failing node in file order is the one reported.
      std::mutex failed_mutex;
      size_t failed_node = end;
      std::optional<Error> failure;
      kxbase::global_pool().parallel_for(end - first, [&](size_t k) {
        const size_t i = first + k;
        const CopcNode& n = selected[i];
        auto fail = [&](Error e) {
          std::lock_guard<std::mutex> lock(failed_mutex);
          if (i < failed_node) failed_node = i, failure = std::move(e);
        };
        Result<std::vector<uint8_t>> chunk =
            source.bytes()->read_vec(n.offset, static_cast<uint64_t>(std::max(n.byte_size, 0)));
        if (!chunk.ok()) return fail(std::move(chunk).error());
        uint64_t row = first_row[i];
        Result<void> decoded = laz::decompress_chunk(laszip, *chunk, static_cast<uint64_t>(n.point_count),
                                                     [&](const uint8_t* recs, uint64_t m) {
                                                       columns.decode_at(row, recs, r, m, {}, header.scale,
                                                                         header.offset);
                                                       row += m;
                                                       return Result<void>{};
                                                     });
        if (!decoded.ok()) fail(Error::invalid_data("COPC node: " + decoded.error().text()));
      });
      if (failure) return kxbase::Err(std::move(*failure));
      first = end;
      continue;
    }
    for (size_t i = first; i < end; ++i) {
      const CopcNode& n = selected[i];
      KX_ASSIGN_OR_RETURN(std::vector<uint8_t> chunk,
                          source.read_at(n.offset, static_cast<uint64_t>(std::max(n.byte_size, 0))));
      const uint64_t count = static_cast<uint64_t>(n.point_count);
      // The count comes from the hierarchy: records are decoded a run at a
      // time and must agree with the count the node's chunk holds.
      Result<void> decoded = laz::decompress_chunk(laszip, chunk, count, [&](const uint8_t* recs, uint64_t m) {
        for (uint64_t j = 0; j < m; ++j) {
          const uint8_t* rec = recs + j * r;
          if (!filtering ||
              filter.keeps(las::record_core(rec, header.point_format, header.scale, header.offset))) {
            columns.push(rec, header.scale, header.offset);
          }
        }
        return Result<void>{};
      });
      if (!decoded.ok()) {
        const std::string text = decoded.error().text();
        return kxbase::Err(Error::invalid_data("COPC node: " + text));
      }
    }
    first = end;
  }
  return std::move(columns).into_dimensions();
}

}  // namespace gorvex::pointcloud
