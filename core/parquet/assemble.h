// Record assembly: decoded leaf columns (levels and values) become Arrow
// arrays of the schema's top-level columns, lists, maps and structs rebuilt
// from definition and repetition levels.
//
// A node's entries ("slots") are the level positions of its first leaf at
// which a new entry of that node begins: positions whose repetition level is
// at most the nearest repeated ancestor's and whose definition level reaches
// that ancestor's. Every leaf under the node yields the same number of slots,
// so each child is assembled from its own leaf's levels.
#pragma once

#include <cstddef>
#include <vector>

#include "core/arrow/array.h"
#include "core/error.h"
#include "core/parquet/schema.h"

namespace gorvex::parquet {

// The array of top-level column `node`; `leaves` is indexed by leaf column
// and holds the decoded data of every leaf under the node.
Result<arrow::Array> assemble_column(const Schema& schema, size_t node, std::vector<LeafData>& leaves);

// The Arrow array of dense, non-null leaf values of the given Arrow type;
// the buffers are moved out of `values`, or with `borrow` viewed in place
// (values whose form Arrow shares), so that a caller done with the array
// before it decodes into `values` again keeps their room.
Result<arrow::Array> values_array(const Leaf& leaf, const arrow::TypePtr& type, ValueBuffer& values,
                                  bool borrow = false);

}  // namespace gorvex::parquet
