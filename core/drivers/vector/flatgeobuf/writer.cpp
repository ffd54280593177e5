#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/atomic_file.h"
#include "base/number_format.h"
#include "core/crs/spatial_ref.h"
#include "core/drivers/vector/flatgeobuf/flatgeobuf.h"
#include "vector_lib/flatgeobuf/flatgeobuf_generated.h"
#include "vector_lib/flatgeobuf/packed_rtree.h"
#include "core/drivers/vector/writer_common.h"
#include "core/par.h"
#include "core/vector.h"

namespace gorvex::drivers::flatgeobuf {

using fgb::ColumnType;
using kxvector::Coord;
using kxvector::Feature;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using NodeItem = kxvector::flatgeobuf::IndexNodeItem;

namespace {

// Cell coordinate of a centre: 65535 x (c - min) / width, floored and
// clamped; a zero-width axis gives 0 on that axis only, so points on one
// line are still ordered along it.
uint32_t cell(double c, double min, double width) {
  if (!(width > 0)) return 0;
  const double v = std::floor(65535.0 * (c - min) / width);
  if (!(v > 0)) return 0;
  if (v >= 65535.0) return 65535;
  return static_cast<uint32_t>(v);
}

// Sorts the items by the Hilbert value of their box centres within the
// extent, descending and stable.
void hilbert_sort(std::vector<NodeItem>& items, const NodeItem& e) {
  const double w = e.max_x - e.min_x, h = e.max_y - e.min_y;
  std::vector<std::pair<uint32_t, size_t>> keys(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const NodeItem& it = items[i];
    keys[i] = {kxvector::flatgeobuf::hilbert(cell((it.min_x + it.max_x) / 2, e.min_x, w),
                                             cell((it.min_y + it.max_y) / 2, e.min_y, h)),
               i};
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<NodeItem> sorted(items.size());
  for (size_t i = 0; i < keys.size(); ++i) sorted[i] = items[keys[i].second];
  items = std::move(sorted);
}

constexpr uint8_t kMagic[8] = {0x66, 0x67, 0x62, 0x03, 0x66, 0x67, 0x62, 0x00};

int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}
bool fits32(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }

ColumnType column_type(const kxvector::Layer& layer, size_t pos, FieldType t) {
  switch (t) {
    case FieldType::Integer:
      for (const Feature& f : layer.features) {
        if (pos >= f.attributes.size()) continue;
        const FieldValue& v = f.attributes[pos];
        if (const auto* i = v.if_integer(); i && !fits32(*i)) return ColumnType::Long;
        if (const auto* d = v.if_float(); d && !fits32(saturate(*d))) return ColumnType::Long;
      }
      return ColumnType::Int;
    case FieldType::Float: return ColumnType::Double;
    case FieldType::Text: return ColumnType::String;
    case FieldType::Boolean: return ColumnType::Bool;
    case FieldType::Blob: return ColumnType::Binary;
    case FieldType::Date: case FieldType::DateTime: return ColumnType::DateTime;
    case FieldType::Json: return ColumnType::Json;
  }
  return ColumnType::String;
}

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  return kxbase::format_shortest(d);
}

template <class T>
void put(std::vector<uint8_t>& out, T v) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &v, sizeof(T));
}

