// The R-tree shadow tables of a spatial layer, bulk-loaded by
// Sort-Tile-Recursive packing (Leutenegger, Lopez and Edgington, 1997) with
// at most 51 entries a node, the node images laid out as SQLite's R-tree
// module reads and maintains them (4 + 51 * 24 bytes, big-endian).
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/cancel.h"
#include "core/drivers/vector/gpkg/builder.h"

namespace gorvex::drivers::gpkg {
namespace {

constexpr size_t kFanout = 51;
constexpr size_t kNodeBytes = 4 + kFanout * 24;

// IEEE total order of doubles as an integer key.
int64_t total_order(double v) {
  const int64_t bits = std::bit_cast<int64_t>(v);
  return bits < 0 ? bits ^ std::numeric_limits<int64_t>::max() : bits;
}

void put_be(sqlite::Bytes& out, size_t at, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

}  // namespace

float round_down(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) f = static_cast<float>(v >= 0 ? v * (1 - 1.0 / 8388608) : v * (1 + 1.0 / 8388608));
  return f;
}

float round_up(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) < v) f = static_cast<float>(v >= 0 ? v * (1 + 1.0 / 8388608) : v * (1 - 1.0 / 8388608));
  return f;
}

std::vector<RtreeNode> str_pack(std::vector<RtreeEntry> entries) {
  const size_t n = entries.size();
  const size_t p = n == 0 ? 1 : (n + kFanout - 1) / kFanout;
  const size_t s = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(p))));
  const auto key = [](const RtreeEntry& e, int axis) {
    return total_order(double(e.box[2 * axis]) + double(e.box[2 * axis + 1]));
  };
  // Long serial sorts of every feature's box: Ctrl-C gets in now and then.
  size_t compared = 0;
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    if ((++compared & 0xFFFF) == 0) kxbase::throw_if_cancelled();
    return key(a, 0) < key(b, 0);
  });
  std::vector<RtreeNode> nodes;
  const size_t slice = s * kFanout;
  for (size_t start = 0; start < n; start += slice) {
    kxbase::throw_if_cancelled();  // between the slices' sorts
    const auto first = entries.begin() + start, last = entries.begin() + std::min(n, start + slice);
    std::stable_sort(first, last, [&](const auto& a, const auto& b) { return key(a, 1) < key(b, 1); });
    for (auto g = first; g < last; g += std::min<ptrdiff_t>(kFanout, last - g))
      nodes.emplace_back(g, g + std::min<ptrdiff_t>(kFanout, last - g));
  }
  return nodes;
}

