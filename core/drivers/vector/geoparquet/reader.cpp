#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "base/utf8.h"
#include "core/arrow/geoarrow.h"
#include "core/arrow/utf8.h"
#include "core/columns_builder.h"
#include "core/crs/spatial_ref.h"
#include "core/drivers/vector/projjson/projjson.h"
#include "core/drivers/vector/geoparquet/geoparquet.h"
#include "base/thread_pool.h"
#include "core/par.h"
#include "vector_lib/wkb_rewrite.h"

namespace gorvex::geoparquet {

using arrow::TypeId;
using kxvector::Coord;
using kxvector::Geometry;

namespace {

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

double stat_value(const parquet::ColumnMetaData& c, const std::optional<std::string>& raw) {
  if (!raw) return NAN;
  if (c.type == parquet::PhysicalType::Double && raw->size() == 8) {
    double d;
    std::memcpy(&d, raw->data(), 8);
    return d;
  }
  if (c.type == parquet::PhysicalType::Float && raw->size() == 4) {
    float f;
    std::memcpy(&f, raw->data(), 4);
    return f;
  }
  return NAN;
}

// Rings are stored open: a closing repetition of the first coordinate (x and
// y equal; z not compared) is dropped.
kxvector::Ring open_ring(std::vector<Coord> c) {
  if (c.size() > 1 && c.front().x == c.back().x && c.front().y == c.back().y) c.pop_back();
  return c;
}

}  // namespace

std::optional<arrow::Array> list_item(const arrow::ArrayData& a, int64_t i) {
  if (a.id() != TypeId::List && a.id() != TypeId::LargeList && a.id() != TypeId::FixedSizeList) return std::nullopt;
  if (i < 0 || i >= a.length || a.children.empty()) return std::nullopt;
  auto [b, e] = a.list_range(i);
  const arrow::Array& child = a.children[0];
  if (b < 0 || e < b || e > child->length) return std::nullopt;
  return arrow::slice(child, b, e - b);
}

std::vector<Coord> coords(const arrow::ArrayData& a, const std::string& interleaved_dims) {
  std::vector<Coord> out;
  if (a.id() == TypeId::Struct) {
    int x = -1, y = -1, z = -1, m = -1;
    for (size_t k = 0; k < a.type->children.size(); ++k) {
      const std::string& n = a.type->children[k].name;
      if (n == "x" && x < 0) x = static_cast<int>(k);
      else if (n == "y" && y < 0) y = static_cast<int>(k);
      else if (n == "z" && z < 0) z = static_cast<int>(k);
      else if (n == "m" && m < 0) m = static_cast<int>(k);
    }
    if (x < 0 || y < 0) return out;
    const arrow::Array xs = arrow::struct_field(a, x), ys = arrow::struct_field(a, y);
    const arrow::Array zs = z >= 0 ? arrow::struct_field(a, z) : nullptr;
    const arrow::Array ms = m >= 0 ? arrow::struct_field(a, m) : nullptr;
    const int64_t n = std::min(xs->length, ys->length);
    out.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      Coord c = Coord::xy(float_value(*xs, i), float_value(*ys, i));
      if (zs && i < zs->length) c.z = float_value(*zs, i);
      if (ms && i < ms->length) c.m = float_value(*ms, i);
      out.push_back(c);
    }
    return out;
  }
  // Interleaved coordinates: a fixed-size list as Arrow holds it, or the plain
  // list a Parquet file stores it as (its fixed size lives only in the Arrow
  // schema the file may carry), one list entry per coordinate.
  const bool fixed = a.id() == TypeId::FixedSizeList;
  if (!fixed && a.id() != TypeId::List && a.id() != TypeId::LargeList) return out;
  if (a.children.empty() || a.type->children.empty()) return out;
  const arrow::ArrayData& v = *a.children[0];
  // Which slot holds z and which m: the child's name says so when it spells
  // the dimensions ("xym"), else the declared geometry types; otherwise the
  // third value is z and the fourth m.
  const std::string name = arrow::ascii_lower(a.type->children[0].name);
  out.reserve(static_cast<size_t>(a.length));
  for (int64_t i = 0; i < a.length; ++i) {
    int64_t base = 0, w = 0;
    if (fixed) {
      w = a.type->width;
      base = (a.offset + i) * w;
    } else {
      const auto [b, e] = a.list_range(i);
      base = b, w = e - b;
    }
    // Fewer than two values per coordinate cannot hold x and y; a list that
    // ends early is not read past its end.
    if (w < 2 || base < 0 || base + w > v.length) break;
    const auto spells = [w](const std::string& d) { return static_cast<int64_t>(d.size()) == w && d.starts_with("xy"); };
    const std::string dims = spells(name)               ? name
                             : spells(interleaved_dims) ? interleaved_dims
                             : w == 2                   ? "xy"
                             : w == 3                   ? "xyz"
                                                        : "xyzm";
    Coord c = Coord::xy(float_value(v, base), float_value(v, base + 1));
    if (const size_t at = dims.find('z'); at != std::string::npos && static_cast<int64_t>(at) < w)
      c.z = float_value(v, base + static_cast<int64_t>(at));
    if (const size_t at = dims.find('m'); at != std::string::npos && static_cast<int64_t>(at) < w)
      c.m = float_value(v, base + static_cast<int64_t>(at));
    out.push_back(c);
  }
  return out;
}

namespace {

std::optional<kxvector::Polygon> polygon_of(const arrow::ArrayData& rings, const std::string& dims) {
  std::vector<kxvector::Ring> list;
  for (int64_t i = 0; i < rings.length; ++i) {
    const auto item = list_item(rings, i);
    if (!item) continue;
    list.push_back(open_ring(coords(**item, dims)));
  }
  if (list.empty()) return std::nullopt;
  kxvector::Polygon p;
  p.exterior = std::move(list.front());
  p.interiors.assign(std::make_move_iterator(list.begin() + 1), std::make_move_iterator(list.end()));
  return p;
}

// Whether a WKB column may hold the values of this type.
bool binary_kind(TypeId id) {
  return id == TypeId::Binary || id == TypeId::LargeBinary || id == TypeId::FixedSizeBinary || id == TypeId::BinaryView;
}

}  // namespace

