// The FlatGeobuf writer: magic, header, a packed Hilbert R-tree with node
// size 16 when every feature has coordinates, then one size-prefixed
// feature buffer per feature in the layer's order (the index leaves point
// at them wherever the Hilbert order puts the leaves).
//
// The format has date-times only: a Date field is a DateTime column of
// "YYYY-MM-DDT00:00:00" texts, as other writers of the format store dates,
// unless one of its values is no date; that field stays a String column so
// nothing is altered.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/dates.h"
#include "base/thread_pool.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/flatgeobuf/flatgeobuf.h"
#include "vector_lib/flatgeobuf/layout.h"
#include "vector_lib/flatgeobuf/packed_rtree.h"

namespace kxvector::flatgeobuf {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

constexpr uint8_t kWrittenMagic[8] = {0x66, 0x67, 0x62, 0x03, 0x66, 0x67, 0x62, 0x00};

template <class T>
void put(std::vector<uint8_t>& out, T v) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &v, sizeof(T));
}

bool coords_differ(const Coord& a, const Coord& b) {
  // Compared as numbers: a not-a-number value always differs.
  return !(a.x == b.x) || !(a.y == b.y) || a.z.has_value() != b.z.has_value() || (a.z && !(*a.z == *b.z)) ||
         a.m.has_value() != b.m.has_value() || (a.m && !(*a.m == *b.m));
}

// The file's coordinate dimensions: the header declares them once, and
// readers then expect every geometry to carry them (a geometry without its
// z array fails to read).
struct Dims {
  bool z = false;
  bool m = false;
};

Dims layer_dims(const Layer& layer) {
  Dims d;
  for (const Feature& f : layer.features)
    if (f.geometry) {
      d.z = d.z || f.geometry->has_z();
      d.m = d.m || f.geometry->has_m();
    }
  return d;
}

struct Flat {
  std::vector<double> xy;
  std::vector<double> z;
  std::vector<double> m;
};

// A coordinate without z gets 0 and one without m NaN, as other writers fill them.
Flat flatten_coords(std::span<const Coord> coords, const Dims& d) {
  Flat f;
  f.xy.reserve(coords.size() * 2);
  for (const Coord& c : coords) {
    f.xy.push_back(c.x);
    f.xy.push_back(c.y);
  }
  if (d.z && !coords.empty()) {
    f.z.reserve(coords.size());
    for (const Coord& c : coords) f.z.push_back(c.z.value_or(0.0));
  }
  if (d.m && !coords.empty()) {
    f.m.reserve(coords.size());
    for (const Coord& c : coords) f.m.push_back(c.m.value_or(std::numeric_limits<double>::quiet_NaN()));
  }
  return f;
}

void append_ring(std::vector<Coord>& list, std::vector<uint32_t>& ends, const Ring& ring) {
  list.insert(list.end(), ring.begin(), ring.end());
  if (ring.size() >= 2 && coords_differ(ring.back(), ring.front())) list.push_back(ring.front());
  ends.push_back(static_cast<uint32_t>(list.size()));
}

Offset<fb::Geometry> coords_table(FlatBufferBuilder& b, std::span<const Coord> coords,
                                  const std::vector<uint32_t>* ends, fb::GeometryType type, const Dims& d) {
  const Flat f = flatten_coords(coords, d);
  Offset<flatbuffers::Vector<uint32_t>> ends_off;
  if (ends) ends_off = b.CreateVector(*ends);
  const auto xy = b.CreateVector(f.xy);
  Offset<flatbuffers::Vector<double>> z, m;
  if (!f.z.empty()) z = b.CreateVector(f.z);
  if (!f.m.empty()) m = b.CreateVector(f.m);
  return fb::CreateGeometry(b, ends_off, xy, z, m, 0, 0, type);
}

Offset<fb::Geometry> polygon_table(FlatBufferBuilder& b, const Polygon& p, const Dims& d) {
  std::vector<Coord> list;
  std::vector<uint32_t> ends;
  append_ring(list, ends, p.exterior);
  for (const Ring& r : p.interiors) append_ring(list, ends, r);
  return coords_table(b, list, &ends, fb::GeometryType::Polygon, d);
}