// The property bytes of one feature. Values that do not suit a numeric or
// boolean column are left out (a null) rather than written as 0 or false.
void properties(const Feature& f, const std::vector<ColumnType>& types, std::vector<uint8_t>& out) {
  const size_t n = std::min(types.size(), f.attributes.size());
  for (size_t i = 0; i < n; ++i) {
    const FieldValue& v = f.attributes[i];
    if (v.is_null()) continue;
    const auto idx = static_cast<uint16_t>(i);
    const int64_t* iv = v.if_integer();
    const double* dv = v.if_float();
    const bool* bv = v.if_boolean();
    switch (types[i]) {
      case ColumnType::Bool:
      case ColumnType::Int:
      case ColumnType::Long: {
        if (!iv && !dv && !bv) break;
        put(out, idx);
        if (types[i] == ColumnType::Bool) put<uint8_t>(out, bv ? (*bv ? 1 : 0) : 0);
        else {
          const int64_t x = iv ? *iv : dv ? saturate(*dv) : 0;
          if (types[i] == ColumnType::Int) put<int32_t>(out, static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)));
          else put<int64_t>(out, x);
        }
        break;
      }
      case ColumnType::Double:
        if (!iv && !dv) break;
        put(out, idx);
        put<double>(out, iv ? static_cast<double>(*iv) : *dv);
        break;
      default: {
        std::string text;
        if (iv) text = std::to_string(*iv);
        else if (dv) text = float_text(*dv);
        else if (bv) text = *bv ? "true" : "false";
        else if (const auto* t = v.if_text()) text = *t;
        else if (const auto* d = v.if_date()) text = d->text;
        else if (const auto* d = v.if_date_time()) text = d->text;
        else if (const auto* b = v.if_blob()) {
          if (types[i] != ColumnType::Binary) break;
          text.assign(b->begin(), b->end());
        } else {
          break;
        }
        put(out, idx);
        put<uint32_t>(out, static_cast<uint32_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
      }
    }
  }
}

struct Points {
  std::vector<double> xy, z;
  std::vector<uint32_t> ends;
  void add(const Coord& c) {
    xy.push_back(c.x);
    xy.push_back(c.y);
    z.push_back(c.z.value_or(0.0));
  }
};

void add_ring(Points& p, const kxvector::Ring& r) {
  for (const Coord& c : r) p.add(c);
  // Rings are written closed; a NaN makes the ends differ.
  if (r.size() >= 2 && !(r.front().x == r.back().x && r.front().y == r.back().y)) p.add(r.front());
  p.ends.push_back(static_cast<uint32_t>(p.xy.size() / 2));
}

flatbuffers::Offset<fgb::Geometry> finish(flatbuffers::FlatBufferBuilder& b, const Points& p, bool has_z,
                                                 uint8_t type,
                                                 const std::vector<flatbuffers::Offset<fgb::Geometry>>* parts) {
  flatbuffers::Offset<flatbuffers::Vector<uint32_t>> ends;
  flatbuffers::Offset<flatbuffers::Vector<double>> xy, z;
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fgb::Geometry>>> pv;
  if (p.ends.size() >= 2) ends = b.CreateVector(p.ends);
  if (!p.xy.empty()) xy = b.CreateVector(p.xy);
  if (has_z && !p.xy.empty()) z = b.CreateVector(p.z);
  if (parts && !parts->empty()) pv = b.CreateVector(*parts);
  return fgb::CreateGeometry(b, ends, xy, z, 0, 0, 0, static_cast<fgb::GeometryType>(type), pv);
}

flatbuffers::Offset<fgb::Geometry> build_geometry(flatbuffers::FlatBufferBuilder& b, const Geometry& g,
                                                         bool write_type, bool has_z, int depth) {
  const uint8_t type = write_type ? static_cast<uint8_t>(static_cast<int>(g.type()) + 1) : 0;
  Points p;
  std::vector<flatbuffers::Offset<fgb::Geometry>> parts;
  if (const auto* pt = std::get_if<kxvector::Point>(&g)) {
    p.add(pt->coord);
  } else if (const auto* ls = std::get_if<kxvector::LineString>(&g)) {
    for (const Coord& c : ls->coords) p.add(c);
  } else if (const auto* mp = std::get_if<kxvector::MultiPoint>(&g)) {
    for (const Coord& c : mp->points) p.add(c);
  } else if (const auto* pg = std::get_if<kxvector::Polygon>(&g)) {
    add_ring(p, pg->exterior);
    for (const auto& r : pg->interiors) add_ring(p, r);
  } else if (const auto* ml = std::get_if<kxvector::MultiLineString>(&g)) {
    for (const auto& line : ml->lines) {
      for (const Coord& c : line) p.add(c);
      p.ends.push_back(static_cast<uint32_t>(p.xy.size() / 2));
    }
  } else if (const auto* mpg = std::get_if<kxvector::MultiPolygon>(&g)) {
    for (const auto& poly : mpg->polygons) parts.push_back(build_geometry(b, Geometry(poly), false, has_z, depth + 1));
  } else if (const auto* gc = std::get_if<kxvector::GeometryCollection>(&g)) {
    for (const auto& m : gc->geometries) parts.push_back(build_geometry(b, m, true, has_z, depth + 1));
  }
  return finish(b, p, has_z, type, &parts);
}

