// A layer as Arrow record batches: typed attribute columns, an optional
// feature-id column first, and the geometry last, as WKB or in a native
// GeoArrow encoding, with the CRS as PROJJSON in the geometry field's
// extension metadata. Batches are built in parallel on the worker pool and
// share one schema; the layer is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/arrow/array.h"
#include "core/arrow/geoarrow.h"
#include "core/error.h"
#include "core/vector_columns.h"
#include "vector_lib/layer.h"

namespace gorvex::arrow {

// The Arrow column kind of an attribute field, chosen once per layer.
enum class Kind : uint8_t { Timestamp, TimestampUtc, Int64, Float64, Boolean, Utf8, Json, Binary, Date32 };

// Date fields become Date32 and DateTime fields Timestamp (with "UTC" when
// every value carries a zone, or always with `plain_is_utc`) only when every
// value reads as one; otherwise the column holds the texts.
Kind column_kind(const kxvector::Layer& layer, size_t pos, kxvector::FieldType type, bool plain_is_utc = false);
// The schema field of a column of that kind.
Field kind_field(Kind kind, std::string name);
// The column of one run of features. InvalidData "Arrow: ..." when the text
// or bytes of the run pass 2^31 - 1 bytes (the limit of 32-bit offsets).
Result<Array> build_column(Kind kind, std::span<const kxvector::Feature> features, size_t pos,
                           std::string_view name);

// Integer, a Float without fraction below 9.2e18 in magnitude, a trimmed
// decimal Text, a Boolean as 1 or 0; none for anything else.
std::optional<int64_t> as_integer(const kxvector::FieldValue& v);
// Whether a date-time text names a zone ("Z", "+hh:mm" or "-hh:mm" after the date).
bool has_zone(std::string_view text);

// The "ARROW:extension:metadata" text of the layer's geometry column: "{}",
// {"crs": PROJJSON, "crs_type": "projjson"}, {"crs": "EPSG:n",
// "crs_type": "authority_code"} or {"crs": WKT}.
std::string crs_metadata(const kxvector::Layer& layer);

Result<ArrowTable> layer_to_arrow(const kxvector::Layer& layer, const ArrowWriteOptions& options);
// The same table from a layer held as columns, for WKB geometries only (the
// options' encoding is not consulted). The geometry and id columns view the
// columns' buffers, which the table keeps alive.
Result<ArrowTable> columns_to_arrow(std::shared_ptr<const vector::LayerColumns> columns,
                                    const ArrowWriteOptions& options);

// --- native GeoArrow columns (native_column.cpp) ---------------------------------

// The z and m flags of the layer's coordinates (the scan stops once both are seen).
std::pair<bool, bool> dimensions(const kxvector::Layer& layer);
// The storage type of a native column.
TypePtr native_storage_type(Native native, bool has_z, bool has_m, CoordinateLayout layout);
// The native column of one run of features.
Result<Array> native_column(std::span<const kxvector::Feature> features, Native native, bool has_z, bool has_m,
                            CoordinateLayout layout, const TypePtr& storage);

}  // namespace gorvex::arrow
