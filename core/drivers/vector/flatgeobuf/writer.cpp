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
#include "vector_lib/wkb.h"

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
  std::vector<double> xy, z, m;
  std::vector<uint32_t> ends;
  void add(const Coord& c) {
    xy.push_back(c.x);
    xy.push_back(c.y);
    z.push_back(c.z.value_or(0.0));
    // A coordinate without a measure in a measured layer has none: NaN, as
    // ISO WKB writes it.
    m.push_back(c.m.value_or(std::numeric_limits<double>::quiet_NaN()));
  }
};

void add_ring(Points& p, const kxvector::Ring& r) {
  for (const Coord& c : r) p.add(c);
  // Rings are written closed; a NaN makes the ends differ.
  if (r.size() >= 2 && !(r.front().x == r.back().x && r.front().y == r.back().y)) p.add(r.front());
  p.ends.push_back(static_cast<uint32_t>(p.xy.size() / 2));
}

flatbuffers::Offset<fgb::Geometry> finish(flatbuffers::FlatBufferBuilder& b, const Points& p, bool has_z,
                                                 bool has_m, uint8_t type,
                                                 const std::vector<flatbuffers::Offset<fgb::Geometry>>* parts) {
  flatbuffers::Offset<flatbuffers::Vector<uint32_t>> ends;
  flatbuffers::Offset<flatbuffers::Vector<double>> xy, z, m;
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fgb::Geometry>>> pv;
  if (p.ends.size() >= 2) ends = b.CreateVector(p.ends);
  if (!p.xy.empty()) xy = b.CreateVector(p.xy);
  if (has_z && !p.xy.empty()) z = b.CreateVector(p.z);
  if (has_m && !p.xy.empty()) m = b.CreateVector(p.m);
  if (parts && !parts->empty()) pv = b.CreateVector(*parts);
  return fgb::CreateGeometry(b, ends, xy, z, m, 0, 0, static_cast<fgb::GeometryType>(type), pv);
}

flatbuffers::Offset<fgb::Geometry> build_geometry(flatbuffers::FlatBufferBuilder& b, const Geometry& g,
                                                         bool write_type, bool has_z, bool has_m, int depth) {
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
    for (const auto& poly : mpg->polygons) parts.push_back(build_geometry(b, Geometry(poly), false, has_z, has_m, depth + 1));
  } else if (const auto* gc = std::get_if<kxvector::GeometryCollection>(&g)) {
    for (const auto& m : gc->geometries) parts.push_back(build_geometry(b, m, true, has_z, has_m, depth + 1));
  }
  return finish(b, p, has_z, has_m, type, &parts);
}

// What every feature's bytes depend on: the column types (an integer
// column is Long when any value passes 32 bits), the one geometry type of
// the layer (0 when mixed: each geometry then names its own), z and m.
struct Survey {
  std::vector<ColumnType> types;
  std::optional<kxvector::GeometryType> kind;
  bool mixed = false, has_z = false, has_m = false;

  explicit Survey(const kxvector::Layer& layer) {
    for (const auto& f : layer.schema.fields()) types.push_back(column_type(f.field_type));
  }
  static ColumnType column_type(FieldType t) {
    switch (t) {
      case FieldType::Integer: return ColumnType::Int;
      case FieldType::Float: return ColumnType::Double;
      case FieldType::Text: return ColumnType::String;
      case FieldType::Boolean: return ColumnType::Bool;
      case FieldType::Blob: return ColumnType::Binary;
      case FieldType::Date: case FieldType::DateTime: return ColumnType::DateTime;
      case FieldType::Json: return ColumnType::Json;
    }
    return ColumnType::String;
  }
  void add(const Feature& f) {
    const size_t n = std::min(types.size(), f.attributes.size());
    for (size_t pos = 0; pos < n; ++pos) {
      if (types[pos] != ColumnType::Int) continue;
      const FieldValue& v = f.attributes[pos];
      if (const auto* i = v.if_integer(); i && !fits32(*i)) types[pos] = ColumnType::Long;
      if (const auto* d = v.if_float(); d && !fits32(saturate(*d))) types[pos] = ColumnType::Long;
    }
    if (!f.geometry) return;
    if (!kind) kind = f.geometry->type();
    else if (*kind != f.geometry->type()) mixed = true;
    has_z = has_z || ::gorvex::vector::geometry_has_z(*f.geometry);
    has_m = has_m || f.geometry->has_m();
  }
  uint8_t geometry_type(const kxvector::Layer& layer) const {
    if (kind && !mixed) return static_cast<uint8_t>(static_cast<int>(*kind) + 1);
    if (!kind && layer.geometry_type) return static_cast<uint8_t>(static_cast<int>(*layer.geometry_type) + 1);
    return 0;
  }
};

