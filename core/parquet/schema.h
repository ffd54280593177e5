// The Parquet schema of a file as the core reads it: the engine's level tree
// (kxbase::parquet::Schema) with the Arrow type each node reads as, the way
// Arrow-aware readers map them: LIST and MAP groups (and bare repeated
// fields) become lists and maps, other groups structs, and leaves by their
// logical type.
#pragma once

#include <cstddef>
#include <vector>

#include "base/parquet/schema.h"
#include "core/arrow/type.h"
#include "core/error.h"
#include "core/parquet/engine.h"

namespace gorvex::parquet {

class Schema {
 public:
  static Result<Schema> build(const std::vector<SchemaElement>& elements);

  const kxbase::parquet::Schema& levels() const { return levels_; }
  const std::vector<Node>& nodes() const { return levels_.nodes(); }
  const Node& node(size_t i) const { return levels_.node(i); }
  const SchemaElement& element(size_t i) const { return levels_.element(i); }
  const std::vector<size_t>& top() const { return levels_.top(); }
  const std::vector<Leaf>& leaves() const { return levels_.leaves(); }
  // The Arrow type of node i, and of leaf column i.
  const arrow::TypePtr& type(size_t node) const { return types_[node]; }
  const arrow::TypePtr& leaf_type(size_t leaf) const { return types_[leaves()[leaf].node]; }
  // The Arrow schema of the top-level columns.
  arrow::SchemaPtr arrow_schema() const;

 private:
  Result<arrow::TypePtr> leaf_arrow_type(const SchemaElement& e) const;
  Result<void> type_node(size_t index);

  kxbase::parquet::Schema levels_;
  std::vector<arrow::TypePtr> types_;  // by node
};

}  // namespace gorvex::parquet
