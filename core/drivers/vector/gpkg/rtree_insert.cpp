#include "core/drivers/vector/gpkg/rtree_insert.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "base/sqlite/record.h"

namespace gorvex::drivers::gpkg {
namespace {

constexpr size_t kCellBytes = 24;  // id, then min x, max x, min y, max y as floats

uint64_t read_be(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

void write_be(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

double area(const std::array<float, 4>& b) { return (double(b[1]) - b[0]) * (double(b[3]) - b[2]); }

std::array<float, 4> unite(std::array<float, 4> a, const std::array<float, 4>& b) {
  a[0] = std::min(a[0], b[0]);
  a[1] = std::max(a[1], b[1]);
  a[2] = std::min(a[2], b[2]);
  a[3] = std::max(a[3], b[3]);
  return a;
}

Error malformed(const char* what) { return Error::invalid_data(std::string("GeoPackage: R-tree ") + what); }

}  // namespace

RtreeInserter::Box RtreeInserter::bound(const std::vector<Cell>& cells) {
  Box b = cells.front().box;
  for (const Cell& c : cells) b = unite(b, c.box);
  return b;
}

Result<RtreeInserter::Node*> RtreeInserter::node(int64_t no) {
  if (auto it = nodes_.find(no); it != nodes_.end()) return &it->second;
  KX_ASSIGN_OR_RETURN(auto found, pages_.find(node_root_, no));
  if (!found) return kxbase::Err(malformed("node missing"));
  if (!*found) return static_cast<Node*>(nullptr);  // an overflowing node row: not ours to edit
  const std::vector<sqlite::Value> values = kxbase::sqlite::decode_record(**found);
  const sqlite::Bytes* blob = values.size() >= 2 ? values[1].if_blob() : nullptr;
  if (!blob || blob->size() < 4) return kxbase::Err(malformed("node malformed"));
  if (node_bytes_ && blob->size() != node_bytes_) return static_cast<Node*>(nullptr);
  Node n;
  n.depth_field = static_cast<uint16_t>(read_be(blob->data(), 2));
  const size_t count = read_be(blob->data() + 2, 2);
  if (4 + count * kCellBytes > blob->size()) return kxbase::Err(malformed("node malformed"));
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = blob->data() + 4 + i * kCellBytes;
    Cell c{static_cast<int64_t>(read_be(p, 8)), {}};
    for (int k = 0; k < 4; ++k) c.box[k] = std::bit_cast<float>(static_cast<uint32_t>(read_be(p + 8 + 4 * k, 4)));
    n.cells.push_back(c);
  }
  return &nodes_.emplace(no, std::move(n)).first->second;
}

Result<bool> RtreeInserter::begin() {
  KX_ASSIGN_OR_RETURN(auto root, pages_.find(node_root_, 1));
  if (!root || !*root) return false;
  const std::vector<sqlite::Value> values = kxbase::sqlite::decode_record(**root);
  const sqlite::Bytes* blob = values.size() >= 2 ? values[1].if_blob() : nullptr;
  if (!blob || blob->size() < 4 + 4 * kCellBytes) return false;
  node_bytes_ = blob->size();
  capacity_ = (node_bytes_ - 4) / kCellBytes;
  depth_ = static_cast<int>(read_be(blob->data(), 2));
  if (depth_ > 40) return false;
  KX_ASSIGN_OR_RETURN(auto top_node, pages_.max_rowid(node_root_));
  next_node_ = first_new_node_ = top_node.value_or(1) + 1;
  KX_ASSIGN_OR_RETURN(auto top_entry, pages_.max_rowid(rowid_root_));
  max_entry_ = first_new_entry_ = top_entry.value_or(0);
  return true;
}

void RtreeInserter::place(int64_t child, int64_t parent, bool leaf_entry) {
  if (leaf_entry) entry_leaf_[child] = parent;
  else node_parent_[child] = parent;
}

Result<bool> RtreeInserter::add(std::vector<int64_t>& path, size_t level, Cell cell) {
  const int64_t no = path[level];
  const bool leaf = static_cast<int>(level) == depth_;
  KX_ASSIGN_OR_RETURN(Node * n, node(no));
  if (!n) return false;
  dirty_.insert(no);
  if (n->cells.size() < capacity_) {
    n->cells.push_back(cell);
    place(cell.id, no, leaf);
    return true;
  }
  // Split along the axis whose centres spread most, half to each side.
  std::vector<Cell> all = n->cells;
  all.push_back(cell);
  float lo[2] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
  float hi[2] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
  for (const Cell& c : all)
    for (int a = 0; a < 2; ++a) {
      const float centre = c.box[2 * a] / 2 + c.box[2 * a + 1] / 2;
      lo[a] = std::min(lo[a], centre);
      hi[a] = std::max(hi[a], centre);
    }
  const int axis = (double(hi[1]) - lo[1]) > (double(hi[0]) - lo[0]) ? 1 : 0;
  std::stable_sort(all.begin(), all.end(), [&](const Cell& a, const Cell& b) {
    return a.box[2 * axis] / 2 + a.box[2 * axis + 1] / 2 < b.box[2 * axis] / 2 + b.box[2 * axis + 1] / 2;
  });
  const size_t half = (all.size() + 1) / 2;
  std::vector<Cell> first(all.begin(), all.begin() + half), second(all.begin() + half, all.end());

  if (no == 1) {
    // The root keeps node number 1 and takes two new children.
    const int64_t a = next_node_++, b = next_node_++;
    nodes_[a].cells = first;
    nodes_[b].cells = second;
    dirty_.insert(a);
    dirty_.insert(b);
    for (const Cell& c : first) place(c.id, a, leaf);
    for (const Cell& c : second) place(c.id, b, leaf);
    place(a, 1, false);
    place(b, 1, false);
    Node& root = nodes_[1];
    root.cells = {Cell{a, bound(first)}, Cell{b, bound(second)}};
    ++depth_;
    return true;
  }
  const int64_t sibling = next_node_++;
  n->cells = first;
  for (const Cell& c : first)
    if (c.id == cell.id) place(c.id, no, leaf);
  nodes_[sibling].cells = second;
  dirty_.insert(sibling);
  for (const Cell& c : second) place(c.id, sibling, leaf);
  // The parent's box of this node shrinks to what it now holds before the
  // sibling is added beside it.
  KX_ASSIGN_OR_RETURN(Node * parent, node(path[level - 1]));
  if (!parent) return false;
  auto mine = std::find_if(parent->cells.begin(), parent->cells.end(), [&](const Cell& c) { return c.id == no; });
  if (mine == parent->cells.end()) return kxbase::Err(malformed("parent lost a child"));
  mine->box = bound(n->cells);
  dirty_.insert(path[level - 1]);
  return add(path, level - 1, Cell{sibling, bound(nodes_[sibling].cells)});
}

Result<bool> RtreeInserter::insert(int64_t id, const Box& box) {
  if (id <= max_entry_) return false;
  std::vector<int64_t> path{1};
  for (int level = 0; level < depth_; ++level) {
    KX_ASSIGN_OR_RETURN(Node * n, node(path.back()));
    if (!n) return false;
    if (n->cells.empty()) return kxbase::Err(malformed("interior node without cells"));
    const Cell* best = nullptr;
    double best_growth = 0, best_area = 0;
    for (const Cell& c : n->cells) {
      const double a = area(c.box), growth = area(unite(c.box, box)) - a;
      if (!best || growth < best_growth || (growth == best_growth && a < best_area)) {
        best = &c;
        best_growth = growth;
        best_area = a;
      }
    }
    path.push_back(best->id);
  }
  KX_ASSIGN_OR_RETURN(const bool added, add(path, path.size() - 1, Cell{id, box}));
  if (!added) return false;
  max_entry_ = id;
  // Boxes refitted from the new entry's leaf up to the root.
  const auto parent_of = [&](int64_t x) -> int64_t {
    if (auto it = node_parent_.find(x); it != node_parent_.end()) return it->second;
    const auto at = std::find(path.begin(), path.end(), x);
    return at == path.begin() || at == path.end() ? 0 : *(at - 1);
  };
  int64_t x = entry_leaf_.at(id);
  for (size_t guard = 0; x != 1 && guard < 64; ++guard) {
    const int64_t p = parent_of(x);
    if (p == 0) return kxbase::Err(malformed("node without parent"));
    KX_ASSIGN_OR_RETURN(Node * pn, node(p));
    KX_ASSIGN_OR_RETURN(Node * xn, node(x));
    if (!pn || !xn) return false;
    auto cell = std::find_if(pn->cells.begin(), pn->cells.end(), [&](const Cell& c) { return c.id == x; });
    if (cell == pn->cells.end()) return kxbase::Err(malformed("parent lost a child"));
    cell->box = bound(xn->cells);
    dirty_.insert(p);
    x = p;
  }
  return true;
}

Result<bool> RtreeInserter::finish() {
  const auto record = [](sqlite::Value second) {
    const sqlite::Value values[2] = {sqlite::Value(), std::move(second)};
    return kxbase::sqlite::encode_record(values);
  };
  for (int64_t no : dirty_) {
    const Node& n = nodes_.at(no);
    sqlite::Bytes blob(node_bytes_, 0);
    write_be(blob.data(), no == 1 ? static_cast<uint64_t>(depth_) : n.depth_field, 2);
    write_be(blob.data() + 2, n.cells.size(), 2);
    for (size_t i = 0; i < n.cells.size(); ++i) {
      uint8_t* p = blob.data() + 4 + i * kCellBytes;
      write_be(p, static_cast<uint64_t>(n.cells[i].id), 8);
      for (int k = 0; k < 4; ++k) write_be(p + 8 + 4 * k, std::bit_cast<uint32_t>(n.cells[i].box[k]), 4);
    }
    const std::vector<uint8_t> rec = record(sqlite::Value(std::move(blob)));
    KX_ASSIGN_OR_RETURN(const bool ok, no < first_new_node_ ? pages_.replace(node_root_, no, rec)
                                                            : pages_.append(node_root_, no, rec));
    if (!ok) return false;
  }
  for (const auto& [entry, leaf] : entry_leaf_) {
    const std::vector<uint8_t> rec = record(sqlite::Value(leaf));
    KX_ASSIGN_OR_RETURN(const bool ok, entry <= first_new_entry_ ? pages_.replace(rowid_root_, entry, rec)
                                                                 : pages_.append(rowid_root_, entry, rec));
    if (!ok) return false;
  }
  for (const auto& [child, parent] : node_parent_) {
    const std::vector<uint8_t> rec = record(sqlite::Value(parent));
    KX_ASSIGN_OR_RETURN(const bool ok, child < first_new_node_ ? pages_.replace(parent_root_, child, rec)
                                                               : pages_.append(parent_root_, child, rec));
    if (!ok) return false;
  }
  return true;
}

}  // namespace gorvex::drivers::gpkg