Result<std::optional<Geometry>> geometry(const arrow::ArrayData& a, int64_t row, const std::string& encoding,
                                         const std::string& dims) {
  using Out = std::optional<Geometry>;
  if (row < 0 || row >= a.length || a.is_null(row)) return std::nullopt;
  if (encoding == "wkb") {
    if (!binary_kind(a.id()))
      return kxbase::Err(Error::invalid_data("GeoParquet: the WKB geometry column is not binary"));
    const std::string_view b = a.bytes(row);
    auto g = Geometry::from_wkb(std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
    if (!g.ok()) return kxbase::Err(Error(std::move(g).error()));
    return Out(std::move(g).value());
  }
  if (encoding == "point") {
    // The column is the coordinate array itself; only this row is read.
    const arrow::Array one = arrow::slice(std::make_shared<arrow::ArrayData>(a), row, 1);
    const auto c = coords(*one, dims);
    if (c.empty()) return Out();
    return Out(Geometry(kxvector::Point{c[0]}));
  }
  const auto item = list_item(a, row);
  if (!item) return Out();
  const arrow::ArrayData& it = **item;
  if (encoding == "linestring") return Out(Geometry(kxvector::LineString{coords(it, dims)}));
  if (encoding == "multipoint") {
    return Out(Geometry(kxvector::MultiPoint{coords(it, dims)}));
  }
  if (encoding == "polygon") {
    auto p = polygon_of(it, dims);
    if (!p) return Out();
    return Out(Geometry(std::move(*p)));
  }
  if (encoding == "multilinestring") {
    kxvector::MultiLineString ml;
    for (int64_t i = 0; i < it.length; ++i)
      if (const auto line = list_item(it, i)) ml.lines.push_back(coords(**line, dims));
    return Out(Geometry(std::move(ml)));
  }
  if (encoding == "multipolygon") {
    kxvector::MultiPolygon mp;
    for (int64_t i = 0; i < it.length; ++i)
      if (const auto rings = list_item(it, i))
        if (auto p = polygon_of(**rings, dims)) mp.polygons.push_back(std::move(*p));
    return Out(Geometry(std::move(mp)));
  }
  return kxbase::Err(Error::unsupported("GeoParquet geometry encoding '" + encoding + "' cannot be read"));
}

std::optional<uint32_t> projjson_epsg(const Json& pj) {
  if (!pj.is_object()) return std::nullopt;
  const Json* id = member(pj, "id");
  if (!id) {
    const Json* ids = member(pj, "ids");
    if (ids && ids->is_array() && !ids->empty()) id = &(*ids)[0];
  }
  if (id && id->is_object()) {
    const Json* auth = member(*id, "authority");
    const Json* code = member(*id, "code");
    if (auth && auth->is_string()) {
      const std::string a = auth->get<std::string>();
      if (a.size() == 4 && arrow::ascii_lower(a) == "epsg") {
        if (!code) return std::nullopt;
        if (code->is_number_unsigned()) return static_cast<uint32_t>(code->get<uint64_t>());
        if (code->is_number_integer()) {
          const int64_t v = code->get<int64_t>();
          if (v < 0) return std::nullopt;
          return static_cast<uint32_t>(v);
        }
        if (code->is_string()) {
          std::string s = code->get<std::string>();
          if (!s.empty() && s[0] == '+') s.erase(0, 1);
          if (s.empty() || s.size() > 10) return std::nullopt;
          uint64_t v = 0;
          for (char ch : s) {
            if (ch < '0' || ch > '9') return std::nullopt;
            v = v * 10 + static_cast<uint64_t>(ch - '0');
          }
          if (v > UINT32_MAX) return std::nullopt;
          return static_cast<uint32_t>(v);
        }
        return std::nullopt;
      }
      if (a == "OGC" && code && code->is_string() && code->get<std::string>() == "CRS84") return 4326;
    }
  }
  if (const Json* src = member(pj, "source_crs"))
    if (auto c = projjson_epsg(*src)) return c;
  const Json* type = member(pj, "type");
  if (type && type->is_string() && type->get<std::string>() == "GeographicCRS") {
    const Json* name = nullptr;
    if (const Json* datum = member(pj, "datum")) name = member(*datum, "name");
    if (!name || !name->is_string())
      if (const Json* ens = member(pj, "datum_ensemble")) name = member(*ens, "name");
    if (name && name->is_string()) {
      const std::string n = name->get<std::string>();
      if (n == "World Geodetic System 1984" || n.rfind("World Geodetic System 1984 ", 0) == 0 || n == "WGS_1984")
        return 4326;
    }
  }
  return std::nullopt;
}

GeoInfo geo_info(const parquet::FileReader& file) {
  GeoInfo info;
  const auto text = file.key_value("geo");
  const arrow::SchemaPtr schema = file.arrow_schema();
  const auto& fields = schema->fields;
  if (text) {
    Json doc = Json::parse(*text, nullptr, false);
    if (!doc.is_discarded()) {
      info.present = true;
      info.doc = std::move(doc);
    }
  }
  if (!info.present) return info;
  if (const Json* p = member(info.doc, "primary_column"); p && p->is_string()) info.primary = p->get<std::string>();
  const Json* columns = member(info.doc, "columns");
  if (columns && columns->is_object()) {
    if (const Json* m = member(*columns, info.primary.c_str())) info.meta = *m;
    for (auto it = columns->begin(); it != columns->end(); ++it) info.excluded.push_back(it.key());
  }
  if (const Json* e = member(info.meta, "encoding"); e && e->is_string())
    info.encoding = arrow::ascii_lower(e->get<std::string>());
  if (const Json* types = member(info.meta, "geometry_types"); types && types->is_array() && !types->empty()) {
    bool measured = true;
    for (const Json& t : *types)
      measured = measured && t.is_string() && t.get<std::string>().ends_with(" M");
    if (measured) info.interleaved_dims = "xym";
  }
  const Json* covering = member(info.meta, "covering");
  const Json* bbox = covering ? member(*covering, "bbox") : nullptr;
  if (bbox && bbox->is_object())
    for (auto it = bbox->begin(); it != bbox->end(); ++it)
      if (it->is_array() && !it->empty() && (*it)[0].is_string()) info.excluded.push_back((*it)[0].get<std::string>());
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == info.primary) {
      info.geometry = i;
      break;
    }
  // Covering: all four paths must name (struct column, child) pairs, read
  // from the struct named by the xmin path.
  if (bbox && bbox->is_object()) {
    static constexpr const char* kKeys[] = {"xmin", "ymin", "xmax", "ymax"};
    std::optional<size_t> column;
    bool ok = true;
    for (int k = 0; k < 4 && ok; ++k) {
      const Json* v = member(*bbox, kKeys[k]);
      if (!v || !v->is_array() || v->size() < 2 || !(*v)[0].is_string() || !(*v)[1].is_string()) {
        ok = false;
        break;
      }
      const std::string col = (*v)[0].get<std::string>(), child = (*v)[1].get<std::string>();
      std::optional<size_t> found;
      for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == col) {
          found = i;
          break;
        }
      if (!found || fields[*found].type->id != TypeId::Struct) ok = false;
      else if (column && *column != *found) ok = false;  // the four must share one struct column
      else {
        bool has_child = false;
        for (const arrow::Field& f : fields[*found].type->children) has_child |= f.name == child;
        ok = has_child;
        column = found;
        info.covering_children[k] = child;
      }
    }
    if (ok && column) info.covering_column = column;
  }
  return info;
}

