#include <algorithm>
#include <deque>
#include <exception>
#include <unordered_map>

#include "base/thread_pool.h"
#include "core/crs/spatial_ref.h"
#include "core/drivers/vector/geojson/geojson.h"
#include "core/drivers/vector/text_common.h"
#include "core/drivers/vector/topojson/topojson.h"

namespace gorvex::drivers::geojson {

using json::Kind;
using json::Value;
using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;

namespace {

struct Attribute {
  std::string_view name;
  Value value;
};

// A feature's attributes: its "properties" members, then, for STAC items, its
// other top-level members with "assets" expanded to "assets.<name>.<key>".
// Synthesised names live in `names`.
void attributes_of(Value feature, bool stac, std::vector<Attribute>& out, std::deque<std::string>& names) {
  out.clear();
  const Value props = feature.get("properties");
  if (props.is_object())
    for (Value k : props.keys()) out.push_back({k.as_string(), Value::value_of(k)});
  if (!stac || !feature.is_object()) return;
  for (Value k : feature.keys()) {
    const std::string_view name = k.as_string();
    if (name == "id" || name == "type" || name == "bbox" || name == "geometry" || name == "properties") continue;
    const Value v = Value::value_of(k);
    if (name == "assets" && v.is_object()) {
      for (Value a : v.keys()) {
        const Value asset = Value::value_of(a);
        if (!asset.is_object()) continue;
        for (Value m : asset.keys()) {
          names.push_back("assets." + std::string(a.as_string()) + "." + std::string(m.as_string()));
          out.push_back({names.back(), Value::value_of(m)});
        }
      }
      continue;
    }
    out.push_back({name, v});
  }
}

// A position: x and y, and z when a third value is there; a fourth value
// (a measure) is not read. A position that is not such an array, or whose
// first three values are not all numbers, is invalid.
std::optional<Coord> position(Value v) {
  if (!v.is_array() || v.size() < 2) return std::nullopt;
  auto it = v.elements().begin();
  const Value x = *it;
  ++it;
  const Value y = *it;
  if (!x.is_number() || !y.is_number()) return std::nullopt;
  Coord c = Coord::xy(x.as_double(), y.as_double());
  if (v.size() >= 3) {
    ++it;
    const Value z = *it;
    if (!z.is_number()) return std::nullopt;
    c.z = z.as_double();
  }
  return c;
}

// The positions of an array; none when it is not an array or one of its
// positions is invalid. One bad position spoils the whole list: dropping it
// alone would invent a segment the data never had.
std::optional<std::vector<Coord>> positions(Value v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<Coord> out;
  out.reserve(v.size());
  for (Value e : v.elements()) {
    auto c = position(e);
    if (!c) return std::nullopt;
    out.push_back(*c);
  }
  return out;
}

std::optional<kxvector::Ring> ring(Value v) {
  std::optional<kxvector::Ring> r = positions(v);
  if (r && r->size() >= 2 && r->back().x == r->front().x && r->back().y == r->front().y) r->pop_back();
  return r;
}

// An empty array of rings is the empty polygon, as GeoJSON readers take it.
// An invalid outer ring gives no polygon; an invalid hole is left out, as the
// reference reader does.
std::optional<kxvector::Polygon> polygon(Value v) {
  if (!v.is_array()) return std::nullopt;
  kxvector::Polygon p;
  bool first = true;
  for (Value e : v.elements()) {
    std::optional<kxvector::Ring> r = ring(e);
    if (first) {
      if (!r) return std::nullopt;
      p.exterior = std::move(*r);
      first = false;
    } else if (r) {
      p.interiors.push_back(std::move(*r));
    }
  }
  return p;
}

}  // namespace

std::optional<kxvector::Geometry> geometry(Value v) {
  const Value type = v.get("type");
  if (!type.is_string()) return std::nullopt;
  const std::string_view t = type.as_string();
  const Value coords = v.get("coordinates");
  if (t == "Point") {
    if (auto c = position(coords)) return kxvector::Geometry(kxvector::Point{*c});
    return std::nullopt;
  }
  // Without a coordinates array there is no geometry; an empty array is the
  // empty geometry of the type.
  if (t != "GeometryCollection" && !coords.is_array()) return std::nullopt;
  // An invalid position leaves a line or a multipoint without geometry, and
  // drops the member line or polygon it is in from a multi.
  if (t == "LineString" || t == "MultiPoint") {
    std::optional<std::vector<Coord>> cs = positions(coords);
    if (!cs) return std::nullopt;
    if (t == "LineString") return kxvector::Geometry(kxvector::LineString{std::move(*cs)});
    return kxvector::Geometry(kxvector::MultiPoint{std::move(*cs)});
  }
  if (t == "Polygon") {
    if (auto p = polygon(coords)) return kxvector::Geometry(std::move(*p));
    return std::nullopt;
  }
  if (t == "MultiLineString") {
    kxvector::MultiLineString ml;
    for (Value e : coords.elements())
      if (auto line = positions(e)) ml.lines.push_back(std::move(*line));
    return kxvector::Geometry(std::move(ml));
  }
  if (t == "MultiPolygon") {
    kxvector::MultiPolygon mp;
    for (Value e : coords.elements())
      if (auto p = polygon(e)) mp.polygons.push_back(std::move(*p));
    return kxvector::Geometry(std::move(mp));
  }
  if (t == "GeometryCollection") {
    // Nesting is bounded by the document's own depth cap.
    kxvector::GeometryCollection gc;
    for (Value e : v.get("geometries").elements())
      if (auto g = geometry(e)) gc.geometries.push_back(std::move(*g));
    return kxvector::Geometry(std::move(gc));
  }
  return std::nullopt;
}

namespace {
Result<kxvector::Layer> parse_document(std::string_view bytes, const std::string& layer_name, bool* topology,
                                       bool* crs_member = nullptr);
Result<kxvector::Layer> build_layer(const std::vector<Value>& features, Value root, const std::string& layer_name,
                                    bool* crs_member);

constexpr char kRecordSeparator = '\x1E';

std::string_view without_bom(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return bytes;
}

// Whether the text begins as an RFC 8142 sequence does: a record separator
// before anything but white space.
bool starts_with_record_separator(std::string_view bytes) {
  const size_t at = without_bom(bytes).find_first_not_of(" \t\r\n");
  return at != std::string_view::npos && without_bom(bytes)[at] == kRecordSeparator;
}
}  // namespace

Result<kxvector::Layer> parse_sequence(std::string_view bytes, const std::string& layer_name) {
  bytes = without_bom(bytes);
  // Records end at record separators (RFC 8142) when the text starts with
  // one, else at line feeds; blank records are skipped.
  const char end_of_record = starts_with_record_separator(bytes) ? kRecordSeparator : '\n';
  std::deque<json::Doc> docs;
  std::vector<Value> features;
  size_t line = 1;
  for (size_t from = 0; from <= bytes.size();) {
    size_t to = bytes.find(end_of_record, from);
    if (to == std::string_view::npos) to = bytes.size();
    const std::string_view record = bytes.substr(from, to - from);
    // The line of the record's first character, for messages.
    const size_t first = record.find_first_not_of(" \t\r\n");
    const auto lines_in = [](std::string_view t) { return static_cast<size_t>(std::count(t.begin(), t.end(), '\n')); };
    const size_t record_line = line + lines_in(record.substr(0, first == std::string_view::npos ? 0 : first));
    line += lines_in(record) + (end_of_record == '\n' ? 1 : 0);
    from = to + 1;
    if (first == std::string_view::npos) continue;
    // A record that does not parse is refused rather than skipped: its
    // feature would be lost without a word.
    std::string error;
    std::optional<json::Doc> doc = json::Doc::parse_with_non_finite(record, error);
    if (!doc)
      return kxbase::Err(Error::invalid_data("GeoJSON sequence: the record at line " + std::to_string(record_line) +
                                             " is not one JSON text: " + error));
    docs.push_back(std::move(*doc));
    const Value root = docs.back().root();
    const Value type = root.get("type");
    static constexpr std::string_view kTypes[] = {"Feature",      "Point",          "LineString",
                                                  "Polygon",      "MultiPoint",     "MultiLineString",
                                                  "MultiPolygon", "GeometryCollection"};
    const std::string_view t = type.is_string() ? type.as_string() : std::string_view();
    if (t == "FeatureCollection") {
      for (Value f : root.get("features").elements()) features.push_back(f);
    } else if (std::find(std::begin(kTypes), std::end(kTypes), t) != std::end(kTypes)) {
      features.push_back(root);
    } else {
      return kxbase::Err(Error::invalid_data("GeoJSON sequence: the record at line " + std::to_string(record_line) +
                                             " is no GeoJSON feature or geometry"));
    }
  }
  return build_layer(features, Value(), layer_name, nullptr);
}

Result<kxvector::Layer> read_sequence(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::string bytes, drivers::vector::read_file(path));
  return parse_sequence(bytes, drivers::vector::layer_name_from_path(path));
}

