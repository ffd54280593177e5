// The rules that connect Arrow columns with the vector model's field types and
// values, shared by the Arrow exchange and the GeoParquet driver: which field
// type a column becomes (struct columns flattened into "parent.child"
// fields), the JSON form of any cell, and the field value of a cell for a
// field type. Nothing here fails: what cannot be converted gives JSON null, a
// Null value or no value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/arrow/array.h"
#include "core/vector_columns.h"
#include "vector_lib/field.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"

namespace gorvex::geoparquet {

using Json = nlohmann::ordered_json;

// One attribute column read from Arrow data: the top-level column position,
// then one child position per struct level; and the field type it is read as.
struct Column {
  std::vector<size_t> path;
  kxvector::FieldType field_type = kxvector::FieldType::Text;
};

// The field type of a column of this Arrow type (dictionaries by their value
// type; structs are flattened by add_columns and never reach here).
kxvector::FieldType field_type_of(const arrow::DataType& type);

// Adds the field(s) of one Arrow column to the layer's schema and their
// descriptors to `columns`; a struct adds one field per member, recursively,
// named "{parent}.{child}".
void add_columns(kxvector::Layer& layer, std::vector<Column>& columns, std::vector<size_t> path,
                 const std::string& name, const arrow::DataType& type);

// The batch's column at path[0], then the struct child at each further
// position; entries of a null struct are null in its members.
arrow::Array nested(const arrow::RecordBatch& batch, const std::vector<size_t>& path);

// The JSON form of a cell.
Json json_value(const arrow::ArrayData& array, int64_t row);
// The cell as a 64-bit float: its JSON number, NaN for anything else.
double float_value(const arrow::ArrayData& array, int64_t row);
// The field value of a cell read as `type`.
kxvector::FieldValue value(const arrow::ArrayData& array, int64_t row, kxvector::FieldType type);
// Whether append_values covers cells of this array read as `type`.
bool appends_directly(const arrow::ArrayData& array, kxvector::FieldType type);
// Appends cells [first, first + n) to `out` as value() gives them, in one
// pass over the array without a FieldValue per cell (integers, floats,
// texts and dates); false, with nothing appended, for any other column.
bool append_values(const arrow::ArrayData& array, int64_t first, size_t n, kxvector::FieldType type,
                   vector::ValueColumn& out);

// Compact JSON text (no white space; numbers in the shared shortest form).
std::string compact_json(const Json& j);

// Sets the layer's CRS from a CRS value of GeoArrow or GeoParquet metadata:
// a string is a CRS text, an object PROJJSON; anything else, and anything
// that does not resolve, sets nothing.
void apply_crs(kxvector::Layer& layer, const Json& crs);

// The one geometry type a list of type names declares: a single type, or a
// single type with its multi form (the multi type); none otherwise.
std::optional<kxvector::GeometryType> declared_type(const std::vector<std::string>& names);

}  // namespace gorvex::geoparquet