Offset<fb::Geometry> encode_geom_standard(FlatBufferBuilder& b, const Geometry& g, const Dims& d, size_t depth = 0) {
  switch (g.type()) {
    case GeometryType::Point: {
      const Coord& c = g.as<Point>().coord;
      return coords_table(b, std::span<const Coord>(&c, 1), nullptr, fb::GeometryType::Point, d);
    }
    case GeometryType::LineString:
      return coords_table(b, g.as<LineString>().coords, nullptr, fb::GeometryType::LineString, d);
    case GeometryType::MultiPoint:
      return coords_table(b, g.as<MultiPoint>().points, nullptr, fb::GeometryType::MultiPoint, d);
    case GeometryType::Polygon: return polygon_table(b, g.as<Polygon>(), d);
    case GeometryType::MultiLineString: {
      std::vector<Coord> list;
      std::vector<uint32_t> ends;
      for (const auto& line : g.as<MultiLineString>().lines) {
        list.insert(list.end(), line.begin(), line.end());
        ends.push_back(static_cast<uint32_t>(list.size()));
      }
      return coords_table(b, list, &ends, fb::GeometryType::MultiLineString, d);
    }
    case GeometryType::MultiPolygon: {
      std::vector<Offset<fb::Geometry>> parts;
      for (const Polygon& p : g.as<MultiPolygon>().polygons) parts.push_back(polygon_table(b, p, d));
      const auto v = b.CreateVector(parts);
      return fb::CreateGeometry(b, 0, 0, 0, 0, 0, 0, fb::GeometryType::MultiPolygon, v);
    }
    case GeometryType::GeometryCollection: {
      std::vector<Offset<fb::Geometry>> parts;
      // The model caps nesting; deeper members would not read back anyway.
      if (depth < kMaxGeometryNesting)
        for (const Geometry& m : g.as<GeometryCollection>().geometries)
          parts.push_back(encode_geom_standard(b, m, d, depth + 1));
      const auto v = b.CreateVector(parts);
      return fb::CreateGeometry(b, 0, 0, 0, 0, 0, 0, fb::GeometryType::GeometryCollection, v);
    }
  }
  return 0;
}

void text_value(std::vector<uint8_t>& out, const std::string& t) {
  put<uint32_t>(out, static_cast<uint32_t>(t.size()));
  out.insert(out.end(), t.begin(), t.end());
}

// The date-time text of a date value: the date at midnight; none when the
// text is not exactly a date.
std::optional<std::string> midnight_of(const std::string& date) {
  const std::optional<int32_t> days = date.size() == 10 ? kxbase::dates::parse_date(date) : std::nullopt;
  if (!days) return std::nullopt;
  return kxbase::dates::format_date(*days) + "T00:00:00";
}

// Per field: whether its dates go into a DateTime column (every value of a
// Date field is a date).
std::vector<char> dates_as_date_times(const Layer& layer) {
  const auto& defs = layer.schema.fields();
  std::vector<char> out(defs.size(), 0);
  for (size_t j = 0; j < defs.size(); ++j) {
    if (defs[j].field_type != FieldType::Date) continue;
    out[j] = 1;
    for (const Feature& f : layer.features) {
      const FieldValue& v = f.get(j);
      const std::string* text = v.if_date() ? &v.if_date()->text : v.if_text();
      if (!v.is_null() && !(text && midnight_of(*text))) {
        out[j] = 0;
        break;
      }
    }
  }
  return out;
}

