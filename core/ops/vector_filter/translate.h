// Vector translation: the per-layer step (where, spat, select, limit,
// explode, nlt, s_srs/t_srs/a_srs, nln) and the whole-dataset translate with
// the optional SQL statement, as `convert` runs them on vector inputs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/error.h"
#include "core/ops/vector_filter/geometry_conversion.h"
#include "vector_lib/layer.h"

namespace gorvex::ops::vector_filter {

struct VectorTranslateOptions {
  std::optional<std::array<double, 4>> spat;  // min x, min y, max x, max y
  std::optional<uint64_t> limit;
  std::optional<std::string> where;
  std::optional<std::string> sql;
  std::optional<std::vector<std::string>> select;
  std::optional<std::string> nln;
  std::optional<crs::SpatialRef> spat_srs;
  std::optional<crs::SpatialRef> s_srs;
  std::optional<crs::SpatialRef> t_srs;
  std::optional<crs::SpatialRef> a_srs;
  bool explodecollections = false;
  std::optional<GeometryConversion> nlt;

  // The rectangle a GeoPackage or Parquet reader may apply while reading:
  // `spat` alone, without spat_srs, s_srs or sql; none otherwise.
  std::optional<std::array<double, 4>> read_filter(std::string_view path) const;
};

// One layer through the options; `statement_limit` is the LIMIT of an SQL
// statement whose result this is. The input is only read.
Result<kxvector::Layer> translate_layer(const kxvector::Layer& layer, const VectorTranslateOptions& options,
                                        std::optional<uint64_t> statement_limit);
// The same, moving the kept features out of the layer instead of copying.
Result<kxvector::Layer> translate_layer(kxvector::Layer&& layer, const VectorTranslateOptions& options,
                                        std::optional<uint64_t> statement_limit);

// Every layer (or the one SQL statement) through the options.
Result<std::vector<kxvector::Layer>> translate(const std::vector<kxvector::Layer>& layers,
                                               const VectorTranslateOptions& options);
// The same, moving features out of the layers (left empty) instead of copying.
Result<std::vector<kxvector::Layer>> translate(std::vector<kxvector::Layer>&& layers,
                                               const VectorTranslateOptions& options);

// What a reader may test rows with while it reads, so that rows the `where`
// (or the SQL statement's WHERE, on its FROM layer) drops are never held: made
// from a layer's name and schema, empty (keep every row) where there is
// nothing to test or the condition does not bind. translate still judges
// every row it is given, so applying the test early changes nothing.
std::function<std::function<bool(const kxvector::Feature&)>(const kxvector::Layer&)> read_time_filter(
    const VectorTranslateOptions& options);

// Total order of ORDER BY keys: Nulls, numbers by value (NaN after them),
// then texts by bytes (Boolean and Blob as the empty text). -1, 0 or 1.
int order_by_compare(const kxvector::FieldValue& a, const kxvector::FieldValue& b);

}  // namespace gorvex::ops::vector_filter