namespace {

// The node images by number, and the rowid and parent maps, each sorted by
// its first member.
struct Tree {
  std::vector<std::pair<int64_t, sqlite::Bytes>> node;
  std::vector<std::pair<int64_t, int64_t>> leaf_of, parent_of;
};

Tree build_tree(std::vector<RtreeEntry> entries) {
  Tree out;
  if (entries.empty()) {
    out.node.emplace_back(1, sqlite::Bytes(kNodeBytes, 0));
    return out;
  }
  std::vector<std::vector<RtreeNode>> levels;
  levels.push_back(str_pack(std::move(entries)));
  while (levels.back().size() >= 2) {
    std::vector<RtreeEntry> up;
    const auto& level = levels.back();
    for (size_t g = 0; g < level.size(); ++g) {
      float box[4] = {INFINITY, -INFINITY, INFINITY, -INFINITY};
      for (const auto& e : level[g]) {
        if (!std::isnan(e.box[0])) box[0] = std::min(box[0], e.box[0]);
        if (!std::isnan(e.box[1])) box[1] = std::max(box[1], e.box[1]);
        if (!std::isnan(e.box[2])) box[2] = std::min(box[2], e.box[2]);
        if (!std::isnan(e.box[3])) box[3] = std::max(box[3], e.box[3]);
      }
      up.push_back({int64_t(g), {box[0], box[1], box[2], box[3]}});
    }
    levels.push_back(str_pack(std::move(up)));
  }
  // Numbers from the root down: node k of level l.
  std::vector<int64_t> first(levels.size());
  int64_t next = 1;
  for (size_t l = levels.size(); l-- > 0;) {
    first[l] = next;
    next += int64_t(levels[l].size());
  }
  const size_t depth = levels.size() - 1;
  // The rowid and parent maps are gathered as plain pairs and sorted before
  // they become rows: sorting a million small vectors costs far more.
  out.leaf_of.reserve(levels[0].size() * kFanout);
  for (size_t l = 0; l < levels.size(); ++l) {
    for (size_t k = 0; k < levels[l].size(); ++k) {
      if ((k & 0x3FF) == 0x3FF) kxbase::throw_if_cancelled();  // a node image per step
      const int64_t number = first[l] + int64_t(k);
      sqlite::Bytes image(kNodeBytes, 0);
      if (l == depth) put_be(image, 0, depth, 2);
      const auto& node = levels[l][k];
      put_be(image, 2, node.size(), 2);
      for (size_t c = 0; c < node.size(); ++c) {
        int64_t id = node[c].id;
        if (l == 0) {
          out.leaf_of.emplace_back(id, number);
        } else {
          id = first[l - 1] + id;
          out.parent_of.emplace_back(id, number);
        }
        put_be(image, 4 + 24 * c, static_cast<uint64_t>(id), 8);
        for (int b = 0; b < 4; ++b) put_be(image, 12 + 24 * c + 4 * b, std::bit_cast<uint32_t>(node[c].box[b]), 4);
      }
      out.node.emplace_back(number, std::move(image));
    }
  }
  size_t compared = 0;
  const auto by_id = [&compared](const auto& a, const auto& b) {
    if ((++compared & 0xFFFF) == 0) kxbase::throw_if_cancelled();  // sorts of every row's pair
    return a.first < b.first;
  };
  std::stable_sort(out.node.begin(), out.node.end(), by_id);
  std::stable_sort(out.leaf_of.begin(), out.leaf_of.end(), by_id);
  std::stable_sort(out.parent_of.begin(), out.parent_of.end(), by_id);
  return out;
}

}  // namespace

RtreeRows build_rtree(std::vector<RtreeEntry> entries) {
  Tree tree = build_tree(std::move(entries));
  RtreeRows out;
  out.node.reserve(tree.node.size());
  for (auto& [number, image] : tree.node) out.node.push_back({number, {sqlite::Value(), sqlite::Value(std::move(image))}});
  const auto rows = [](const std::vector<std::pair<int64_t, int64_t>>& pairs, std::vector<std::pair<int64_t, Row>>& into) {
    into.reserve(pairs.size());
    for (const auto& [id, number] : pairs) into.push_back({id, {sqlite::Value(), sqlite::Value(number)}});
  };
  rows(tree.leaf_of, out.rowid);
  rows(tree.parent_of, out.parent);
  return out;
}

RtreeRecords build_rtree_records(std::vector<RtreeEntry> entries) {
  Tree tree = build_tree(std::move(entries));
  RtreeRecords out;
  for (auto& [number, image] : tree.node) {
    const sqlite::Value row[2] = {sqlite::Value(), sqlite::Value(std::move(image))};
    out.node.append(number, sqlite::writer::record(row));
  }
  const auto rows = [](const std::vector<std::pair<int64_t, int64_t>>& pairs, sqlite::writer::Records& into) {
    for (const auto& [id, number] : pairs) {
      const sqlite::Value row[2] = {sqlite::Value(), sqlite::Value(number)};
      into.append(id, sqlite::writer::record(row));
    }
  };
  rows(tree.leaf_of, out.rowid);
  rows(tree.parent_of, out.parent);
  return out;
}

}  // namespace gorvex::drivers::gpkg