std::vector<size_t> prune_row_groups(const parquet::FileReader& file, const GeoInfo& info, const Rect& f) {
  std::vector<size_t> all(file.num_row_groups());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  if (!info.covering_column) return all;
  // The four leaves whose path is exactly (struct column, child).
  // A copy: arrow_schema() hands back a fresh schema that dies with this statement.
  const std::string col = file.arrow_schema()->fields[*info.covering_column].name;
  std::array<std::optional<size_t>, 4> leaf;
  const auto& leaves = file.schema().leaves();
  for (int k = 0; k < 4; ++k)
    for (size_t l = 0; l < leaves.size(); ++l) {
      const auto& p = file.metadata().row_groups.empty() ? std::vector<std::string>{}
                                                          : file.metadata().row_groups[0].columns[l].path;
      if (p.size() == 2 && p[0] == col && p[1] == info.covering_children[k]) {
        leaf[k] = l;
        break;
      }
    }
  for (const auto& l : leaf)
    if (!l) return all;
  std::vector<size_t> kept;
  for (size_t g = 0; g < file.num_row_groups(); ++g) {
    const auto& cols = file.metadata().row_groups[g].columns;
    auto stat = [&](int k, bool max) {
      const auto& c = cols[*leaf[k]];
      if (!c.statistics) return static_cast<double>(NAN);
      return stat_value(c, max ? c.statistics->max : c.statistics->min);
    };
    // A missing statistic never skips: NaN fails every comparison.
    const bool skip = stat(0, false) > f[2] || stat(1, false) > f[3] || stat(2, true) < f[0] || stat(3, true) < f[1];
    if (!skip) kept.push_back(g);
  }
  return kept;
}

