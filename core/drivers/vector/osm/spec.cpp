#include "core/drivers/vector/osm/spec.h"

#include <charconv>

#include "core/drivers/vector/text_common.h"

namespace gorvex::drivers::osm {

using kxvector::FieldDef;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::GeometryType;
using kxvector::Layer;

namespace {

constexpr std::string_view kPointFields[] = {"name", "barrier", "highway", "ref",
                                             "address", "is_in", "place", "man_made"};
constexpr std::string_view kLineFields[] = {"name", "highway", "waterway", "aerialway", "barrier", "man_made",
                                            "railway"};
constexpr std::string_view kNameType[] = {"name", "type"};
constexpr std::string_view kPolygonFields[] = {
    "name",     "type",     "aeroway",  "amenity", "admin_level", "barrier", "boundary", "building",
    "craft",    "geological", "historic", "land_area", "landuse", "leisure", "man_made", "military",
    "natural",  "office",   "place",    "shop",    "sport",       "tourism"};

const std::array<Spec, 5> kSpecs = {{
    {"points", GeometryType::Point, kPointFields, false, false, false},
    {"lines", GeometryType::LineString, kLineFields, false, true, false},
    {"multilinestrings", GeometryType::MultiLineString, kNameType, false, false, true},
    {"multipolygons", GeometryType::MultiPolygon, kPolygonFields, true, false, true},
    {"other_relations", GeometryType::GeometryCollection, kNameType, false, false, true},
}};

// Entries ending in ':' stand for every key that begins with them.
constexpr std::string_view kIgnoredKeys[] = {"created_by", "converted_by", "source", "time",  "ele",
                                             "note",       "todo",         "openGeoDB:", "fixme", "FIXME"};

bool truthy(std::string_view v) { return v == "1" || v == "true" || v == "yes"; }

template <class Pair>
int64_t z_order_impl(std::span<const Pair> tags) {
  bool highway = false, bridge = false, tunnel = false, layer = false, railway = false;
  uint64_t z = 0;  // wrap-around arithmetic
  for (const auto& [k, v] : tags) {
    const std::string_view key = k, value = v;
    if (key == "highway") {
      if (!highway) z += static_cast<uint64_t>(highway_rank(value));
      highway = true;
    } else if (key == "bridge") {
      if (!bridge && truthy(value)) z += 10;
      bridge = true;
    } else if (key == "tunnel") {
      if (!tunnel && truthy(value)) z -= 10;
      tunnel = true;
    } else if (key == "railway") {
      // Once, however many railway tags an XML object repeats.
      if (!railway) z += 5;
      railway = true;
    } else if (key == "layer") {
      if (!layer) {
        if (auto n = layer_number(value)) z += static_cast<uint64_t>(*n) * 10u;
      }
      layer = true;
    }
  }
  return static_cast<int64_t>(z);
}

template <class Pair>
std::vector<FieldValue> attributes_impl(const Spec& s, int64_t id, bool way_id, std::span<const Pair> tags) {
  const size_t n = s.field_count();
  std::vector<FieldValue> values(n);
  values[way_id && s.has_way_id ? 1 : 0] = FieldValue::text(std::to_string(id));
  const size_t base = s.has_way_id ? 2 : 1;
  std::string other;
  for (const auto& [k, v] : tags) {
    const std::string_view key = k, value = v;
    size_t f = 0;
    while (f < s.tag_fields.size() && s.tag_fields[f] != key) ++f;
    if (f < s.tag_fields.size()) {
      values[base + f] = FieldValue::text(std::string(value));
      continue;
    }
    if (s.drops_area_tag && key == "area") continue;
    if (is_ignored_key(key)) continue;
    if (!other.empty()) other += ',';
    hstore(other, key);
    other += "=>";
    hstore(other, value);
  }
  if (!other.empty()) values[n - 1] = FieldValue::text(std::move(other));
  if (s.has_z_order) values[n - 2] = FieldValue::integer(z_order_impl(tags));
  return values;
}

}  // namespace

const std::array<Spec, 5>& specs() { return kSpecs; }

Layer Spec::layer() const {
  Layer l = Layer(std::string(name)).with_epsg(4326);
  l.geometry_type = geometry_type;
  auto add = [&](std::string_view field, FieldType t) { l.add_field(FieldDef(std::string(field), t, 0, 0, true)); };
  add("osm_id", FieldType::Text);
  if (has_way_id) add("osm_way_id", FieldType::Text);
  for (std::string_view f : tag_fields) add(f, FieldType::Text);
  if (has_z_order) add("z_order", FieldType::Integer);
  add("other_tags", FieldType::Text);
  return l;
}

std::vector<FieldValue> Spec::attributes(int64_t id, bool way_id, std::span<const TagView> tags) const {
  return attributes_impl(*this, id, way_id, tags);
}

std::vector<FieldValue> Spec::attributes(int64_t id, bool way_id, std::span<const Tag> tags) const {
  return attributes_impl(*this, id, way_id, tags);
}

void hstore(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

bool is_ignored_key(std::string_view key) {
  for (std::string_view e : kIgnoredKeys) {
    if (e.back() == ':' ? key.starts_with(e) : key == e) return true;
  }
  return false;
}

int64_t z_order(std::span<const TagView> tags) { return z_order_impl(tags); }
int64_t z_order(std::span<const Tag> tags) { return z_order_impl(tags); }

std::optional<int64_t> layer_number(std::string_view value) {
  value = vector::trim_unicode(value);
  size_t end = 0;
  if (!value.empty() && (value[0] == '+' || value[0] == '-' || (value[0] >= '0' && value[0] <= '9'))) {
    end = 1;
    while (end < value.size() && value[end] >= '0' && value[end] <= '9') ++end;
  }
  std::string_view digits = value.substr(0, end);
  // from_chars takes no '+'.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || digits == "-") return std::nullopt;
  int64_t n = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return n;
}

int64_t highway_rank(std::string_view v) {
  if (v == "motorway" || v == "motorway_link") return 9;
  if (v == "trunk" || v == "trunk_link") return 8;
  if (v == "primary" || v == "primary_link") return 7;
  if (v == "secondary" || v == "secondary_link") return 6;
  if (v == "tertiary" || v == "tertiary_link") return 4;
  if (v == "residential" || v == "unclassified" || v == "road" || v == "minor") return 3;
  return 0;
}

}  // namespace gorvex::drivers::osm