std::vector<uint8_t> build_standard_feature(const Feature& f, size_t field_count, const std::vector<char>& as_dt,
                                            const Dims& d) {
  FlatBufferBuilder b(1024);
  Offset<fb::Geometry> geom;
  if (f.geometry) geom = encode_geom_standard(b, *f.geometry, d);
  std::vector<uint8_t> props;
  for (size_t j = 0; j < field_count && j < f.attributes.size(); ++j) {
    const FieldValue& v = f.attributes[j];
    if (v.is_null()) continue;
    put<uint16_t>(props, static_cast<uint16_t>(j));
    if (const int64_t* i = v.if_integer()) put<int64_t>(props, *i);
    else if (const double* d = v.if_float()) put<double>(props, *d);
    else if (const bool* x = v.if_boolean()) put<uint8_t>(props, *x ? 1 : 0);
    else if (as_dt[j] && (v.if_text() || v.if_date()))
      text_value(props, *midnight_of(v.if_date() ? v.if_date()->text : *v.if_text()));
    else if (const std::string* t = v.if_text()) text_value(props, *t);
    else if (const Date* dt = v.if_date()) text_value(props, dt->text);
    else if (const DateTime* dtt = v.if_date_time()) text_value(props, dtt->text);
    else if (const Blob* bl = v.if_blob()) {
      put<uint32_t>(props, static_cast<uint32_t>(bl->size()));
      props.insert(props.end(), bl->begin(), bl->end());
    }
  }
  Offset<flatbuffers::Vector<uint8_t>> pv;
  if (!props.empty()) pv = b.CreateVector(props);
  b.Finish(fb::CreateFeature(b, geom, pv));
  return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

std::vector<uint8_t> build_standard_header(const Layer& layer, uint16_t node_size, const std::vector<char>& as_dt) {
  FlatBufferBuilder b(4096);
  std::vector<Offset<fb::Column>> cols;
  for (size_t j = 0; j < layer.schema.size(); ++j) {
    const FieldDef& d = layer.schema.fields()[j];
    const FieldType stored = d.field_type == FieldType::Date && !as_dt[j] ? FieldType::Text : d.field_type;
    const auto name = b.CreateString(d.name);
    const int32_t width = d.width == 0 ? -1 : static_cast<int32_t>(std::min<uint64_t>(d.width, INT32_MAX));
    const int32_t precision = d.precision == 0 ? -1 : static_cast<int32_t>(std::min<uint64_t>(d.precision, INT32_MAX));
    cols.push_back(fb::CreateColumn(b, name, static_cast<fb::ColumnType>(column_type_of(stored)), 0, 0, width,
                                    precision, -1, d.nullable, false, false, 0));
  }
  Offset<flatbuffers::Vector<Offset<fb::Column>>> columns;
  if (!cols.empty()) columns = b.CreateVector(cols);

  bool has_z = false, has_m = false;
  const double inf = std::numeric_limits<double>::infinity();
  double env[4] = {inf, inf, -inf, -inf};
  bool any_coord = false;
  for (const Feature& f : layer.features) {
    if (!f.geometry) continue;
    f.geometry->for_each_coord([&](const Coord& c) {
      any_coord = true;
      has_z = has_z || c.z.has_value();
      has_m = has_m || c.m.has_value();
      if (!std::isnan(c.x)) {
        env[0] = std::min(env[0], c.x);
        env[2] = std::max(env[2], c.x);
      }
      if (!std::isnan(c.y)) {
        env[1] = std::min(env[1], c.y);
        env[3] = std::max(env[3], c.y);
      }
    });
  }
  const auto name = b.CreateString(layer.name);
  Offset<flatbuffers::Vector<double>> envelope;
  if (any_coord) envelope = b.CreateVector(env, 4);

  Offset<fb::Crs> crs;
  std::optional<uint32_t> code;
  std::optional<std::string> wkt;
  if (layer.crs) {
    code = crs_services::written_epsg(layer);
    wkt = layer.crs->wkt;
    if (code) {
      if (auto registry = crs_services::ogc_wkt_from_epsg(*code)) wkt = std::move(registry);
    }
  }
  if (code) {
    const auto org = b.CreateString("EPSG");
    const auto code_string = b.CreateString("EPSG:" + std::to_string(*code));
    Offset<flatbuffers::String> crs_name, wkt_off;
    if (std::optional<std::string> n = crs_services::crs_name_from_epsg(*code)) crs_name = b.CreateString(*n);
    if (wkt) wkt_off = b.CreateString(*wkt);
    crs = fb::CreateCrs(b, org, static_cast<int32_t>(std::min<uint32_t>(*code, INT32_MAX)), crs_name, 0, wkt_off,
                        code_string);
  } else if (wkt) {
    const auto wkt_off = b.CreateString(*wkt);
    crs = fb::CreateCrs(b, 0, 0, 0, 0, wkt_off, 0);
  }
  // Readers of the format decode every feature by the header's type when it
  // is not 0 (Unknown): a declared type is written only when every geometry
  // is of that kind, and Unknown otherwise, so mixed layers read back whole.
  uint8_t type = 0;
  if (layer.geometry_type) {
    bool all_match = true;
    for (const Feature& f : layer.features)
      if (f.geometry && f.geometry->type() != *layer.geometry_type) all_match = false;
    if (all_match) type = static_cast<uint8_t>(static_cast<int>(*layer.geometry_type) + 1);
  }
  b.Finish(fb::CreateHeader(b, name, envelope, static_cast<fb::GeometryType>(type), has_z, has_m, false, false, columns,
                            layer.features.size(), node_size, crs, 0, 0, 0));
  return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

}  // namespace

std::vector<uint8_t> to_bytes(const Layer& layer) {
  const size_t n = layer.features.size();
  const size_t field_count = layer.schema.size();
  std::vector<std::vector<uint8_t>> buffers(n);
  std::vector<IndexNodeItem> items(n);
  std::vector<char> has_box(n, 0);
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<char> as_dt = dates_as_date_times(layer);
  const Dims dims = layer_dims(layer);
  auto encode = [&](size_t i) {
    const Feature& f = layer.features[i];
    buffers[i] = build_standard_feature(f, field_count, as_dt, dims);
    IndexNodeItem box{inf, inf, -inf, -inf, 0};
    bool any = false;
    if (f.geometry)
      f.geometry->for_each_coord([&](const Coord& c) {
        any = true;
        // A not-a-number value leaves the box as it was.
        box.min_x = std::fmin(box.min_x, c.x);
        box.min_y = std::fmin(box.min_y, c.y);
        box.max_x = std::fmax(box.max_x, c.x);
        box.max_y = std::fmax(box.max_y, c.y);
      });
    items[i] = box;
    has_box[i] = any;
  };
  constexpr size_t kChunk = 1024;
  const size_t chunks = (n + kChunk - 1) / kChunk;
  auto work = [&](size_t c) {
    for (size_t i = c * kChunk; i < std::min(n, (c + 1) * kChunk); ++i) encode(i);
  };
  if (chunks <= 1) {
    for (size_t c = 0; c < chunks; ++c) work(c);
  } else {
    kxbase::global_pool().parallel_for(chunks, work);
  }

  const bool indexed = n > 0 && std::find(has_box.begin(), has_box.end(), 0) == has_box.end();
  uint64_t offset = 0, total = 0;
  for (size_t i = 0; i < n; ++i) {
    items[i].offset = offset;
    const uint64_t step = buffers[i].size() + 4;
    offset = offset > std::numeric_limits<uint64_t>::max() - step ? std::numeric_limits<uint64_t>::max() : offset + step;
    total += step;
  }

  const std::vector<uint8_t> header = build_standard_header(layer, indexed ? kDefaultNodeSize : 0, as_dt);
  std::vector<uint8_t> out;
  PackedIndexTree tree;
  if (indexed) {
    const IndexNodeItem extent = extent_of(items);
    index_hilbert_sort(items, extent);
    tree = build_packed_tree(items, kDefaultNodeSize);
  }
  out.reserve(12 + header.size() + tree.nodes.size() * kNodeItemBytes + total);
  out.insert(out.end(), kWrittenMagic, kWrittenMagic + 8);
  put<uint32_t>(out, static_cast<uint32_t>(header.size()));
  out.insert(out.end(), header.begin(), header.end());
  if (indexed) append_nodes(tree, out);
  for (const std::vector<uint8_t>& buf : buffers) {
    put<uint32_t>(out, static_cast<uint32_t>(buf.size()));
    out.insert(out.end(), buf.begin(), buf.end());
  }
  return out;
}

}  // namespace kxvector::flatgeobuf