namespace {

// What both reads need before the main pass: the file, its "geo" entry, the
// attribute columns, the row groups to read and (with a filter) the rows of
// each to keep.
struct ReadPlan {
  parquet::FileReader file;
  GeoInfo info;
  kxvector::Layer layer;  // name and schema
  std::vector<Column> columns;
  std::optional<size_t> geom;
  std::vector<size_t> groups;
  std::vector<std::vector<uint8_t>> keep;  // per kept group; empty: every row
  std::vector<uint64_t> group_start;       // absolute first row of every group
};

Result<ReadPlan> plan_read(std::shared_ptr<ByteSource> source, const std::string& name,
                           const std::optional<Rect>& filter) {
  KX_ASSIGN_OR_RETURN(parquet::FileReader opened, parquet::FileReader::open(std::move(source)));
  ReadPlan plan{std::move(opened), {}, kxvector::Layer(name), {}, {}, {}, {}, {}};
  parquet::FileReader& file = plan.file;
  plan.info = geo_info(file);
  const GeoInfo& info = plan.info;
  const arrow::SchemaPtr schema = file.arrow_schema();
  kxvector::Layer& layer = plan.layer;
  std::vector<Column>& columns = plan.columns;
  for (size_t i = 0; i < schema->fields.size(); ++i) {
    const arrow::Field& f = schema->fields[i];
    if (std::find(info.excluded.begin(), info.excluded.end(), f.name) != info.excluded.end()) continue;
    add_columns(layer, columns, {i}, f.name, *f.type);
  }
  // The schema keeps the first field of a name ("a.b" beside a struct "a"
  // with a member "b"); later columns of that name are dropped so that every
  // feature's values stay in schema order.
  {
    std::set<std::string> seen;
    std::vector<Column> kept;
    for (Column& c : columns) {
      std::string n = schema->fields[c.path[0]].name;
      const arrow::DataType* t = schema->fields[c.path[0]].type.get();
      for (size_t k = 1; k < c.path.size(); ++k) {
        n += "." + t->children[c.path[k]].name;
        t = t->children[c.path[k]].type.get();
      }
      if (seen.insert(std::move(n)).second) kept.push_back(std::move(c));
    }
    columns = std::move(kept);
  }
  plan.geom = info.present ? info.geometry : std::nullopt;
  const std::optional<size_t> geom = plan.geom;

  std::vector<size_t>& groups = plan.groups;
  groups.resize(file.num_row_groups());
  for (size_t i = 0; i < groups.size(); ++i) groups[i] = i;
  // With a filter: the rows to keep, as absolute positions per kept group.
  std::vector<std::vector<uint8_t>>& keep = plan.keep;
  if (filter) {
    const Rect& f = *filter;
    groups = prune_row_groups(file, info, f);
    std::vector<size_t> projection;
    if (info.covering_column) projection = {*info.covering_column};
    else if (geom) projection = {*geom};
    if (!projection.empty()) {
      KX_ASSIGN_OR_RETURN(arrow::ArrowTable t, file.read(groups, projection));
      std::vector<uint8_t> flags;
      for (const arrow::RecordBatch& b : t.batches) {
        const arrow::ArrayData& col = *b.columns[0];
        const size_t start = flags.size();
        flags.resize(start + static_cast<size_t>(b.length), 0);
        if (info.covering_column) {
          std::array<arrow::Array, 4> kids;
          for (int k = 0; k < 4; ++k)
            for (size_t c = 0; c < col.type->children.size(); ++c)
              if (col.type->children[c].name == info.covering_children[k]) {
                kids[k] = arrow::struct_field(col, c);
                break;
              }
          for (int64_t r = 0; r < b.length; ++r) {
            if (col.is_null(r)) continue;
            const double x0 = float_value(*kids[0], r), y0 = float_value(*kids[1], r);
            const double x1 = float_value(*kids[2], r), y1 = float_value(*kids[3], r);
            flags[start + r] = x0 <= f[2] && x1 >= f[0] && y0 <= f[3] && y1 >= f[1];
          }
        } else {
          KX_RETURN_IF_ERROR(par::try_chunks_mut(std::span(flags).subspan(start), 4096,
                                                 [&](size_t c, std::span<uint8_t> chunk) -> Result<void> {
            for (size_t k = 0; k < chunk.size(); ++k) {
              KX_ASSIGN_OR_RETURN(const auto g, geometry(col, static_cast<int64_t>(c * 4096 + k), info.encoding,
                                                         info.interleaved_dims));
              if (!g) continue;
              const auto bb = g->bbox();
              if (!bb) continue;
              chunk[k] = bb->min_x <= f[2] && bb->max_x >= f[0] && bb->min_y <= f[3] && bb->max_y >= f[1];
            }
            return {};
          }));
        }
      }
      // Split the flags per kept group.
      size_t at = 0;
      for (size_t g : groups) {
        const size_t n = static_cast<size_t>(file.row_group_rows(g));
        keep.emplace_back(flags.begin() + at, flags.begin() + at + n);
        at += n;
      }
      // Groups without a selected row need not be read again.
      std::vector<size_t> g2;
      std::vector<std::vector<uint8_t>> k2;
      for (size_t i = 0; i < groups.size(); ++i)
        if (std::find(keep[i].begin(), keep[i].end(), 1) != keep[i].end()) {
          g2.push_back(groups[i]);
          k2.push_back(std::move(keep[i]));
        }
      groups = std::move(g2);
      keep = std::move(k2);
    }
  }
  // Absolute row offset of every group.
  plan.group_start.assign(file.num_row_groups() + 1, 0);
  for (size_t g = 0; g < file.num_row_groups(); ++g)
    plan.group_start[g + 1] = plan.group_start[g] + static_cast<uint64_t>(file.row_group_rows(g));
  return plan;
}

// The layer's CRS and declared geometry type from the "geo" entry.
void apply_geo(kxvector::Layer& layer, const GeoInfo& info) {
  if (info.present) {
    if (const Json* crs = member(info.meta, "crs")) {
      if (crs->is_object()) {
        // A PROJJSON object: its EPSG code when it names one, else its WKT1.
        if (const auto code = projjson_epsg(*crs)) {
          auto ref = crs::SpatialRef::from_epsg(*code);
          layer.set_crs_epsg(*code);
          if (ref.ok()) layer.set_crs_wkt(ref->wkt);
        } else if (const auto wkt = drivers::projjson::to_wkt1(*crs)) {
          const crs::SpatialRef ref = crs::SpatialRef::from_wkt(*wkt);
          layer.set_crs_wkt(*wkt);
          layer.set_crs_epsg(ref.epsg);
        } else if (Result<crs::SpatialRef> ref = crs::SpatialRef::parse(crs->dump()); ref.ok() && !ref->is_empty()) {
          // Outside the WKT1 subset (a method, unit or datum WKT1 has no
          // name for) the object is read through its WKT2 form rather than
          // the layer losing its CRS.
          ref->apply_to_layer(layer);
        }
      } else {
        apply_crs(layer, *crs);
      }
    } else {
      layer.set_crs_epsg(4326);
    }
    if (const Json* types = member(info.meta, "geometry_types"); types && types->is_array()) {
      static constexpr const char* kNames[] = {"Point", "LineString", "Polygon", "MultiPoint", "MultiLineString",
                                               "MultiPolygon", "GeometryCollection"};
      std::vector<std::string> names;
      bool known = true;
      for (const Json& t : *types) {
        if (!t.is_string()) continue;
        std::string n = t.get<std::string>();
        while (n.size() >= 2 && n.compare(n.size() - 2, 2, " Z") == 0) n.resize(n.size() - 2);
        while (n.size() >= 2 && n.compare(n.size() - 2, 2, " M") == 0) n.resize(n.size() - 2);
        known &= std::find(std::begin(kNames), std::end(kNames), n) != std::end(kNames);
        names.push_back(std::move(n));
      }
      if (known && !names.empty()) layer.geometry_type = declared_type(names);
    }
  }
}

// Whether every non-null value of a WKB column is what the row path's
// rewrite would write for it (2-D little-endian ISO WKB, closed rings), so
// that the column's bytes can be taken as they are.
bool wkb_as_written(const arrow::ArrayData& a) {
  // In runs on the pool; a run stops once any run has found a value that
  // would change.
  constexpr int64_t kRun = 8192;
  std::atomic<bool> keeps{true};
  kxbase::global_pool().parallel_for(static_cast<size_t>((a.length + kRun - 1) / kRun), [&](size_t k) {
    const int64_t end = std::min(a.length, static_cast<int64_t>(k + 1) * kRun);
    if (a.id() == TypeId::Binary && a.null_count == 0) {
      // Straight from the offsets, the common case of columns without nulls.
      const uint8_t* offs = a.buffers[1].data() + 4 * a.offset;
      const uint8_t* data = a.buffers[2].data();
      for (int64_t r = static_cast<int64_t>(k) * kRun; r < end; ++r) {
        int32_t b, e;
        std::memcpy(&b, offs + 4 * r, 4);
        std::memcpy(&e, offs + 4 * (r + 1), 4);
        // The usual column's points without a call per row.
        if (e >= b && kxvector::geometry::is_plain_point_wkb(data + b, static_cast<size_t>(e - b))) continue;
        if (e < b || !kxvector::geometry::wkb_rewrite_keeps(std::span(data + b, static_cast<size_t>(e - b)))) {
          keeps.store(false, std::memory_order_relaxed);
          return;
        }
      }
      return;
    }
    for (int64_t r = static_cast<int64_t>(k) * kRun; r < end && keeps.load(std::memory_order_relaxed); ++r) {
      if (a.is_null(r)) continue;
      const std::string_view b = a.bytes(r);
      if (!kxvector::geometry::wkb_rewrite_keeps(std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size())))
        keeps.store(false, std::memory_order_relaxed);
    }
  });
  return keeps.load();
}

