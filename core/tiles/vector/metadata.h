// The description of a vector tile set: the layer document ("vector_layers"
// and "tilestats") built while tiling, the nine text metadata items every
// output starts from, and the reading of a layer document back into layer
// definitions so that layers written here come back with their fields and
// geometry types.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/tiles/json_text.h"
#include "core/tiles/write_options.h"
#include "vector_lib/field.h"
#include "vector_lib/geometry.h"
#include "vector_lib/schema.h"

namespace gorvex::tiles::vector {

// Statistics of one attribute position of a layer.
struct AttrStats {
  std::optional<double> min;
  std::optional<double> max;
  std::vector<Json> values;  // at most kMaxStatValues, first-seen order, distinct
  uint64_t count = 0;
  // Identity keys of `values`, so the distinct test is not a linear search.
  std::unordered_set<std::string> seen;

  static constexpr size_t kMaxStatValues = 1000;
  // Counts a value (Blob and Null only create the entry).
  void add(const kxvector::FieldValue& v);
};

// The "attributes" entry of one position; none when no field sits there.
std::optional<Json> attribute_entry(const kxvector::Schema& schema, size_t position, const AttrStats& stats);
// The "vector_layers" entry of a layer.
Json layer_entry(const std::string& name, const kxvector::Schema& schema, uint8_t minzoom, uint8_t maxzoom);
// The "tilestats" layer object; counters by tile geometry type 1, 2, 3.
Json layer_stats(const std::string& name, const kxvector::Schema& schema, uint64_t count,
                 const std::array<uint64_t, 3>& type_counts, const std::map<size_t, AttrStats>& stats);

// The nine (key, text) items: name, description, version, minzoom, maxzoom,
// center, bounds, type, format. Bounds are west, south, east, north.
std::vector<std::pair<std::string, std::string>> metadata_items(const std::array<double, 4>& bounds, uint8_t minzoom,
                                                                uint8_t maxzoom, const TileWriteOptions& options,
                                                                const std::string& default_name);

struct LayerDef {
  std::string name;
  std::vector<kxvector::FieldDef> fields;  // "mvt_id" first
  std::optional<kxvector::GeometryType> geometry_type;
};

// The definitions of an archive's layer document, in "vector_layers" order.
// Never fails: malformed parts are skipped.
std::vector<LayerDef> layer_defs(const Json& meta);
// The definitions named in `names` (all when empty), in definition order.
std::vector<LayerDef> select_defs(std::vector<LayerDef> defs, std::span<const std::string> names);

}  // namespace gorvex::tiles::vector