Result<kxvector::Layer> read(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::string bytes, drivers::vector::read_file(path));
  return parse(bytes, drivers::vector::layer_name_from_path(path));
}

Result<std::vector<kxvector::Layer>> read_layers(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::string bytes, drivers::vector::read_file(path));
  bool topology = false;
  const std::string name = drivers::vector::layer_name_from_path(path);
  auto layer = starts_with_record_separator(bytes) ? parse_sequence(bytes, name)
                                                   : parse_document(bytes, name, &topology);
  if (topology) return topojson::parse(bytes);
  // Newline-delimited features under a .json name (or found by content)
  // are a sequence: one JSON text per line, which no document parse takes.
  if (!layer.ok() && !topology) {
    auto sequence = parse_sequence(bytes, name);
    if (sequence.ok() && sequence->features.size() > 1) layer = std::move(sequence);
  }
  KX_ASSIGN_OR_RETURN(kxvector::Layer one, std::move(layer));
  std::vector<kxvector::Layer> out;
  out.push_back(std::move(one));
  return out;
}

Result<kxvector::Layer> parse(std::string_view bytes, const std::string& layer_name) {
  return parse_document(bytes, layer_name, nullptr);
}

Result<kxvector::Layer> read(const std::string& path, bool& crs_member) {
  KX_ASSIGN_OR_RETURN(std::string bytes, drivers::vector::read_file(path));
  return parse(bytes, drivers::vector::layer_name_from_path(path), crs_member);
}

