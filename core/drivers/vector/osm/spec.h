// The five fixed OpenStreetMap layers: which tags become fields, which go into
// the hstore text `other_tags`, and the z_order rank of lines.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vector_lib/field.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"
#include "vector_lib/osmpbf/blocks.h"

namespace gorvex::drivers::osm {

// A tag as the readers hand it over, and as the builder keeps it.
using kxvector::osmpbf::Tag;
using kxvector::osmpbf::TagView;

// One row of the layer table.
struct Spec {
  std::string_view name;
  kxvector::GeometryType geometry_type;
  std::span<const std::string_view> tag_fields;
  bool has_way_id;
  bool has_z_order;
  bool drops_area_tag;

  // The empty layer of this row: EPSG:4326, osm_id, [osm_way_id], the tag
  // fields, [z_order], other_tags; every field Text (z_order Integer).
  kxvector::Layer layer() const;

  // One feature's values: the id as decimal text in osm_way_id (way_id set)
  // or osm_id, tag fields by key, everything else but ignored keys in
  // other_tags, and z_order where the row has it.
  std::vector<kxvector::FieldValue> attributes(int64_t id, bool way_id, std::span<const TagView> tags) const;
  std::vector<kxvector::FieldValue> attributes(int64_t id, bool way_id, std::span<const Tag> tags) const;

  size_t field_count() const { return 2 + (has_way_id ? 1 : 0) + tag_fields.size() + (has_z_order ? 1 : 0); }
};

enum LayerIndex : size_t { kPoints = 0, kLines = 1, kMultiLineStrings = 2, kMultiPolygons = 3, kOtherRelations = 4 };

// The table, in layer order.
const std::array<Spec, 5>& specs();

// Appends the text in double quotes, with a backslash before every double
// quote and backslash.
void hstore(std::string& out, std::string_view text);

// Keys that never reach other_tags (created_by, source, fixme, openGeoDB:*...).
bool is_ignored_key(std::string_view key);

// z_order of a line from its tags: highway rank, bridge +10, tunnel -10,
// railway +5 and 10 x layer, with 64-bit wrap-around.
int64_t z_order(std::span<const TagView> tags);
int64_t z_order(std::span<const Tag> tags);

// The signed integer a layer value stands for: trimmed, cut to its longest
// sign-or-digit prefix; none for an empty prefix, a lone sign or an overflow.
std::optional<int64_t> layer_number(std::string_view value);

// highway value -> rank (0 for values outside the table).
int64_t highway_rank(std::string_view value);

}  // namespace gorvex::drivers::osm