Result<void> check_fields(const kxvector::Layer& layer) {
  // A property index is 16 bits wide: later fields could not be addressed.
  const size_t n = layer.schema.fields().size();
  if (n > 65536)
    return kxbase::Err(Error::unsupported("FlatGeobuf holds at most 65,536 fields, not " + std::to_string(n)));
  return {};
}

// No coordinates. POINT EMPTY (NaN, NaN) stays a point: other readers take
// those coordinates back as an empty point.
bool is_empty(const Geometry& g) { return g.is_empty(); }

NodeItem item_of(const Feature& f, uint64_t i, bool& has_box) {
  const double inf = std::numeric_limits<double>::infinity();
  has_box = false;
  if (f.geometry && !is_empty(*f.geometry))
    if (const auto box = f.geometry->bbox()) {
      has_box = true;
      return NodeItem{box->min_x, box->min_y, box->max_x, box->max_y, i};
    }
  return NodeItem{inf, inf, -inf, -inf, i};
}

// Buffers one thread reuses from feature to feature (the bytes a builder
// makes do not depend on what it held before Clear).
struct Scratch {
  flatbuffers::FlatBufferBuilder builder{1024};
  std::vector<uint8_t> props;
};

// One feature's bytes, length prefix included, appended to `out`.
Result<void> encode_feature(const Feature& f, size_t i, const Survey& s, uint8_t gtype, std::vector<uint8_t>& out,
                            Scratch& scratch) {
  flatbuffers::FlatBufferBuilder& b = scratch.builder;
  b.Clear();
  flatbuffers::Offset<fgb::Geometry> geom;
  // An empty geometry is written as none: a geometry table without
  // coordinates is one other readers refuse, and with it the whole file.
  if (f.geometry && !is_empty(*f.geometry)) geom = build_geometry(b, *f.geometry, gtype == 0, s.has_z, s.has_m, 0);
  std::vector<uint8_t>& props = scratch.props;
  props.clear();
  properties(f, s.types, props);
  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> pv;
  if (!props.empty()) pv = b.CreateVector(props);
  b.FinishSizePrefixed(fgb::CreateFeature(b, geom, pv));
  if (b.GetSize() >= FLATBUFFERS_MAX_BUFFER_SIZE)
    return kxbase::Err(Error::invalid_data("FlatGeobuf: feature " + std::to_string(i) + " passes 2 GiB"));
  out.insert(out.end(), b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
  return {};
}

// Magic and size-prefixed header.
std::vector<uint8_t> file_head(const kxvector::Layer& layer, const Survey& s, uint8_t gtype, const NodeItem& extent,
                               uint64_t count, bool indexed) {
  const auto& fields = layer.schema.fields();
  flatbuffers::FlatBufferBuilder hb(4096);
  std::vector<flatbuffers::Offset<fgb::Column>> cols;
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto name = hb.CreateString(fields[i].name);
    const int32_t width = fields[i].field_type == FieldType::Text ? static_cast<int32_t>(static_cast<uint32_t>(fields[i].width)) : 0;
    fgb::ColumnBuilder cb(hb);
    cb.add_name(name);
    cb.add_type(s.types[i]);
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
  h.add_has_z(s.has_z);
  h.add_has_m(s.has_m);
  if (!colv.IsNull()) h.add_columns(colv);
  h.add_features_count(count);
  h.add_index_node_size(indexed ? kxvector::flatgeobuf::kDefaultNodeSize : 0);
  if (has_crs) h.add_crs(crs_off);
  hb.FinishSizePrefixed(h.Finish());
  std::vector<uint8_t> out(kMagic, kMagic + 8);
  out.insert(out.end(), hb.GetBufferPointer(), hb.GetBufferPointer() + hb.GetSize());
  return out;
}

// The feature order of an indexed file: the items sorted by Hilbert value,
// their offsets still the feature numbers.
std::vector<size_t> index_order(std::vector<NodeItem>& items, const NodeItem& extent) {
  hilbert_sort(items, extent);
  std::vector<size_t> order(items.size());
  for (size_t k = 0; k < items.size(); ++k) order[k] = static_cast<size_t>(items[k].offset);
  return order;
}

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
  KX_RETURN_IF_ERROR(check_fields(layer));
  Survey survey(layer);
  for (const Feature& f : layer.features) survey.add(f);
  const uint8_t gtype = survey.geometry_type(layer);

  // Every feature encoded on its own, in parallel.
  struct Encoded {
    std::vector<uint8_t> bytes;
    NodeItem item;
    bool has_box = false;
  };
  std::vector<Encoded> enc(layer.features.size());
  auto ok = par::try_map(layer.features.size(), [&](size_t i) -> Result<bool> {
    Encoded& e = enc[i];
    e.item = item_of(layer.features[i], i, e.has_box);
    Scratch scratch;
    KX_RETURN_IF_ERROR(encode_feature(layer.features[i], i, survey, gtype, e.bytes, scratch));
    return true;
  });
  if (!ok.ok()) return kxbase::Err(std::move(ok).error());

  std::vector<NodeItem> items(enc.size());
  bool all_boxes = !enc.empty();
  for (size_t i = 0; i < enc.size(); ++i) {
    items[i] = enc[i].item;
    all_boxes = all_boxes && enc[i].has_box;
  }
  const NodeItem extent = kxvector::flatgeobuf::extent_of(items);
  std::vector<uint8_t> out = file_head(layer, survey, gtype, extent, enc.size(), all_boxes);

  size_t total = 0;
  for (const Encoded& e : enc) total += e.bytes.size();
  out.reserve(out.size() + total + 4096);
  if (all_boxes) {
    const std::vector<size_t> order = index_order(items, extent);
    uint64_t offset = 0;
    for (size_t k = 0; k < items.size(); ++k) {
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

// --- streaming ---------------------------------------------------------------

namespace {

// Whether WKB gives back a geometry this writer encodes to the same bytes:
// wkb_exact, and rings that come back as they went in or differ only by the
// closing point this writer adds anyway. WKB writes rings closed and reads
// them without a closing point that equals the first.
bool survives_wkb(const Geometry& g) {
  const auto ring_ok = [](const kxvector::Ring& r) {
    const size_t n = r.size();
    if (n < 2) return true;
    const Coord& a = r.front();
    // Stored closed: read back without the last point, which the closing
    // test here adds again only if the point before it is open in x and y.
    if (a == r.back()) return !(r[n - 2].x == a.x && r[n - 2].y == a.y);
    // Stored open: the appended copy is dropped again unless it compares
    // unequal to itself (a NaN).
    return a == a;
  };
  const auto polygon_ok = [&](const kxvector::Polygon& p) {
    return ring_ok(p.exterior) && std::all_of(p.interiors.begin(), p.interiors.end(), ring_ok);
  };
  if (const auto* pg = std::get_if<kxvector::Polygon>(&g)) {
    if (!polygon_ok(*pg)) return false;
  } else if (const auto* mpg = std::get_if<kxvector::MultiPolygon>(&g)) {
    if (!std::all_of(mpg->polygons.begin(), mpg->polygons.end(), polygon_ok)) return false;
  } else if (const auto* gc = std::get_if<kxvector::GeometryCollection>(&g)) {
    if (!std::all_of(gc->geometries.begin(), gc->geometries.end(), survives_wkb)) return false;
  }
  return ::gorvex::vector::wkb_exact(g);
}

}  // namespace

struct StreamWriter::State {
  kxvector::Layer header;
  Survey survey;
  // The rows as compact columns: values, WKB, and the geometries WKB would
  // change (m values, z on some coordinates only) kept as they are.
  std::vector<::gorvex::vector::ValueColumn> values;
  std::vector<uint8_t> wkb;
  std::vector<uint64_t> wkb_ends;
  std::vector<uint8_t> has_geometry;
  std::vector<std::pair<size_t, Geometry>> kept;
  std::vector<NodeItem> items;
  bool all_boxes = true;

  explicit State(const kxvector::Layer& h) : header(h), survey(h), values(h.schema.fields().size()) {}
  size_t size() const { return items.size(); }

  // Row i as the Feature it was appended as (attributes padded with nulls
  // to the schema, which the encoding does not tell apart).
  Result<Feature> feature(size_t i) const {
    Feature f;
    f.attributes.reserve(values.size());
    for (const auto& c : values) f.attributes.push_back(c.get(i));
    if (!has_geometry[i]) return f;
    const auto k = std::lower_bound(kept.begin(), kept.end(), i, [](const auto& e, size_t v) { return e.first < v; });
    if (k != kept.end() && k->first == i) {
      f.geometry = k->second;
      return f;
    }
    const uint64_t begin = i == 0 ? 0 : wkb_ends[i - 1];
    auto g = Geometry::from_wkb(std::span<const uint8_t>(wkb).subspan(begin, wkb_ends[i] - begin));
    if (!g.ok()) return kxbase::Err(Error::invalid_data("FlatGeobuf: a geometry kept for writing does not read back"));
    f.geometry = std::move(g).value();
    return f;
  }
};

StreamWriter::StreamWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}
StreamWriter::StreamWriter(StreamWriter&&) noexcept = default;
StreamWriter& StreamWriter::operator=(StreamWriter&&) noexcept = default;
StreamWriter::~StreamWriter() = default;

Result<StreamWriter> StreamWriter::begin(const kxvector::Layer& header) {
  KX_RETURN_IF_ERROR(check_fields(header));
  kxvector::Layer h(header.name);
  h.schema = header.schema;
  h.geometry_type = header.geometry_type;
  h.crs = header.crs;
  return StreamWriter(std::make_unique<State>(h));
}

Result<void> StreamWriter::append(const std::vector<Feature>& rows) {
  State& s = *s_;
  const kxvector::FieldValue null;
  for (const Feature& f : rows) {
    const size_t i = s.size();
    s.survey.add(f);
    bool has_box = false;
    s.items.push_back(item_of(f, i, has_box));
    s.all_boxes = s.all_boxes && has_box;
    for (size_t k = 0; k < s.values.size(); ++k) s.values[k].append(k < f.attributes.size() ? f.attributes[k] : null);
    s.has_geometry.push_back(f.geometry.has_value());
    if (f.geometry) {
      if (survives_wkb(*f.geometry)) kxvector::geometry::wkb_write(s.wkb, *f.geometry);
      else s.kept.emplace_back(i, *f.geometry);
    }
    s.wkb_ends.push_back(s.wkb.size());
  }
  return {};
}

Result<void> StreamWriter::finish(const std::string& path) && {
  State& s = *s_;
  const uint8_t gtype = s.survey.geometry_type(s.header);
  const size_t n = s.size();
  const bool indexed = s.all_boxes && n > 0;
  const NodeItem extent = kxvector::flatgeobuf::extent_of(s.items);
  const std::vector<uint8_t> head = file_head(s.header, s.survey, gtype, extent, n, indexed);
  KX_ASSIGN_OR_RETURN(kxbase::AtomicFileWriter out, kxbase::AtomicFileWriter::create(path));
  KX_RETURN_IF_ERROR(out.append(std::string_view(reinterpret_cast<const char*>(head.data()), head.size())));

  std::vector<size_t> order;
  size_t tree_bytes = 0;
  if (indexed) {
    order = index_order(s.items, extent);
    const auto nodes = kxvector::flatgeobuf::tree_node_count(n, kxvector::flatgeobuf::kDefaultNodeSize);
    if (!nodes) return kxbase::Err(Error::invalid_data("FlatGeobuf: too many features for an index"));
    tree_bytes = static_cast<size_t>(*nodes) * kxvector::flatgeobuf::kNodeItemBytes;
    // The tree's room, filled once the features' offsets are known.
    const std::vector<char> zeros(std::min<size_t>(tree_bytes, 1u << 20), 0);
    for (size_t left = tree_bytes; left > 0;) {
      const size_t step = std::min(left, zeros.size());
      KX_RETURN_IF_ERROR(out.append(std::string_view(zeros.data(), step)));
      left -= step;
    }
  }
  // Features in file order, a run of them encoded on the pool at a time.
  constexpr size_t kRun = 65536, kPiece = 1024;
  uint64_t offset = 0;
  for (size_t first = 0; first < n; first += kRun) {
    const size_t len = std::min(kRun, n - first);
    struct Piece {
      std::vector<uint8_t> bytes;
      std::vector<uint32_t> sizes;
    };
    std::vector<Piece> pieces((len + kPiece - 1) / kPiece);
    KX_RETURN_IF_ERROR(par::try_chunks_mut(std::span(pieces), 1, [&](size_t c, std::span<Piece> one) -> Result<void> {
      Piece& p = one[0];
      Scratch scratch;
      for (size_t k = first + c * kPiece; k < std::min(first + len, first + (c + 1) * kPiece); ++k) {
        const size_t row = indexed ? order[k] : k;
        KX_ASSIGN_OR_RETURN(Feature f, s.feature(row));
        const size_t before = p.bytes.size();
        KX_RETURN_IF_ERROR(encode_feature(f, row, s.survey, gtype, p.bytes, scratch));
        p.sizes.push_back(static_cast<uint32_t>(p.bytes.size() - before));
      }
      return {};
    }));
    size_t k = first;
    for (const Piece& p : pieces) {
      for (uint32_t size : p.sizes) {
        if (indexed) s.items[k].offset = offset;
        offset += size;
        ++k;
      }
      KX_RETURN_IF_ERROR(out.append(std::string_view(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size())));
    }
  }
  if (indexed) {
    const std::vector<uint8_t> tree = kxvector::flatgeobuf::build_tree(s.items, kxvector::flatgeobuf::kDefaultNodeSize);
    if (tree.size() != tree_bytes) return kxbase::Err(Error::invalid_data("FlatGeobuf: the index is not of its size"));
    KX_RETURN_IF_ERROR(out.write_at(head.size(), std::string_view(reinterpret_cast<const char*>(tree.data()), tree.size())));
  }
  s_.reset();
  KX_RETURN_IF_ERROR(out.commit());
  return {};
}

Result<void> write(const kxvector::Layer& layer, const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, to_bytes(layer));
  KX_RETURN_IF_ERROR(kxbase::write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return {};
}

}  // namespace gorvex::drivers::flatgeobuf
