// The packed Hilbert R-tree of FlatGeobuf files: node items, the Hilbert
// curve position of a box, and the flat, root-first node layout of the
// published format (every level packed in runs of `node_size` children, the
// leaves last, a parent's offset being the node index of its first child).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kxvector::flatgeobuf {

// One tree node: its box and, for a leaf, the byte offset of its feature's
// length prefix counted from the end of the index; for an inner node, the
// node index of its first child.
struct IndexNodeItem {
  double min_x, min_y, max_x, max_y;
  uint64_t offset;
};
inline constexpr size_t kNodeItemBytes = 40;
inline constexpr uint16_t kDefaultNodeSize = 16;

// The tree as the writer builds it: nodes root first, the [start, end) node
// range of every level leaves first, the number of leaves and the node size.
struct PackedIndexTree {
  std::vector<IndexNodeItem> nodes;
  std::vector<std::pair<uint64_t, uint64_t>> level_bounds;
  uint64_t num_items = 0;
  uint16_t node_size = kDefaultNodeSize;
};

// Nodes of the tree over n items (all levels, the root included; one item
// still gets a root above its leaf); none for n = 0, a node size below 2 or
// a count that overflows.
std::optional<uint64_t> tree_node_count(uint64_t n, uint16_t node_size);

// Position of cell (x, y), each in 0..65535, on the Hilbert curve of order 16.
uint32_t hilbert(uint32_t x, uint32_t y);

// The Hilbert value of the item's box centre on a hmax x hmax grid over the
// extent; 0 for every item when the extent has no width or no height.
uint32_t hilbert_bbox(const IndexNodeItem& item, uint32_t hmax, const IndexNodeItem& extent);

// The union of the items' boxes (+inf/-inf bounds when there are none).
IndexNodeItem extent_of(std::span<const IndexNodeItem> items);

// Stable sort by hilbert_bbox(item, 65535, extent), largest value first.
void index_hilbert_sort(std::vector<IndexNodeItem>& items, const IndexNodeItem& extent);

// The [start, end) node range of every level, leaves first, root last (a
// lone leaf still gets its root); empty when tree_node_count has no count.
std::vector<std::pair<uint64_t, uint64_t>> level_bounds(uint64_t n, uint16_t node_size);

// One leaf met by a search: its feature's byte offset from the end of the
// index and its position among the leaves (the feature's sequence number).
struct IndexHit {
  uint64_t offset;
  uint64_t index;
};

// Reads `count` stored nodes from node index `first` into `out` (count *
// kNodeItemBytes bytes); false when they cannot be read.
using NodeReader = std::function<bool(uint64_t first, uint64_t count, std::span<uint8_t> out)>;

enum class SearchFault { Unreadable, Malformed };

// The leaves whose boxes meet [min_x, max_x] x [min_y, max_y] in the stored
// tree over n items, walked from the root and reading only the runs of
// nodes whose parent meets the box; sorted by offset, each once. A child
// link outside the next level, or a run linked twice, is Malformed, so a
// damaged tree costs no more than its node count.
kxbase::Result<std::vector<IndexHit>, SearchFault> search(uint64_t n, uint16_t node_size, double min_x,
                                                          double min_y, double max_x, double max_y,
                                                          const NodeReader& read);

// The tree over leaves already in their final order (at least one leaf,
// node size at least 2).
PackedIndexTree build_packed_tree(std::span<const IndexNodeItem> leaves, uint16_t node_size);

// The nodes as the file stores them: min x, min y, max x, max y (doubles)
// and the offset (unsigned 64-bit), little-endian, root first.
void append_nodes(const PackedIndexTree& tree, std::vector<uint8_t>& out);

// build_packed_tree, serialised.
std::vector<uint8_t> build_tree(std::span<const IndexNodeItem> leaves, uint16_t node_size);

}  // namespace kxvector::flatgeobuf