// The buffers' pages mapped writable on the pool, a few MiB to a call (a
// column of a million rows' slots, 8 MB, is two), the total held to eight
// times the file's size (what the reads reserve at most per buffer): the
// rows that sized them are the footer's word, and a false count must not
// make resident memory that the decode, failing early, would never have
// touched. Small buffers fault in as they are written.
void prefault_within(const std::vector<std::pair<uint8_t*, size_t>>& room, uint64_t source_size) {
  uint64_t left = source_size * 8;
  std::vector<std::pair<uint8_t*, size_t>> capped;
  for (const auto& [data, size] : room) {
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(size, left));
    left -= bytes;
    capped.emplace_back(data, bytes);
  }
  vector::prefault_room(capped, size_t{256} << 10);
}

// The bytes of a top-level column's chunks in the groups after
// decompression: room enough for its values when stored plain (each value
// has its length beside it), a first guess otherwise.
size_t column_bytes_hint(const parquet::FileReader& file, const std::string& column, const std::vector<size_t>& groups) {
  size_t total = 0;
  for (size_t g : groups)
    for (const auto& c : file.metadata().row_groups[g].columns)
      if (c.path.size() == 1 && c.path[0] == column && c.total_uncompressed_size > 0)
        total += static_cast<size_t>(c.total_uncompressed_size);
  return total;
}

}  // namespace

Result<kxvector::Layer> parse_source(std::shared_ptr<ByteSource> source, const std::string& name,
                                     const std::optional<Rect>& filter) {
  KX_ASSIGN_OR_RETURN(ReadPlan plan, plan_read(std::move(source), name, filter));
  parquet::FileReader& file = plan.file;
  const GeoInfo& info = plan.info;
  const std::vector<Column>& columns = plan.columns;
  const std::optional<size_t> geom = plan.geom;
  const std::vector<size_t>& groups = plan.groups;
  const std::vector<std::vector<uint8_t>>& keep = plan.keep;
  const std::vector<uint64_t>& group_start = plan.group_start;
  kxvector::Layer layer = std::move(plan.layer);
  // The main pass, one row group at a time so that only one group's arrays
  // are held at once.
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    KX_ASSIGN_OR_RETURN(arrow::ArrowTable t, file.read({groups[gi]}, {}));
    uint64_t row_in_group = 0;
    for (const arrow::RecordBatch& b : t.batches) {
      std::vector<arrow::Array> arrays;
      arrays.reserve(columns.size());
      for (const Column& c : columns) arrays.push_back(nested(b, c.path));
      const arrow::ArrayData* garr = geom ? b.columns[*geom].get() : nullptr;
      std::vector<kxvector::Feature> feats(static_cast<size_t>(b.length));
      std::vector<uint8_t> present(static_cast<size_t>(b.length), 1);
      if (!keep.empty())
        for (int64_t r = 0; r < b.length; ++r) present[r] = keep[gi][row_in_group + r];
      const uint64_t base = group_start[groups[gi]] + row_in_group;
      KX_RETURN_IF_ERROR(par::try_chunks_mut(std::span(feats), 2048,
                                             [&](size_t c, std::span<kxvector::Feature> chunk) -> Result<void> {
        for (size_t k = 0; k < chunk.size(); ++k) {
          const int64_t r = static_cast<int64_t>(c * 2048 + k);
          if (!present[r]) continue;
          kxvector::Feature& ft = chunk[k];
          if (garr) {
            KX_ASSIGN_OR_RETURN(ft.geometry, geometry(*garr, r, info.encoding, info.interleaved_dims));
          }
          ft.attributes.reserve(columns.size());
          for (size_t ci = 0; ci < columns.size(); ++ci)
            ft.attributes.push_back(value(*arrays[ci], r, columns[ci].field_type));
          ft.fid = base + static_cast<uint64_t>(r);
        }
        return {};
      }));
      for (int64_t r = 0; r < b.length; ++r)
        if (present[r]) layer.push(std::move(feats[r]));
      row_in_group += static_cast<uint64_t>(b.length);
    }
  }

  apply_geo(layer, info);
  return layer;
}