Result<kxvector::Layer> parse(std::string_view bytes, const std::string& layer_name, bool& crs_member) {
  crs_member = false;
  return parse_document(bytes, layer_name, nullptr, &crs_member);
}

namespace {

// `topology`, when given, is set for a TopoJSON document (which is refused);
// `crs_member` when the document has a "crs" member.
Result<kxvector::Layer> parse_document(std::string_view bytes, const std::string& layer_name, bool* topology,
                                       bool* crs_member) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string error;
  std::optional<json::Doc> doc = json::Doc::parse_with_non_finite(bytes, error);
  if (!doc) return kxbase::Err(Error::invalid_data("GeoJSON: " + error));
  const Value root = doc->root();
  const Value type = root.get("type");
  if (!type.is_string()) return kxbase::Err(Error::invalid_data("GeoJSON: no type"));
  if (topology != nullptr && type.as_string() == "Topology") *topology = true;
  // Other JSON documents have "type" members too (a JSON Schema's is
  // "object"): only GeoJSON's own types, or a STAC document, are read.
  static constexpr std::string_view kTypes[] = {"FeatureCollection", "Feature",         "Point",
                                                "LineString",        "Polygon",         "MultiPoint",
                                                "MultiLineString",   "MultiPolygon",    "GeometryCollection"};
  if (std::find(std::begin(kTypes), std::end(kTypes), type.as_string()) == std::end(kTypes) &&
      !root.get("stac_version").valid())
    return kxbase::Err(Error::invalid_data("GeoJSON: type '" + std::string(type.as_string()) +
                                           "' is not a GeoJSON object type"));

  std::vector<Value> features;
  if (type.as_string() == "FeatureCollection") {
    const Value list = root.get("features");
    features.reserve(list.size());
    for (Value f : list.elements()) features.push_back(f);
  } else {
    features.push_back(root);
  }
  return build_layer(features, root, layer_name, crs_member);
}

