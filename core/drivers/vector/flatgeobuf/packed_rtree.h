// The packed Hilbert R-tree of FlatGeobuf files: node items, the Hilbert
// ordering of leaves and the flat, root-first node layout of the published
// format (every level packed in runs of `node_size` children, the leaves
// last, a parent's offset being the node index of its first child).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace gorvex::drivers::flatgeobuf {

struct NodeItem {
  double min_x, min_y, max_x, max_y;
  uint64_t offset;  // leaves: byte offset of the feature; inner nodes: first child's node index
};
inline constexpr size_t kNodeItemBytes = 40;
inline constexpr uint16_t kDefaultNodeSize = 16;

// Nodes of the tree over n items (all levels, the one-node root included);
// none for a node size below 2 or a count that overflows.
std::optional<uint64_t> tree_node_count(uint64_t n, uint16_t node_size);

// Position of cell (x, y), each in 0..65535, on the Hilbert curve of order 16.
uint32_t hilbert(uint32_t x, uint32_t y);

// The union of the items' boxes.
NodeItem extent_of(std::span<const NodeItem> items);

// Sorts the items by the Hilbert value of their box centres within the
// extent, descending and stable.
void hilbert_sort(std::vector<NodeItem>& items, const NodeItem& extent);

// The serialised tree over leaves already in their final order (n >= 1).
std::vector<uint8_t> build_tree(std::span<const NodeItem> leaves, uint16_t node_size);

}  // namespace gorvex::drivers::flatgeobuf