struct Encoded {
  std::vector<uint8_t> bytes;  // length prefix included
  NodeItem item;
  bool has_box = false;
};

}  // namespace

size_t coord_count(const Geometry& g) {
  if (std::holds_alternative<kxvector::Point>(g)) return 1;
  if (const auto* ls = std::get_if<kxvector::LineString>(&g)) return ls->coords.size();
  if (const auto* mp = std::get_if<kxvector::MultiPoint>(&g)) return mp->points.size();
  auto poly = [](const kxvector::Polygon& p) {
    size_t n = p.exterior.size();
    for (const auto& r : p.interiors) n += r.size();
    return n;
  };
  if (const auto* pg = std::get_if<kxvector::Polygon>(&g)) return poly(*pg);
  size_t n = 0;
  if (const auto* ml = std::get_if<kxvector::MultiLineString>(&g))
    for (const auto& l : ml->lines) n += l.size();
  if (const auto* mpg = std::get_if<kxvector::MultiPolygon>(&g))
    for (const auto& p : mpg->polygons) n += poly(p);
  if (const auto* gc = std::get_if<kxvector::GeometryCollection>(&g))
    for (const auto& m : gc->geometries) n += coord_count(m);
  return n;
}

Result<std::vector<uint8_t>> to_bytes(const kxvector::Layer& layer) {
  const auto& fields = layer.schema.fields();
  // A property index is 16 bits wide: later fields could not be addressed.
  if (fields.size() > 65536)
    return kxbase::Err(Error::unsupported("FlatGeobuf holds at most 65,536 fields, not " + std::to_string(fields.size())));
  std::vector<ColumnType> types;
  for (size_t i = 0; i < fields.size(); ++i) types.push_back(column_type(layer, i, fields[i].field_type));

  // Geometry type code and z.
  std::optional<kxvector::GeometryType> kind;
  bool mixed = false, has_z = false;
  for (const Feature& f : layer.features) {
    if (!f.geometry) continue;
    if (!kind) kind = f.geometry->type();
    else if (*kind != f.geometry->type()) mixed = true;
    has_z = has_z || ::gorvex::vector::geometry_has_z(*f.geometry);
  }
  uint8_t gtype = 0;
  if (kind && !mixed) gtype = static_cast<uint8_t>(static_cast<int>(*kind) + 1);
  else if (!kind && layer.geometry_type) gtype = static_cast<uint8_t>(static_cast<int>(*layer.geometry_type) + 1);

  // Every feature encoded on its own, in parallel.
  std::vector<Encoded> enc(layer.features.size());
  auto ok = par::try_map(layer.features.size(), [&](size_t i) -> Result<bool> {
    const Feature& f = layer.features[i];
    Encoded& e = enc[i];
    const double inf = std::numeric_limits<double>::infinity();
    e.item = NodeItem{inf, inf, -inf, -inf, static_cast<uint64_t>(i)};
    const size_t points = f.geometry ? coord_count(*f.geometry) : 0;
    flatbuffers::FlatBufferBuilder b((16 + 8 * has_z) * points + 16 * f.attributes.size() + 1024);
    flatbuffers::Offset<fgb::Geometry> geom;
    if (f.geometry) {
      if (const auto box = f.geometry->bbox()) {
        e.item = NodeItem{box->min_x, box->min_y, box->max_x, box->max_y, static_cast<uint64_t>(i)};
        e.has_box = true;
      }
      geom = build_geometry(b, *f.geometry, gtype == 0, has_z, 0);
    }
    std::vector<uint8_t> props;
    properties(f, types, props);
    flatbuffers::Offset<flatbuffers::Vector<uint8_t>> pv;
    if (!props.empty()) pv = b.CreateVector(props);
    b.FinishSizePrefixed(fgb::CreateFeature(b, geom, pv));
    if (b.GetSize() >= FLATBUFFERS_MAX_BUFFER_SIZE)
      return kxbase::Err(Error::invalid_data("FlatGeobuf: feature " + std::to_string(i) + " passes 2 GiB"));
    e.bytes.assign(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
    return true;
  });
  if (!ok.ok()) return kxbase::Err(std::move(ok).error());

  std::vector<NodeItem> items(enc.size());
  bool all_boxes = !enc.empty();
  for (size_t i = 0; i < enc.size(); ++i) {
    items[i] = enc[i].item;
    all_boxes = all_boxes && enc[i].has_box;
  }
  NodeItem extent = kxvector::flatgeobuf::extent_of(items);

  // Header.
  flatbuffers::FlatBufferBuilder hb(4096);
  std::vector<flatbuffers::Offset<fgb::Column>> cols;
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto name = hb.CreateString(fields[i].name);
    const int32_t width = fields[i].field_type == FieldType::Text ? static_cast<int32_t>(static_cast<uint32_t>(fields[i].width)) : 0;
    fgb::ColumnBuilder cb(hb);
    cb.add_name(name);
    cb.add_type(types[i]);
    cb.add_width(width);
    cols.push_back(cb.Finish());
  }
  flatbuffers::Offset<fgb::Crs> crs_off;
  const bool has_crs = layer.crs && (layer.crs->wkt || layer.crs->epsg);
  if (has_crs) {
    const auto code = vector::trusted_epsg(layer);
    const auto wkt = vector::coded_wkt(layer);
    flatbuffers::Offset<flatbuffers::String> org, wkt_off;
    if (code) org = hb.CreateString("EPSG");
    if (wkt) wkt_off = hb.CreateString(*wkt);
    fgb::CrsBuilder cb(hb);
    if (code) {
      cb.add_org(org);
      cb.add_code(static_cast<int32_t>(*code));
    }
    if (wkt) cb.add_wkt(wkt_off);
    crs_off = cb.Finish();
  }
  const auto name = hb.CreateString(layer.name);
  flatbuffers::Offset<flatbuffers::Vector<double>> env;
  if (std::isfinite(extent.min_x)) env = hb.CreateVector(std::vector<double>{extent.min_x, extent.min_y, extent.max_x, extent.max_y});
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fgb::Column>>> colv;
  if (!cols.empty()) colv = hb.CreateVector(cols);
  fgb::HeaderBuilder h(hb);
  h.add_name(name);
  if (!env.IsNull()) h.add_envelope(env);
  h.add_geometry_type(static_cast<fgb::GeometryType>(gtype));
  h.add_has_z(has_z);
  if (!colv.IsNull()) h.add_columns(colv);
  h.add_features_count(enc.size());
  h.add_index_node_size(all_boxes ? kxvector::flatgeobuf::kDefaultNodeSize : 0);
  if (has_crs) h.add_crs(crs_off);
  hb.FinishSizePrefixed(h.Finish());

  size_t total = 0;
  for (const Encoded& e : enc) total += e.bytes.size();
  std::vector<uint8_t> out;
  out.reserve(total + 4096 + hb.GetSize());
  out.insert(out.end(), kMagic, kMagic + 8);
  out.insert(out.end(), hb.GetBufferPointer(), hb.GetBufferPointer() + hb.GetSize());
  if (all_boxes) {
    hilbert_sort(items, extent);
    uint64_t offset = 0;
    std::vector<size_t> order(items.size());
    for (size_t k = 0; k < items.size(); ++k) {
      order[k] = static_cast<size_t>(items[k].offset);
      items[k].offset = offset;
      offset += enc[order[k]].bytes.size();
    }
    const std::vector<uint8_t> tree = kxvector::flatgeobuf::build_tree(items, kxvector::flatgeobuf::kDefaultNodeSize);
    out.insert(out.end(), tree.begin(), tree.end());
    for (size_t k : order) out.insert(out.end(), enc[k].bytes.begin(), enc[k].bytes.end());
  } else {
    for (const Encoded& e : enc) out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  }
  return out;
}

Result<void> write(const kxvector::Layer& layer, const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, to_bytes(layer));
  KX_RETURN_IF_ERROR(kxbase::write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return {};
}

}  // namespace gorvex::drivers::flatgeobuf
