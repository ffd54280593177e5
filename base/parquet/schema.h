// The Parquet schema as a tree, with the definition and repetition levels of
// every node and the shape each group reads as: LIST and MAP groups (also
// the older two-level layouts) become lists and maps, other groups structs.
// Readers map the leaves to their own value types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/parquet/error.h"
#include "base/parquet/metadata.h"

namespace kxbase::parquet {

struct Node {
  std::string name;
  std::vector<size_t> children;  // node indices
  int16_t def = 0;               // definition level at which this node is present
  int16_t rep = 0;               // repetition level of this node
  bool leaf = false;
  size_t leaf_index = 0;         // leaves: position among the file's leaf columns
  size_t first_leaf = 0;         // first leaf column under this node
  size_t leaf_count = 0;
  enum class Shape : uint8_t { Leaf, Struct, List, Map } shape = Shape::Leaf;
  // List: the node whose slots are the list's elements (the element node),
  // and the repeated node that carries the repetition.
  size_t element = 0;
  size_t repeated = 0;
};

struct Leaf {
  PhysicalType physical = PhysicalType::Int32;
  int32_t type_length = 0;
  int16_t max_def = 0;
  int16_t max_rep = 0;
  std::vector<std::string> path;
  size_t node = 0;
};

class Schema {
 public:
  static Result<Schema> build(const std::vector<SchemaElement>& elements);

  const std::vector<Node>& nodes() const { return nodes_; }
  const Node& node(size_t i) const { return nodes_[i]; }
  const SchemaElement& element(size_t i) const { return elements_[i]; }
  const std::vector<size_t>& top() const { return nodes_[0].children; }
  const std::vector<Leaf>& leaves() const { return leaves_; }

 private:
  Result<void> finish(size_t index, int16_t parent_def, int16_t parent_rep, int depth);

  std::vector<SchemaElement> elements_;  // nodes_[i] is elements_[i]
  std::vector<Node> nodes_;
  std::vector<Leaf> leaves_;
};

}  // namespace kxbase::parquet
