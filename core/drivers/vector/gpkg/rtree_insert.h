// Entries added to an existing GeoPackage R-tree (SQLite's rtree module
// layout: the node, rowid and parent shadow tables) in place, as the
// table's insert trigger would add them: each entry goes down the subtree
// whose box grows least, a full node is split in two along the axis its
// entries spread most, and every box on the way up is refitted.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/sqlite/page_editor.h"

namespace gorvex::drivers::gpkg {

class RtreeInserter {
 public:
  // Root pages of the three shadow tables.
  RtreeInserter(sqlite::PageEditor& pages, uint32_t node_root, uint32_t rowid_root, uint32_t parent_root)
      : pages_(pages), node_root_(node_root), rowid_root_(rowid_root), parent_root_(parent_root) {}
  // False when the tree is not one this can extend (then nothing it did
  // may be committed).
  Result<bool> begin();
  // One entry: id above every id already in the tree, box as min x, max x,
  // min y, max y already rounded outwards to floats.
  Result<bool> insert(int64_t id, const std::array<float, 4>& box);
  // Writes the changed nodes and the rowid and parent rows.
  Result<bool> finish();

 private:
  using Box = std::array<float, 4>;
  struct Cell {
    int64_t id;
    Box box;
  };
  struct Node {
    std::vector<Cell> cells;
    uint16_t depth_field = 0;  // the first two bytes (the tree depth in the root)
  };
  Result<Node*> node(int64_t no);
  Result<bool> add(std::vector<int64_t>& path, size_t level, Cell cell);
  void place(int64_t child, int64_t parent, bool leaf_entry);
  static Box bound(const std::vector<Cell>& cells);

  sqlite::PageEditor& pages_;
  uint32_t node_root_, rowid_root_, parent_root_;
  size_t node_bytes_ = 0, capacity_ = 0;
  int depth_ = 0;
  int64_t next_node_ = 0, first_new_node_ = 0;
  int64_t max_entry_ = 0, first_new_entry_ = 0;
  std::map<int64_t, Node> nodes_;
  std::set<int64_t> dirty_;
  std::map<int64_t, int64_t> entry_leaf_;    // entry id -> leaf node, changed
  std::map<int64_t, int64_t> node_parent_;   // node -> parent node, changed
};

}  // namespace gorvex::drivers::gpkg