Result<std::optional<vector::LayerColumns>> parse_source_columns(std::shared_ptr<ByteSource> source,
                                                                 const std::string& name,
                                                                 const std::optional<Rect>& filter) {
  using Out = std::optional<vector::LayerColumns>;
  const uint64_t source_size = source->size();
  KX_ASSIGN_OR_RETURN(ReadPlan plan, plan_read(std::move(source), name, filter));
  const GeoInfo& info = plan.info;
  const size_t width = plan.columns.size();
  using vector::LayerColumns;
  std::vector<LayerColumns> parts;
  bool bulk_part = false;  // parts.back() takes the next batch's bytes as they are
  // Without a filter every row is kept, so plain columns (numbers, texts,
  // dates) are filled whole, batch after batch, straight from their arrays
  // into the layer's columns; the row decoder handles the others (`slow`)
  // and the geometries. Decided from the file's schema.
  std::vector<size_t> slow, direct;
  std::vector<vector::ValueColumn> direct_values(width);
  std::vector<std::pair<uint8_t*, size_t>> fill_room;
  uint64_t total_rows = 0;
  for (size_t g : plan.groups) total_rows += plan.group_start[g + 1] - plan.group_start[g];
  // Room for the rows up front, but no more than the file's bytes could
  // plausibly hold: the counts are the footer's word, and a hostile one
  // must not reserve terabytes. Past this hint the buffers simply grow.
  const size_t reserve_rows = static_cast<size_t>(std::min<uint64_t>(total_rows, source_size * 8));
  // Bounded by the file's size: the sizes are the footer's word.
  const size_t wkb_hint = info.present && plan.geom
                              ? std::min<uint64_t>(column_bytes_hint(plan.file, info.primary, plan.groups),
                                                   source_size * 8)
                              : 0;
  // Flat columns of a kind append_values takes are decoded page by page
  // straight into their value columns, so no whole chunk is held decoded
  // beside them; the geometry and the other columns are read as arrays.
  const arrow::SchemaPtr file_schema = plan.file.arrow_schema();
  for (size_t ci = 0; ci < width; ++ci) {
    const Column& c = plan.columns[ci];
    arrow::ArrayData probe;
    probe.type = file_schema->fields[c.path[0]].type;
    const bool whole = !filter && plan.keep.empty() && c.path.size() == 1 && plan.file.flat_column(c.path[0]) &&
                       appends_directly(probe, c.field_type);
    (whole ? direct : slow).push_back(ci);
    if (!whole) continue;
    // Slots untouched stay unmapped: reserving both costs no memory.
    direct_values[ci].kinds.reserve(reserve_rows);
    direct_values[ci].numbers.reserve(reserve_rows);
    direct_values[ci].ends.reserve(reserve_rows);
    if (probe.type->id == TypeId::Date32) direct_values[ci].days.reserve(reserve_rows);
    // Texts take about their chunks' uncompressed size, dates ten bytes
    // each: room for them up front spares the copies of a doubling buffer.
    const std::string& column_name = file_schema->fields[c.path[0]].name;
    const uint64_t text_bytes = probe.type->id == TypeId::Date32
                                    ? uint64_t{10} * reserve_rows
                                    : column_bytes_hint(plan.file, column_name, plan.groups);
    direct_values[ci].bytes.reserve(static_cast<size_t>(std::min<uint64_t>(text_bytes, source_size * 8)));
    // The slots this column's appends will write, faulted in below. Plain
    // texts carry a 4-byte length each in the hint, which the bytes do not.
    vector::ValueColumn& v = direct_values[ci];
    fill_room.push_back(vector::room_of(v.kinds));
    if (probe.type->id == TypeId::Float64 || c.field_type == kxvector::FieldType::Integer) {
      fill_room.push_back(vector::room_of(v.numbers));
      continue;
    }
    fill_room.push_back(vector::room_of(v.ends));
    if (probe.type->id == TypeId::Date32 && c.field_type == kxvector::FieldType::Date)
      fill_room.push_back(vector::room_of(v.days));
    const uint64_t lengths = probe.type->id == TypeId::Date32 ? 0 : uint64_t{4} * reserve_rows;
    fill_room.emplace_back(reinterpret_cast<uint8_t*>(v.bytes.data()),
                           static_cast<size_t>(std::min<uint64_t>(v.bytes.capacity(),
                                                                  text_bytes > lengths ? text_bytes - lengths : 0)));
  }
  // Their pages faulted in at once, on the pool: the kernel clears every
  // fresh page, which the appends would otherwise meet a fault at a time on
  // the one thread that fills each column. Bounded by the file's size, as
  // the row count that sized them is the footer's word.
  prefault_within(fill_room, source_size);
  // With every attribute filled whole, a flat geometry column is streamed
  // page by page too, its rows taken as the batches' would be.
  const bool stream_geometry =
      slow.empty() && !filter && plan.keep.empty() && plan.geom && plan.file.flat_column(*plan.geom);
  // The top-level columns read as arrays, and where each lands in a batch.
  std::vector<size_t> needed;
  for (size_t ci : slow) needed.push_back(plan.columns[ci].path[0]);
  if (plan.geom && !stream_geometry) needed.push_back(*plan.geom);
  std::sort(needed.begin(), needed.end());
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
  const auto batch_index = [&](size_t top) {
    return static_cast<size_t>(std::lower_bound(needed.begin(), needed.end(), top) - needed.begin());
  };
  std::vector<std::vector<size_t>> slow_paths;
  for (size_t ci : slow) {
    slow_paths.push_back(plan.columns[ci].path);
    slow_paths.back()[0] = batch_index(slow_paths.back()[0]);
  }
  const std::optional<size_t> geom_at = plan.geom ? std::optional<size_t>(batch_index(*plan.geom)) : std::nullopt;
  // The rows of one batch (or page) of the geometry and slow columns into
  // `parts`: taken whole when every attribute went straight to its column
  // and the WKB is what the rewrite would write, else row by row. False when
  // a geometry cannot be held as WKB exactly (the caller then reads features).
  // `written`: wkb_as_written of the batch, when it was found already.
  const auto take = [&](const arrow::ArrayData* garr, const std::vector<arrow::Array>& arrays,
                        const std::vector<uint8_t>* keep, uint64_t row_in_group, uint64_t base,
                        size_t n, std::optional<bool> written = std::nullopt) -> Result<bool> {
    const bool wkb = garr && info.encoding == "wkb" && binary_kind(garr->id());
    // Whether the batch can take its WKB as it is.
    const bool may_take = slow.empty() && !filter && !keep && garr && wkb;
    const bool as_written = may_take && (written ? *written : wkb_as_written(*garr));
    // Every attribute filled whole and the geometries what the rewrite
    // would write: the batch's rows are its ids and WKB bytes as they
    // are, appended to the last part while it was filled this way too.
    if (slow.empty() && !filter && !keep && (!garr || as_written)) {
      if (!bulk_part) {
        parts.emplace_back();
        bulk_part = true;
        LayerColumns& p = parts.back();
        vector::reserve_large(p.fids, reserve_rows);
        vector::reserve_large(p.has_geometry, reserve_rows);
        vector::reserve_large(p.wkb_ends, reserve_rows);
        if (garr) vector::reserve_large(p.wkb, wkb_hint);
        // Faulted in at once as the attribute columns are (the first part
        // only: later ones follow rows the rewrite took, and seldom fill
        // their room); the hint counts a 4-byte length per plain value that
        // the WKB buffer does not hold.
        const uint64_t lengths = uint64_t{4} * reserve_rows;
        if (parts.size() == 1)
          prefault_within({vector::room_of(p.fids), vector::room_of(p.has_geometry), vector::room_of(p.wkb_ends),
                         {p.wkb.data(), static_cast<size_t>(std::min<uint64_t>(
                                            p.wkb.capacity(), wkb_hint > lengths ? wkb_hint - lengths : 0))}},
                        source_size);
      }
      LayerColumns& part = parts.back();
      const size_t at = part.fids.size();
      vector::append_each(part.fids, n, [&](size_t i) { return base + i; });
      if (garr && garr->null_count == 0 && garr->id() == TypeId::Binary) {
        // No nulls: the values lie back to back in the data buffer, and
        // their ends are the offsets less the first.
        int32_t o0, on;
        const uint8_t* offs = garr->buffers[1].data() + 4 * garr->offset;
        std::memcpy(&o0, offs, 4);
        std::memcpy(&on, offs + 4 * n, 4);
        const uint8_t* data = garr->buffers[2].data();
        const uint64_t before = part.wkb.size();
        part.wkb.insert(part.wkb.end(), data + o0, data + on);
        vector::append_each(part.wkb_ends, n, [&](size_t i) {
          int32_t e;
          std::memcpy(&e, offs + 4 * (i + 1), 4);
          return before + static_cast<uint64_t>(e - o0);
        });
        part.has_geometry.resize(at + n, 1);
      } else {
        part.has_geometry.resize(at + n, 0);
        part.wkb_ends.resize(at + n);
        uint64_t* ends = part.wkb_ends.data() + at;
        for (size_t i = 0; i < n; ++i) {
          if (garr && !garr->is_null(static_cast<int64_t>(i))) {
            const std::string_view bytes = garr->bytes(static_cast<int64_t>(i));
            part.wkb.insert(part.wkb.end(), bytes.begin(), bytes.end());
            part.has_geometry[at + i] = 1;
          }
          ends[i] = part.wkb.size();
        }
      }
      return true;
    }
    bulk_part = false;
    KX_ASSIGN_OR_RETURN(
        const bool exact, vector::decode_runs(n, slow.size(),
                                              [&](size_t i, vector::ScratchRow& row) -> Result<void> {
          const int64_t r = static_cast<int64_t>(i);
          if (keep && !(*keep)[row_in_group + i]) {
            row.keep = false;
            return {};
          }
          row.geometry.reset();
          kxvector::BBox box;
          // WKB that needs no decoding is copied as the decode and
          // encode would give it.
          if (garr && wkb && !garr->is_null(r)) {
            const std::string_view bytes = garr->bytes(r);
            vector::put_wkb(row, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                            filter ? &box : nullptr);
          }
          if (garr && !row.wrote_wkb) {
            KX_ASSIGN_OR_RETURN(row.geometry, geometry(*garr, r, info.encoding, info.interleaved_dims));
          }
          // The feature read's caller drops rows whose geometry misses
          // the filter; so does this one.
          if (filter && !(row.wrote_wkb ? vector::meets_wkb(box, std::span(reinterpret_cast<const uint8_t*>(
                                                                                garr->bytes(r).data()),
                                                                            garr->bytes(r).size()),
                                                            *filter)
                                        : vector::meets(row.geometry, *filter))) {
            row.keep = false;
            return {};
          }
          row.values.resize(slow.size());
          for (size_t k = 0; k < slow.size(); ++k)
            row.values[k] = value(*arrays[k], r, plan.columns[slow[k]].field_type);
          row.fid = base + i;
          return {};
        }, parts));
    return exact;
  };
  // Row groups are decoded a few at a time, so that every (group, column)
  // chunk of a wave is a task of the pool: one group's columns alone are
  // too few, and too uneven, to keep the cores busy. A wave stops at about
  // kWaveBytes of values, which bounds the memory held beside the layer.
  constexpr int64_t kWaveBytes = int64_t{64} << 20;
  const size_t wave_groups = std::max<size_t>(1, kxbase::global_pool().size());
  for (size_t first = 0; first < plan.groups.size();) {
    size_t last = first + 1;
    int64_t wave_bytes = std::clamp<int64_t>(plan.file.metadata().row_groups[plan.groups[first]].total_byte_size, 0,
                                             kWaveBytes);
    while (last < plan.groups.size() && last - first < wave_groups) {
      const int64_t more = plan.file.metadata().row_groups[plan.groups[last]].total_byte_size;
      if (more < 0 || more > kWaveBytes - wave_bytes) break;
      wave_bytes += more;
      ++last;
    }
    const std::vector<size_t> wave(plan.groups.begin() + static_cast<ptrdiff_t>(first),
                                   plan.groups.begin() + static_cast<ptrdiff_t>(last));
    // Each flat column streams the wave's groups in order beside the read
    // of the others; the first failure in column order is reported.
    arrow::ArrowTable t;
    std::vector<Result<void>> streamed(direct.size() + 2, Result<void>());
    bool exact = true;
    kxbase::global_pool().parallel_for(direct.size() + 2, [&](size_t k) {
      if (k == direct.size() + 1) {
        if (!stream_geometry) return;
        for (size_t g : wave) {
          uint64_t row = 0;
          // Each page's WKB is checked on the pool as the page decodes,
          // so that the in-order appends only copy.
          const parquet::FileReader::PageCheck check = [&](const arrow::Array& a) {
            return info.encoding == "wkb" && binary_kind(a->id()) && wkb_as_written(*a);
          };
          auto r = plan.file.read_pages(g, *plan.geom, check,
                                        [&](const arrow::Array& a, std::optional<bool> written) -> Result<void> {
            const size_t n = static_cast<size_t>(a->length);
            if (exact) {
              KX_ASSIGN_OR_RETURN(exact, take(a.get(), {}, nullptr, row, plan.group_start[g] + row, n, written));
            }
            row += n;
            return {};
          });
          if (!r.ok()) {
            streamed[k] = kxbase::Err(std::move(r).error());
            return;
          }
        }
        return;
      }
      if (k == direct.size()) {
        if (needed.empty()) return;
        auto r = plan.file.read(wave, needed);
        if (r.ok()) t = std::move(r).value();
        else streamed[k] = kxbase::Err(std::move(r).error());
        return;
      }
      const size_t ci = direct[k];
      vector::ValueColumn& col = direct_values[ci];
      const kxvector::FieldType type = plan.columns[ci].field_type;
      for (size_t g : wave) {
        auto r = plan.file.read_pages(g, plan.columns[ci].path[0], [&](const arrow::Array& a) -> Result<void> {
          if (!append_values(*a, 0, static_cast<size_t>(a->length), type, col))
            for (int64_t row = 0; row < a->length; ++row) col.append(value(*a, row, type));
          return {};
        });
        if (!r.ok()) {
          streamed[k] = kxbase::Err(std::move(r).error());
          return;
        }
      }
    });
    for (size_t k : {direct.size(), direct.size() + 1}) KX_RETURN_IF_ERROR(std::move(streamed[k]));
    for (size_t k = 0; k < direct.size(); ++k) KX_RETURN_IF_ERROR(std::move(streamed[k]));
    if (!exact) return Out();
    if (stream_geometry) {
      first = last;
      continue;
    }
    if (needed.empty()) {
      // Nothing read as arrays: the batches are the rows alone.
      for (size_t g : wave)
        for (int64_t at = 0, rows = plan.file.row_group_rows(g); at < rows; at += parquet::kBatchRows) {
          arrow::RecordBatch b;
          b.length = std::min(parquet::kBatchRows, rows - at);
          t.batches.push_back(std::move(b));
        }
    }
    size_t batch = 0;
    for (size_t gi = first; gi < last; ++gi) {
      const uint64_t group_rows = plan.group_start[plan.groups[gi] + 1] - plan.group_start[plan.groups[gi]];
      uint64_t row_in_group = 0;
      while (row_in_group < group_rows) {
        if (batch >= t.batches.size()) return kxbase::Err(Error::invalid_data("Parquet: row group ends early"));
        const arrow::RecordBatch& b = t.batches[batch++];
        std::vector<arrow::Array> arrays;
        arrays.reserve(slow.size());
        for (const std::vector<size_t>& path : slow_paths) arrays.push_back(nested(b, path));
        const arrow::ArrayData* garr = geom_at ? b.columns[*geom_at].get() : nullptr;
        const std::vector<uint8_t>* keep = plan.keep.empty() ? nullptr : &plan.keep[gi];
        const uint64_t base = plan.group_start[plan.groups[gi]] + row_in_group;
        KX_ASSIGN_OR_RETURN(const bool exact, take(garr, arrays, keep, row_in_group, base, static_cast<size_t>(b.length)));
        if (!exact) return Out();
        row_in_group += static_cast<uint64_t>(b.length);
      }
    }
    first = last;
  }
  // The runs of all groups joined once.
  vector::LayerColumns out;
  out.values.resize(slow.size());
  out.append_parts(parts);
  {
    std::vector<vector::ValueColumn> all = std::move(direct_values);
    for (size_t k = 0; k < slow.size(); ++k) all[slow[k]] = std::move(out.values[k]);
    out.values = std::move(all);
  }
  out.header = std::move(plan.layer);
  apply_geo(out.header, info);
  return Out(std::move(out));
}

namespace {

std::string layer_name(const std::string& path) {
  std::string name = std::filesystem::path(path).stem().string();
  if (!kxbase::is_valid_utf8(name)) name = "layer";
  return name;
}

}  // namespace

Result<kxvector::Layer> read_filtered(const std::string& path, const std::optional<Rect>& filter) {
  KX_ASSIGN_OR_RETURN(std::shared_ptr<ByteSource> src, file_source(path));
  return parse_source(std::move(src), layer_name(path), filter);
}

Result<std::optional<vector::LayerColumns>> read_columns(const std::string& path, const std::optional<Rect>& filter) {
  // Mapped: column chunks are decoded where they lie in the file.
  KX_ASSIGN_OR_RETURN(std::shared_ptr<ByteSource> src, mapped_source(path));
  return parse_source_columns(std::move(src), layer_name(path), filter);
}

}  // namespace gorvex::geoparquet
