// Bringing a finished tile within its limits: the feature budget, then the
// compressed size by halving the extent, then by keeping the heaviest
// features (largest polygons, longest lines, points last).
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/tiles/pmtiles_format.h"
#include "core/tiles/vector/tile_encode.h"

namespace gorvex::tiles::vector {
namespace {

using mvt::Path;
using mvt::TilePoint;

uint64_t gzip_size(const std::vector<uint8_t>& bytes) {
  auto z = pmtiles::compress(bytes, pmtiles::kGzip);
  return z.ok() ? z.value().size() : bytes.size();
}

// A key whose integer order is the IEEE total order of the double.
int64_t total_order_key(double d) {
  const int64_t bits = std::bit_cast<int64_t>(d);
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

int64_t scale(int64_t v, uint32_t new_extent, uint32_t old_extent) {
  // Truncated toward zero, as integer division does; __int128 holds any
  // decoded coordinate times an extent.
  return static_cast<int64_t>(__int128(v) * new_extent / old_extent);
}

Path scaled(const Path& p, uint32_t ne, uint32_t oe) {
  Path out;
  out.reserve(p.size());
  for (const TilePoint& q : p) {
    const TilePoint s{scale(q.x, ne, oe), scale(q.y, ne, oe)};
    if (out.empty() || !(out.back() == s)) out.push_back(s);
  }
  return out;
}

__int128 shoelace(const Path& ring) {
  __int128 sum = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const TilePoint& a = ring[i];
    const TilePoint& b = ring[(i + 1) % ring.size()];
    sum += __int128(a.x) * b.y - __int128(b.x) * a.y;
  }
  return sum;
}

}  // namespace

std::vector<mvt::MvtLayer> reduce(std::span<const mvt::MvtLayer> layers, uint32_t ne, uint32_t oe) {
  std::vector<mvt::MvtLayer> out;
  out.reserve(layers.size());
  for (const auto& layer : layers) {
    mvt::MvtLayer nl{layer.name, {}, ne};
    for (const auto& f : layer.features) {
      const auto g = mvt::decode_geometry(f.type, f.geometry);
      if (!g) continue;
      std::vector<uint32_t> cmds;
      uint32_t type = 0;
      if (const auto* pts = std::get_if<mvt::TilePoints>(&*g)) {
        const Path p = scaled(pts->points, ne, oe);
        if (p.empty()) continue;
        cmds = mvt::encode_points(p);
        type = 1;
      } else if (const auto* lines = std::get_if<mvt::TileLines>(&*g)) {
        TilePoint cursor{0, 0};
        for (const auto& l : lines->lines) {
          const Path p = scaled(l, ne, oe);
          if (p.size() >= 2) mvt::encode_path(cmds, p, false, cursor);
        }
        type = 2;
      } else if (const auto* polys = std::get_if<mvt::TilePolygons>(&*g)) {
        TilePoint cursor{0, 0};
        for (const auto& poly : polys->polygons) {
          for (size_t r = 0; r < poly.size(); ++r) {
            Path p = scaled(poly[r], ne, oe);
            while (p.size() > 1 && p.back() == p.front()) p.pop_back();
            if (p.size() < 3 || shoelace(p) == 0) {
              if (r == 0) break;
              continue;
            }
            mvt::encode_path(cmds, p, true, cursor);
          }
        }
        type = 3;
      }
      if (cmds.empty()) continue;
      mvt::MvtFeature nf = f;
      nf.geometry = std::move(cmds);
      nf.type = type;
      nl.features.push_back(std::move(nf));
    }
    out.push_back(std::move(nl));
  }
  return out;
}

std::vector<uint8_t> encode_limited(std::vector<mvt::MvtLayer> layers, const TileWriteOptions& o) {
  bool limited = false;
  uint64_t remaining = o.max_features;
  for (auto& layer : layers) {
    if (remaining == 0) {
      layer.features.clear();
      limited = true;
      continue;
    }
    if (layer.features.size() >= remaining) {
      layer.features.resize(remaining);
      limited = true;
    }
    remaining -= layer.features.size();
  }
  std::vector<uint8_t> b0 = mvt::encode(layers);
  const uint64_t l0 = b0.size();
  // zlib's bound on the compressed size (plus the larger gzip wrapper): a
  // tile under the limit even then needs no trial compression.
  if (!limited && compressBound(static_cast<uLong>(std::min<uint64_t>(l0, UINT32_MAX))) + 18 <= o.max_size &&
      l0 < UINT32_MAX)
    return b0;
  const uint64_t s0 = gzip_size(b0);
  if (s0 <= o.max_size && !limited) return b0;

  uint64_t last_size = s0;
  std::optional<uint32_t> reduced_to;
  if (!limited && o.extent >= 256) {
    uint32_t e = o.extent;
    for (;;) {
      const uint32_t half = e / 2;
      std::vector<mvt::MvtLayer> smaller = reduce(layers, half, o.extent);
      std::vector<uint8_t> bytes = mvt::encode(smaller);
      last_size = gzip_size(bytes);
      reduced_to = half;
      if (last_size <= o.max_size) return bytes;
      if (e < 512) break;
      e = half;
    }
  }

  std::vector<mvt::MvtLayer> base = reduced_to ? reduce(layers, *reduced_to, o.extent) : std::move(layers);
  struct Entry {
    size_t layer;
    const mvt::MvtFeature* feature;
    int64_t key;
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < base.size(); ++i)
    for (const auto& f : base[i].features) entries.push_back({i, &f, total_order_key(f.weight)});
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key > b.key; });
  std::vector<mvt::MvtLayer> rebuilt;
  rebuilt.reserve(base.size());
  for (const auto& l : base) rebuilt.push_back({l.name, {}, l.extent});
  const size_t n = entries.size();
  const size_t step = std::max<size_t>(n / 100, 1);
  const double ratio = double(s0) / double(std::max<uint64_t>(l0, 1));
  std::vector<uint8_t> last;
  for (size_t k = 1; k <= n; ++k) {
    rebuilt[entries[k - 1].layer].features.push_back(*entries[k - 1].feature);
    if (k == n || (last_size > o.max_size && k % step == 0)) {
      last = mvt::encode(rebuilt);
      if (double(last.size()) * ratio > double(o.max_size)) return last;
      if (k == n) return last;
    }
  }
  return mvt::encode(rebuilt);
}

}  // namespace gorvex::tiles::vector