// The layer of features (Feature objects or bare geometries); `root` is the
// document's top object, for its "name" and "crs" members (an invalid value
// when there is none).
Result<kxvector::Layer> build_layer(const std::vector<Value>& features, Value root, const std::string& layer_name,
                                    bool* crs_member) {
  const Value name = root.get("name");
  kxvector::Layer layer(name.is_string() ? std::string(name.as_string()) : layer_name);

  bool string_ids = false;
  for (Value f : features) {
    if (f.get("id").is_string()) {
      string_ids = true;
      break;
    }
  }
  if (string_ids) layer.add_field(kxvector::FieldDef("id", FieldType::Text));
  const bool stac = !features.empty() && features.front().get("stac_version").valid();

  // Typing pass: one column per distinct name, in order of first appearance.
  std::vector<std::pair<std::string, std::optional<FieldType>>> columns;
  std::unordered_map<std::string, size_t, json::NameHash, std::equal_to<>> column_of;
  std::vector<Attribute> attrs;
  std::deque<std::string> names;
  for (Value f : features) {
    attributes_of(f, stac, attrs, names);
    for (const Attribute& a : attrs) {
      const std::optional<FieldType> k = json::property_type(a.value);
      auto it = column_of.find(a.name);
      if (it == column_of.end()) {
        column_of.emplace(std::string(a.name), columns.size());
        columns.emplace_back(std::string(a.name), k);
      } else {
        columns[it->second].second = json::fold_property_type(columns[it->second].second, k);
      }
    }
    names.clear();
  }
  for (const auto& [col, k] : columns) {
    if (!layer.schema.field_index(col)) layer.add_field(kxvector::FieldDef(col, k.value_or(FieldType::Text)));
  }
  // Schema position of every column (the "id" column of string-id mode maps
  // to the id field, which properties never set).
  std::vector<size_t> position_of(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) position_of[c] = *layer.schema.field_index(columns[c].first);
  const size_t nfields = layer.schema.size();

  // Values pass, in parallel chunks: the document is only read.
  layer.features.resize(features.size());
  kxbase::ThreadPool& pool = kxbase::global_pool();
  const size_t chunk = std::max<size_t>(256, features.size() / (pool.size() * 4) + 1);
  const size_t chunks = (features.size() + chunk - 1) / chunk;
  try {
    pool.parallel_for(chunks, [&](size_t c) {
      std::vector<Attribute> local;
      std::deque<std::string> local_names;
      const size_t end = std::min(features.size(), (c + 1) * chunk);
      for (size_t i = c * chunk; i < end; ++i) {
        const Value f = features[i];
        kxvector::Feature& out = layer.features[i];
        out.attributes.assign(nfields, FieldValue::null());
        const Value id = f.get("id");
        if (string_ids) {
          if (id.valid() && !id.is_null())
            out.attributes[0] = FieldValue::text(id.is_string() ? std::string(id.as_string()) : json::compact_text(id));
        }
        attributes_of(f, stac, local, local_names);
        for (const Attribute& a : local) {
          const size_t pos = position_of[column_of.find(a.name)->second];
          if (string_ids && pos == 0) continue;
          if (a.value.is_null()) continue;
          out.attributes[pos] = json::field_value(a.value, layer.schema.field(pos).field_type);
        }
        local_names.clear();
        out.fid = i;
        if (!string_ids && id.is_integer()) out.fid = id.raw_bits();
        if (!string_ids && id.kind() == Kind::Int && static_cast<int64_t>(id.raw_bits()) < 0) out.fid = i;
        const Value ftype = f.get("type");
        if (ftype.is_string() && ftype.as_string() == "Feature") {
          const Value g = f.get("geometry");
          if (g.valid()) out.geometry = geometry(g);
        } else {
          out.geometry = geometry(f);
        }
      }
    });
  } catch (const std::exception& e) {
    return kxbase::Err(Error::invalid_data(std::string("GeoJSON: ") + e.what()));
  }

  // CRS: a readable legacy "crs" name; no member means WGS 84. A member that
  // is present but unreadable leaves the CRS unknown rather than claiming
  // WGS 84 for coordinates that may be anything. The name is read as CRS text
  // only: nothing named in a document is opened as a file.
  const Value crs = root.get("crs");
  if (crs_member != nullptr) *crs_member = crs.valid();
  if (!crs.valid()) {
    layer.set_crs_epsg(4326);
  } else {
    const Value crs_name = crs.get("properties").get("name");
    if (crs_name.is_string()) {
      Result<crs::SpatialRef> parsed = crs::SpatialRef::parse(crs_name.as_string());
      if (parsed.ok()) parsed.value().apply_to_layer(layer);
    }
  }
  return layer;
}

}  // namespace

}  // namespace gorvex::drivers::geojson
