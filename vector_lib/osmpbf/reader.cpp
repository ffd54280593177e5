// OSM PBF ways: frames cut in one pass, blobs inflated and decoded on the
// worker pool (the first fault in file order wins), then the ways resolved
// against the nodes by binary search.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/text.h"
#include "base/thread_pool.h"
#include "vector_lib/file_bytes.h"
#include "vector_lib/osmpbf/osmpbf.h"

namespace kxvector::osmpbf {

namespace {

const std::string* tag(const std::vector<Tag>& tags, std::string_view key) {
  const auto it = std::lower_bound(tags.begin(), tags.end(), key,
                                   [](const Tag& t, std::string_view k) { return t.first < k; });
  return it != tags.end() && it->first == key ? &it->second : nullptr;
}

bool is_area(const std::vector<Tag>& tags) {
  if (const std::string* a = tag(tags, "area")) {
    if (kxbase::ascii_iequals(*a, "yes") || kxbase::ascii_iequals(*a, "true") || *a == "1") return true;
  }
  for (std::string_view k : {"building", "landuse", "natural", "amenity", "leisure", "water", "waterway"})
    if (tag(tags, k)) return true;
  return false;
}

// Of objects sorted stably by id, only the last arrival of each id stays:
// files merged from several sources repeat ids, and the later object is the
// current one.
template <class T>
void keep_last_of_each_id(std::vector<T>& objects) {
  size_t out = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (i + 1 < objects.size() && objects[i + 1].id == objects[i].id) continue;
    if (out != i) objects[out] = std::move(objects[i]);
    ++out;
  }
  objects.resize(out);
}

FieldValue text_or_null(const std::string* s) { return s ? FieldValue::text(*s) : FieldValue::null(); }

// What one frame decodes to: its ways and nodes, or its fault.
struct Decoded {
  std::vector<WayObject> ways;
  std::vector<NodeObject> nodes;
  std::optional<GeoError> fault;
};

Decoded decode_frame(const Frame& f) {
  Decoded out;
  if (f.type != "OSMHeader" && f.type != "OSMData") return out;  // other blob types are skipped
  auto data = blob_data(f);
  if (!data.ok()) return out.fault = std::move(data).error(), out;
  if (f.type == "OSMHeader") {
    auto checked = check_header(data.value());
    if (!checked.ok()) out.fault = std::move(checked).error();
    return out;
  }
  auto block = decode_block(std::move(data).value());
  if (!block.ok()) return out.fault = std::move(block).error(), out;
  Block& b = block.value();
  out.nodes.reserve(b.node_ids.size());
  for (size_t i = 0; i < b.node_ids.size(); ++i) out.nodes.push_back({b.node_ids[i], b.node_coords[i].rx, b.node_coords[i].ry});
  out.ways.reserve(b.way_ids.size());
  for (size_t i = 0; i < b.way_ids.size(); ++i)
    out.ways.push_back({b.way_ids[i], std::move(b.way_refs[i]), std::move(b.way_tags[i])});
  return out;
}

}  // namespace

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        // Every other control character (U+0000-U+001F, U+007F is allowed)
        // must be written as an escape for the text to be JSON.
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[static_cast<unsigned char>(c) & 15];
        } else {
          out += c;
        }
    }
  }
  return out;
}

Layer layer_from_objects(std::vector<WayObject> ways, std::vector<NodeObject> nodes) {
  Layer layer("osm_ways");
  layer.set_crs_epsg(4326);
  for (const char* name : {"osm_id", "name", "highway", "building", "osm_tags"})
    layer.add_field(FieldDef(name, std::string_view(name) == "osm_id" ? FieldType::Integer : FieldType::Text, 0, 0, true));
  std::stable_sort(nodes.begin(), nodes.end(), [](const NodeObject& a, const NodeObject& b) { return a.id < b.id; });
  std::stable_sort(ways.begin(), ways.end(), [](const WayObject& a, const WayObject& b) { return a.id < b.id; });
  keep_last_of_each_id(nodes);
  keep_last_of_each_id(ways);
  for (WayObject& w : ways) {
    std::vector<Coord> coords;
    coords.reserve(w.refs.size());
    for (int64_t ref : w.refs) {
      const auto it = std::lower_bound(nodes.begin(), nodes.end(), ref,
                                       [](const NodeObject& n, int64_t id) { return n.id < id; });
      if (it != nodes.end() && it->id == ref) coords.push_back(Coord::xy(it->x, it->y));
    }
    if (coords.size() < 2) continue;
    const bool closed = coords.front().x == coords.back().x && coords.front().y == coords.back().y;
    std::string json = "{";
    for (size_t i = 0; i < w.tags.size(); ++i) {
      if (i) json += ',';
      json += '"' + json_escape(w.tags[i].first) + "\":\"" + json_escape(w.tags[i].second) + '"';
    }
    json += '}';
    Feature f;
    f.geometry = closed && is_area(w.tags) ? Geometry::polygon(std::move(coords)) : Geometry::line_string(std::move(coords));
    f.attributes = {FieldValue::integer(w.id), text_or_null(tag(w.tags, "name")), text_or_null(tag(w.tags, "highway")),
                    text_or_null(tag(w.tags, "building")), FieldValue::text(std::move(json))};
    f.fid = static_cast<uint64_t>(w.id);
    const GeometryType t = f.geometry->type();
    if (!layer.geometry_type) layer.geometry_type = t;
    else if (*layer.geometry_type != t) layer.geometry_type = GeometryType::GeometryCollection;
    layer.push(std::move(f));
  }
  return layer;
}

GeoResult<Layer> read(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, read_file_bytes(path));
  Framing framing = frame(bytes);
  std::vector<Decoded> decoded(framing.frames.size());
  kxbase::global_pool().parallel_for(decoded.size(), [&](size_t i) { decoded[i] = decode_frame(framing.frames[i]); });
  std::vector<WayObject> ways;
  std::vector<NodeObject> nodes;
  for (Decoded& d : decoded) {
    if (d.fault) return kxbase::Err(std::move(*d.fault));
    for (auto& w : d.ways) ways.push_back(std::move(w));
    nodes.insert(nodes.end(), d.nodes.begin(), d.nodes.end());
    d = Decoded{};
  }
  if (framing.fault) return kxbase::Err(std::move(*framing.fault));
  return layer_from_objects(std::move(ways), std::move(nodes));
}

}  // namespace kxvector::osmpbf
