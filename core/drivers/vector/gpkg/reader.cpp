#include "core/drivers/vector/gpkg/reader.h"

#include <algorithm>
#include <charconv>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include <malloc.h>

#include "base/dates.h"
#include "base/number_format.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "base/utf8.h"
#include "core/crs/identify.h"
#include "core/crs/spatial_ref.h"
#include "core/drivers/common/side_files.h"
#include "core/column_runs.h"
#include "core/columns_builder.h"
#include "core/drivers/vector/gpkg/blob.h"
#include "core/par.h"
#include "core/sqlite/sql_text.h"
#include "vector_lib/curve.h"
#include "vector_lib/wkb.h"

namespace gorvex::drivers::gpkg {
namespace {

using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::FieldValueKind;
using sqlite::Value;

std::string text_of(const sqlite::Table& t, const std::vector<Value>& row, std::string_view column) {
  if (const Value* v = t.get(row, column))
    if (const auto* s = v->if_text()) return *s;
  return {};
}

std::optional<std::string> optional_text_of(const sqlite::Table& t, const std::vector<Value>& row,
                                            std::string_view column) {
  if (const Value* v = t.get(row, column))
    if (const auto* s = v->if_text()) return *s;
  return std::nullopt;
}

std::optional<int64_t> parse_integer(std::string_view s) {
  s = sqlite::trim_space(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string bytes_text(const sqlite::Bytes& b) { return sqlite::utf8_text(b); }

std::optional<kxvector::BBox> extent_of(const sqlite::Table& t, const std::vector<Value>& row) {
  double v[4];
  const char* names[4] = {"min_x", "min_y", "max_x", "max_y"};
  for (size_t i = 0; i < 4; ++i) {
    const Value* x = t.get(row, names[i]);
    if (!x || !(x->if_integer() || x->if_real())) return std::nullopt;
    v[i] = x->if_real() ? *x->if_real() : static_cast<double>(*x->if_integer());
    if (!std::isfinite(v[i])) return std::nullopt;
  }
  return kxvector::BBox{v[0], v[1], v[2], v[3]};
}

}  // namespace

Error bad(std::string message) { return Error::invalid_data("GeoPackage: " + message); }

Result<sqlite::Db> open_db(const std::string& path) { return sqlite::Db::open_file(path); }

Result<Contents> contents(const sqlite::Db& db) {
  KX_ASSIGN_OR_RETURN(sqlite::Table table, db.table("gpkg_contents"));
  std::vector<Content> all;
  for (const auto& row : table.rows)
    all.push_back({text_of(table, row, "table_name"), text_of(table, row, "data_type"), text_of(table, row, "description"),
                   extent_of(table, row), optional_text_of(table, row, "identifier")});
  Contents out;
  const auto add = [&](const Content& c) {
    if (std::find(out.vector.begin(), out.vector.end(), c) == out.vector.end()) out.vector.push_back(c);
  };
  if (auto columns = db.table("gpkg_geometry_columns"); columns.ok()) {
    for (const auto& row : columns->rows) {
      const std::string name = text_of(*columns, row, "table_name");
      for (const Content& c : all)
        if (c.data_type == "features" && kxbase::ascii_iequals(c.table_name, name)) {
          add(c);
          break;
        }
    }
  }
  for (const Content& c : all)
    if (c.data_type == "features" || c.data_type == "attributes") add(c);
  KX_ASSIGN_OR_RETURN(std::vector<sqlite::SchemaEntry> schema, db.schema());
  const auto is_view = [&](const Content& c) {
    return std::any_of(schema.begin(), schema.end(), [&](const sqlite::SchemaEntry& e) {
      return e.type == "view" && kxbase::ascii_iequals(e.name, c.table_name);
    });
  };
  for (const Content& c : all)
    if ((c.data_type == "features" || c.data_type == "attributes") && is_view(c) &&
        std::find(out.views.begin(), out.views.end(), c) == out.views.end())
      out.views.push_back(c);
  std::erase_if(out.vector, [&](const Content& c) {
    for (const auto& e : schema)
      if (e.type == "table" && e.rootpage != 0 && kxbase::ascii_iequals(e.name, c.table_name)) return false;
    return true;
  });
  for (const Content& c : all)
    if (c.data_type == "tiles" || c.data_type == "2d-gridded-coverage") out.raster.push_back(c);
  return out;
}

std::pair<FieldType, uint64_t> field_type(std::string_view declared) {
  const std::string up = kxbase::ascii_upper(sqlite::trim_space(declared));
  const size_t open = up.find('(');
  const std::string base(sqlite::trim_space(std::string_view(up).substr(0, open)));
  uint64_t width = 0;
  if (open != std::string::npos) {
    std::string_view w = std::string_view(up).substr(open + 1);
    w = w.substr(0, w.find('('));
    while (!w.empty() && w.back() == ')') w.remove_suffix(1);
    w = sqlite::trim_space(w);
    if (!w.empty() && w[0] == '+') w.remove_prefix(1);
    uint64_t v = 0;
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    if (!w.empty() && r.ec == std::errc() && r.ptr == w.data() + w.size()) width = v;
  }
  static const std::pair<std::string_view, FieldType> kNames[] = {
      {"INT", FieldType::Integer},     {"INTEGER", FieldType::Integer},   {"TINYINT", FieldType::Integer},
      {"SMALLINT", FieldType::Integer}, {"MEDIUMINT", FieldType::Integer}, {"BIGINT", FieldType::Integer},
      {"INT2", FieldType::Integer},    {"INT8", FieldType::Integer},      {"REAL", FieldType::Float},
      {"FLOAT", FieldType::Float},     {"DOUBLE", FieldType::Float},      {"NUMERIC", FieldType::Float},
      {"DECIMAL", FieldType::Float},   {"BOOLEAN", FieldType::Boolean},   {"BLOB", FieldType::Blob},
      {"DATE", FieldType::Date},       {"DATETIME", FieldType::DateTime}, {"TIMESTAMP", FieldType::DateTime},
  };
  for (const auto& [name, type] : kNames)
    if (base == name) return {type, width};
  return {FieldType::Text, width};
}

std::optional<kxvector::GeometryType> geometry_type(std::string_view name) {
  using G = kxvector::GeometryType;
  const std::string up = kxbase::ascii_upper(sqlite::trim_space(name));
  static const std::pair<std::string_view, G> kNames[] = {
      {"POINT", G::Point},           {"LINESTRING", G::LineString},           {"POLYGON", G::Polygon},
      {"MULTIPOINT", G::MultiPoint}, {"MULTILINESTRING", G::MultiLineString}, {"MULTIPOLYGON", G::MultiPolygon},
      {"GEOMETRYCOLLECTION", G::GeometryCollection},
  };
  for (const auto& [n, t] : kNames)
    if (up == n) return t;
  // Curve columns hold curves, which are read linearised.
  return kxvector::geometry::linearized_kind(up);
}

void set_crs(const sqlite::Db& db, kxvector::Layer& layer, int64_t srs_id) {
  auto table = db.table("gpkg_spatial_ref_sys");
  if (!table.ok()) return;
  for (const auto& row : table->rows) {
    const Value* id = table->get(row, "srs_id");
    if (!id || id->as_i64() != srs_id || (!id->if_integer() && !id->if_real())) continue;
    const std::string org = text_of(*table, row, "organization");
    const std::string definition(sqlite::trim_space(text_of(*table, row, "definition")));
    if (kxbase::ascii_iequals(org, "GDAL") && srs_id == 99999) return;
    if (kxbase::ascii_iequals(org, "EPSG")) {
      if (const Value* code = table->get(row, "organization_coordsys_id")) {
        const auto c = code->as_i64();
        if (c && *c > 0 && *c <= UINT32_MAX && crs::SpatialRef::from_epsg(static_cast<uint32_t>(*c)).ok()) {
          layer.set_crs_epsg(static_cast<uint32_t>(*c));
          return;
        }
      }
    }
    // Files with the CRS WKT extension (gpkg_crs_wkt) leave `definition`
    // "undefined" for a CRS that WKT1 cannot hold (3D geographic, compound
    // CRSs) and keep its WKT2 text in definition_12_063.
    auto undefined = [](std::string_view d) { return d.empty() || kxbase::ascii_iequals(d, "undefined"); };
    std::string text = definition;
    if (undefined(text)) text = std::string(sqlite::trim_space(text_of(*table, row, "definition_12_063")));
    if (undefined(text)) return;
    layer.set_crs_wkt(text);
    layer.set_crs_epsg(crs::identify_epsg(text));
    return;
  }
}

std::optional<GeometryColumn> geometry_column(const sqlite::Db& db, std::string_view table) {
  auto columns = db.table("gpkg_geometry_columns");
  if (!columns.ok()) return std::nullopt;
  for (const auto& row : columns->rows) {
    const Value* name = columns->get(row, "table_name");
    if (!name || !name->if_text() || !kxbase::ascii_iequals(*name->if_text(), table)) continue;
    GeometryColumn out;
    out.column = text_of(*columns, row, "column_name");
    if (const Value* t = columns->get(row, "geometry_type_name"); t && t->if_text()) out.type = geometry_type(*t->if_text());
    if (const Value* s = columns->get(row, "srs_id")) out.srs_id = s->as_i64();
    return out;
  }
  return std::nullopt;
}

namespace {

// convert_value, moving text and blob bodies out of the value.
FieldValue convert(Value&& v, FieldType type) {
  if (v.is_null()) return FieldValue::null();
  if (const auto* i = v.if_integer()) {
    switch (type) {
      case FieldType::Integer: return FieldValue::integer(*i);
      case FieldType::Float: return FieldValue::real(static_cast<double>(*i));
      case FieldType::Boolean: return FieldValue::boolean(*i != 0);
      default: return FieldValue::text(std::to_string(*i));
    }
  }
  if (const auto* r = v.if_real()) {
    switch (type) {
      case FieldType::Integer: return FieldValue::integer(sqlite::saturating_i64(*r));
      case FieldType::Float: return FieldValue::real(*r);
      case FieldType::Boolean: return FieldValue::boolean(sqlite::saturating_i64(*r) != 0);
      default: return FieldValue::text(kxbase::format_shortest(*r));
    }
  }
  if (auto* s = std::get_if<std::string>(&v)) {
    switch (type) {
      case FieldType::Integer: {
        const auto n = parse_integer(*s);
        return n ? FieldValue::integer(*n) : FieldValue::null();
      }
      case FieldType::Float: {
        const auto f = drivers::common::parse_f64(*s);
        return f ? FieldValue::real(*f) : FieldValue::null();
      }
      case FieldType::Boolean: return FieldValue::null();
      case FieldType::Blob: return FieldValue::blob(kxvector::Blob(s->begin(), s->end()));
      case FieldType::Date: return FieldValue::date(std::move(*s));
      case FieldType::DateTime: return FieldValue::date_time(std::move(*s));
      default: return FieldValue::text(std::move(*s));
    }
  }
  auto& b = std::get<sqlite::Bytes>(v);
  switch (type) {
    case FieldType::Float:
    case FieldType::Boolean: return FieldValue::null();
    case FieldType::Blob: return FieldValue::blob(std::move(b));
    default: return FieldValue::text(bytes_text(b));
  }
}

}  // namespace

FieldValue convert_value(const Value& v, FieldType type) { return convert(Value(v), type); }

namespace {

// What a read of one table needs to know: the layer without features, where
// the geometry, the rowid alias and the attributes sit in a record.
struct Plan {
  kxvector::Layer header;
  std::optional<GeometryColumn> geom;
  std::optional<size_t> rowid_col;
  std::optional<size_t> geom_pos;
  std::vector<std::pair<size_t, FieldType>> attributes;
  std::vector<int64_t> attribute_of;  // record column -> attribute, or -1
  // Per attribute, what a record too short to hold its column reads as: the
  // column's default (a column added by ALTER TABLE ... ADD COLUMN), else Null.
  std::vector<FieldValue> defaults;
  bool has_defaults = false;
  sqlite::Db::TextEncoding encoding = sqlite::Db::TextEncoding::Utf8;  // of the database's text
};

Result<Plan> plan_of(const sqlite::Db& db, const Content& content) {
  const std::string& name = content.table_name;
  const auto sql = db.table_sql(name);
  if (!sql) return kxbase::Err(bad("no table '" + name + "'"));
  const std::vector<sqlite::ColumnType> columns = sqlite::column_types(*sql);
  Plan p;
  p.encoding = db.text_encoding();
  p.header = kxvector::Layer(name);
  p.geom = geometry_column(db, name);
  if (p.geom) {
    p.header.geometry_type = p.geom->type;
    if (p.geom->srs_id) set_crs(db, p.header, *p.geom->srs_id);
  }
  std::vector<std::string> names;
  for (const auto& c : columns) names.push_back(c.name);
  p.rowid_col = sqlite::integer_primary_key(*sql, names);
  if (p.geom)
    for (size_t i = 0; i < columns.size(); ++i)
      if (kxbase::ascii_iequals(columns[i].name, p.geom->column)) {
        p.geom_pos = i;
        break;
      }
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i == p.geom_pos || i == p.rowid_col) continue;
    const auto [type, width] = field_type(columns[i].type);
    p.header.add_field(kxvector::FieldDef(columns[i].name, type, width, 0, true));
    p.attributes.emplace_back(i, type);
  }
  p.attribute_of.assign(columns.size(), -1);
  for (size_t k = 0; k < p.attributes.size(); ++k) p.attribute_of[p.attributes[k].first] = static_cast<int64_t>(k);
  const std::vector<std::optional<Value>> defaults = sqlite::column_defaults(*sql);
  p.defaults.assign(p.attributes.size(), FieldValue::null());
  for (size_t k = 0; k < p.attributes.size(); ++k) {
    const size_t c = p.attributes[k].first;
    if (c < defaults.size() && defaults[c]) p.defaults[k] = convert_value(*defaults[c], p.attributes[k].second);
    p.has_defaults = p.has_defaults || !p.defaults[k].is_null();
  }
  return p;
}

// A number cell (serial types 1 to 9) whose body lies wholly in the payload,
// read in place: an integer into `x`, a float into `r` with `real` set. False
// for any other cell, which the general decode takes (it also reads a body
// cut off by the payload's end, as zero bytes).
inline bool number_cell(std::span<const uint8_t> payload, uint64_t type, size_t at, int64_t& x, double& r,
                        bool& real) {
  static constexpr uint8_t kWidth[10] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
  if (type == 8 || type == 9) {
    x = static_cast<int64_t>(type - 8);
    return true;
  }
  if (type == 0 || type > 9) return false;
  const size_t width = kWidth[type];
  if (at > payload.size() || payload.size() - at < width) return false;
  const uint8_t* b = payload.data() + at;
  uint64_t v = 0;
  for (size_t k = 0; k < width; ++k) v = (v << 8) | b[k];
  if (type == 7) {
    r = std::bit_cast<double>(v);
    real = true;
    return true;
  }
  if (width < 8 && (b[0] & 0x80)) v |= ~uint64_t{0} << (8 * width);
  x = static_cast<int64_t>(v);
  return true;
}

// serial_size, inlined: it is asked for every cell of every row.
inline size_t body_size(uint64_t type) {
  static constexpr uint8_t kSmall[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
  return type < 12 ? kSmall[type] : static_cast<size_t>((type - 12) / 2);
}

// One pass over the record header of row number i (from 0 in the rows
// read): the fid into `fid`, each attribute's serial type and body offset to
// attribute(k, type, at); the geometry column's blob bytes are returned
// (none when the cell is no blob). Nothing is allocated for the record.
template <class Attribute, class Missing>
std::optional<std::span<const uint8_t>> walk_record(const Plan& p, size_t i, int64_t rowid,
                                                    std::span<const uint8_t> payload, uint64_t& fid,
                                                    const Attribute& attribute, const Missing& missing) {
  std::optional<std::span<const uint8_t>> blob;
  fid = static_cast<uint64_t>(i + 1);
  if (p.rowid_col) fid = static_cast<uint64_t>(rowid);  // a missing or null alias reads as the rowid
  const auto h = sqlite::varint(payload, 0);
  const uint64_t end = h ? static_cast<uint64_t>(h->value) : 0;
  size_t pos = h ? h->len : 0;
  size_t offset = static_cast<size_t>(std::min<uint64_t>(end, SIZE_MAX));
  const size_t columns = p.attribute_of.size();
  size_t c = 0;
  for (; pos < end; ++c) {
    uint64_t type;
    // Serial types below 128, one byte each, are nearly all of them.
    if (pos < payload.size() && payload[pos] < 0x80) {
      type = payload[pos++];
    } else {
      const auto t = sqlite::varint(payload, pos);
      if (!t) break;
      pos += t->len;
      type = static_cast<uint64_t>(t->value);
    }
    const size_t at = offset, size = body_size(type);
    offset = offset > SIZE_MAX - size ? SIZE_MAX : offset + size;
    if (c < columns) {
      if (const int64_t k = p.attribute_of[c]; k >= 0) {
        attribute(static_cast<size_t>(k), type, at);
        continue;
      }
    }
    if (c == p.rowid_col && type != 0) {
      const Value id = sqlite::Db::value(payload, type, at).first;
      if (!id.is_null()) {
        fid = static_cast<uint64_t>(i + 1);
        if (const auto v = id.as_i64()) fid = static_cast<uint64_t>(*v);
      }
    }
    if (c == p.geom_pos && type >= 12 && type % 2 == 0) {
      const bool inside = at <= payload.size() && payload.size() - at >= size;
      blob = inside ? payload.subspan(at, size) : std::span<const uint8_t>();
    }
  }
  // The columns past a short record's end read as their defaults.
  if (p.has_defaults)
    for (; c < columns; ++c)
      if (const int64_t k = p.attribute_of[c]; k >= 0 && !p.defaults[static_cast<size_t>(k)].is_null())
        missing(static_cast<size_t>(k));
  return blob;
}

// Row number i into fid, values and geometry; false when the box filter
// drops it. The attributes are converted as they are met, the geometry
// decoded in place. With `blob`, the geometry is not decoded: its bytes are
// left there (none when the row has no blob).
Result<bool> decode_row(const Plan& p, const std::optional<kxvector::BBox>& bbox, size_t i, int64_t rowid,
                        std::span<const uint8_t> payload, uint64_t& fid, std::vector<FieldValue>& values,
                        std::optional<kxvector::Geometry>& geometry,
                        std::optional<std::span<const uint8_t>>* blob = nullptr) {
  if (blob) blob->reset();
  values.assign(p.attributes.size(), FieldValue::null());
  geometry.reset();
  const auto bytes = walk_record(p, i, rowid, payload, fid, [&](size_t k, uint64_t type, size_t at) {
    int64_t x = 0;
    double r = 0;
    bool real = false;
    if (number_cell(payload, type, at, x, r, real))
      values[k] = convert(real ? Value(r) : Value(x), p.attributes[k].second);
    else
      values[k] = convert(sqlite::Db::value(payload, type, at, false, p.encoding).first, p.attributes[k].second);
  }, [&](size_t k) { values[k] = p.defaults[k]; });
  if (bytes && blob) {
    *blob = *bytes;
  } else if (bytes) {
    auto g = decode_geometry(*bytes);
    if (!g.ok()) return kxbase::Err(blob_error(p.header.name, static_cast<int64_t>(fid), g.error()));
    geometry = std::move(g).value();
  }
  if (bbox && p.geom_pos) {
    if (!geometry) return false;
    if (!::gorvex::vector::meets(geometry, {bbox->min_x, bbox->min_y, bbox->max_x, bbox->max_y})) return false;
  }
  return true;
}

// Row number i decoded and put to `keep` before its geometry: the test sees
// the fid and the attributes only, so the rows it drops (most, for a narrow
// condition) never have their geometry decoded. False when it drops the row.
// With `kept_blob`, a kept row's geometry is not decoded either: its blob
// is left there.
Result<bool> decode_kept(const Plan& p, size_t i, int64_t rowid, std::span<const uint8_t> payload,
                         const RowFilter& keep, kxvector::Feature& f,
                         std::optional<std::span<const uint8_t>>* kept_blob = nullptr) {
  std::optional<std::span<const uint8_t>> blob;
  KX_ASSIGN_OR_RETURN(const bool decoded,
                      decode_row(p, std::nullopt, i, rowid, payload, f.fid, f.attributes, f.geometry, &blob));
  if (!decoded || !keep(f)) return false;
  if (kept_blob) {
    *kept_blob = blob;
  } else if (blob) {
    auto g = decode_geometry(*blob);
    if (!g.ok()) return kxbase::Err(blob_error(p.header.name, static_cast<int64_t>(f.fid), g.error()));
    f.geometry = std::move(g).value();
  }
  return true;
}

// Where a column read writes attribute k's cells: raw views of the
// column's fixed-width slots (a slot per row, sized before the rows are
// visited), so that the row loop reaches them without going through the
// column vectors, whose fields every byte store would make it load again.
struct CellSlots {
  uint8_t* kinds = nullptr;
  int64_t* numbers = nullptr;  // numeric fields
  uint64_t* ends = nullptr;    // the others
  int32_t* days = nullptr;     // Date fields
  FieldType field = FieldType::Text;
  bool numeric = false;
};

// Cell i of the slots `c` set to the value `v`, converted already.
bool put_value(const CellSlots& c, const FieldValue& v, size_t i, std::string& bytes, std::string_view& appended) {
  const size_t before = bytes.size();
  c.kinds[i] = static_cast<uint8_t>(v.kind());
  if (c.numeric) {
    if (const int64_t* n = v.if_integer()) c.numbers[i] = *n;
    else if (const double* d = v.if_float()) c.numbers[i] = std::bit_cast<int64_t>(*d);
    else if (const bool* b = v.if_boolean()) c.numbers[i] = *b ? 1 : 0;
    else return v.is_null();
    return true;
  }
  if (const std::string* t = v.if_text()) bytes += *t;
  else if (const auto* d = v.if_date()) bytes += d->text;
  else if (const auto* d = v.if_date_time()) bytes += d->text;
  else if (const auto* b = v.if_blob()) bytes.append(reinterpret_cast<const char*>(b->data()), b->size());
  else if (!v.is_null()) return false;
  c.ends[i] = bytes.size();
  appended = std::string_view(bytes).substr(before);
  return true;
}

// put_cell of a cell stored in another class than its column declares, or
// of text that is not UTF-8 as it stands: through `convert`.
bool put_cell_general(const Plan& p, const CellSlots& c, std::span<const uint8_t> payload, uint64_t type, size_t at,
                      size_t i, std::string& bytes, std::string_view& appended) {
  return put_value(c, convert(sqlite::Db::value(payload, type, at, false, p.encoding).first, c.field), i, bytes,
                   appended);
}

// Cell i of attribute k (slots `c`) from the value of serial type `type` at
// `at`: the kind and number, or the bytes appended to the run's `bytes`
// with their end, exactly as `convert` of the decoded value gives them (and
// `appended` viewing the same bytes where they were read: a date parsed
// from there does not read back what was just stored). The common cells
// (numbers, valid UTF-8 texts, blobs) are read straight from the payload;
// the others go through `convert`. False when the value is not of the sort
// the column holds.
inline bool put_cell(const Plan& p, const CellSlots& c, std::span<const uint8_t> payload, uint64_t type, size_t at,
                     size_t i, std::string& bytes, std::string_view& appended) {
  const FieldType field = c.field;
  if (type == 0 || type == 10 || type == 11) return true;  // null, as the cell starts
  if (type >= 12 && !c.numeric) {
    const size_t size = body_size(type);
    const bool inside = at <= payload.size() && payload.size() - at >= size;
    const std::string_view body = inside ? std::string_view(reinterpret_cast<const char*>(payload.data() + at), size)
                                         : std::string_view();
    const bool text = type % 2 == 1;
    // Blobs keep their bytes in a Blob field; everything else is read as
    // UTF-8 text, which valid bytes are as they stand.
    if ((text || field != FieldType::Blob) &&
        ((text && p.encoding != sqlite::Db::TextEncoding::Utf8) || !kxbase::is_valid_utf8(body)))
      return put_cell_general(p, c, payload, type, at, i, bytes, appended);
    FieldValueKind kind = FieldValueKind::Text;
    if (field == FieldType::Blob) kind = FieldValueKind::Blob;
    else if (text && field == FieldType::Date) kind = FieldValueKind::Date;
    else if (text && field == FieldType::DateTime) kind = FieldValueKind::DateTime;
    c.kinds[i] = static_cast<uint8_t>(kind);
    bytes.append(body);
    c.ends[i] = bytes.size();
    appended = body;
    return true;
  }
  if (type < 12 && c.numeric) {
    int64_t x = 0;
    double r = 0;
    bool real = false;
    if (!number_cell(payload, type, at, x, r, real)) {
      const Value v = sqlite::Db::value(payload, type, at).first;
      if (const int64_t* vx = v.if_integer()) x = *vx;
      else if (const double* vr = v.if_real()) r = *vr, real = true;
      else return put_cell_general(p, c, payload, type, at, i, bytes, appended);
    }
    int64_t n = 0;
    FieldValueKind kind = FieldValueKind::Integer;
    if (!real) {
      if (field == FieldType::Float) kind = FieldValueKind::Float, n = std::bit_cast<int64_t>(static_cast<double>(x));
      else if (field == FieldType::Boolean) kind = FieldValueKind::Boolean, n = x != 0;
      else n = x;
    } else {
      if (field == FieldType::Float) kind = FieldValueKind::Float, n = std::bit_cast<int64_t>(r);
      else if (field == FieldType::Boolean) kind = FieldValueKind::Boolean, n = sqlite::saturating_i64(r) != 0;
      else n = sqlite::saturating_i64(r);
    }
    c.kinds[i] = static_cast<uint8_t>(kind);
    c.numbers[i] = n;
    return true;
  }
  return put_cell_general(p, c, payload, type, at, i, bytes, appended);
}

// How the rows of a read are numbered: `rows` in all, in `runs` runs whose
// rows are visited in order on one thread; run_of(i) is row i's run.
struct RowRuns {
  size_t rows = 0;
  size_t runs = 0;
  std::vector<size_t> first_row;  // per run
  std::vector<size_t> page_bytes;  // per run: the bytes of its leaf pages (0 for rows the R-tree names)
  size_t run_of(size_t i) const {
    return static_cast<size_t>(std::upper_bound(first_row.begin(), first_row.end(), i) - first_row.begin()) - 1;
  }
};

// Calls f(run, row number, rowid, payload) on the worker pool for the rows
// the R-tree names when a box is given and the table has one, for every row
// of the table otherwise; `start` learns the numbering first. A whole table
// is visited in runs of whole leaves; with `release` each run's pages leave
// the resident set once visited.
template <class F>
Result<void> visit_table(const sqlite::Db& db, const Plan& p, const std::optional<kxvector::BBox>& bbox,
                         const std::function<void(const RowRuns&)>& start, const F& f, bool release = false) {
  const std::string& name = p.header.name;
  KX_ASSIGN_OR_RETURN(sqlite::SchemaEntry entry, db.table_entry(name));
  RowRuns runs;
  if (p.geom && bbox && p.rowid_col) {
    KX_ASSIGN_OR_RETURN(auto candidates, rtree_candidates(db, name, p.geom->column, *bbox));
    if (candidates) {
      // Only the rows the R-tree names, looked up in rowid order.
      std::vector<sqlite::RawRow> rows;
      for (int64_t id : *candidates) {
        KX_ASSIGN_OR_RETURN(std::optional<sqlite::Bytes> payload, db.lookup(entry.rootpage, id));
        if (payload) rows.emplace_back(id, std::move(*payload));
      }
      constexpr size_t kRun = 1024;
      runs.rows = rows.size();
      runs.runs = (rows.size() + kRun - 1) / kRun;
      for (size_t r = 0; r < runs.runs; ++r) runs.first_row.push_back(r * kRun);
      runs.page_bytes.assign(runs.runs, 0);
      start(runs);
      kxbase::global_pool().parallel_for(runs.runs, [&](size_t r) {
        for (size_t i = r * kRun; i < std::min(rows.size(), (r + 1) * kRun); ++i)
          f(r, i, rows[i].first, std::span<const uint8_t>(rows[i].second));
      });
      return {};
    }
  }
  KX_ASSIGN_OR_RETURN(sqlite::Db::RowIndex index, db.row_index(entry.rootpage));
  // Counting the rows faulted in every leaf of a mapped file; a read that
  // lets its runs' pages go once decoded lets them go now as well, so that
  // the leaves and the columns filling up are not resident together. The
  // runs map them again from the page cache as they reach them.
  if (release) db.release_pages(index.leaves);
  // Runs of about kRunRows rows: a leaf of large rows holds only a few, and
  // a task or a set of buffers per leaf would cost more than its rows.
  constexpr size_t kRunRows = 1024;
  std::vector<size_t> first_leaf;
  const size_t leaves = index.leaves.size();
  for (size_t l = 0; l < leaves;) {
    first_leaf.push_back(l);
    runs.first_row.push_back(index.first_row[l]);
    const size_t first = index.first_row[l];
    const size_t begin = l;
    while (l < leaves && index.first_row[l] - first < kRunRows) ++l;
    runs.page_bytes.push_back((l - begin) * size_t{db.page_size()});
  }
  runs.rows = index.rows;
  runs.runs = first_leaf.size();
  start(runs);
  return db.visit_runs(index, first_leaf, release, f);
}

}  // namespace

namespace {

// The rows that pass `keep`, gathered per run so that dropped rows never
// take a slot.
Result<std::vector<kxvector::Feature>> read_kept(const sqlite::Db& db, const Plan& p,
                                                 const std::optional<kxvector::BBox>& bbox, const RowFilter& keep) {
  std::vector<std::vector<kxvector::Feature>> parts;
  par::Failures failures;
  KX_RETURN_IF_ERROR(visit_table(
      db, p, bbox, [&](const RowRuns& runs) { parts.resize(runs.runs); },
      [&](size_t run, size_t i, int64_t rowid, std::span<const uint8_t> payload) {
        kxvector::Feature f;
        // A box needs the geometry first; without one the test comes first.
        auto r = bbox ? decode_row(p, bbox, i, rowid, payload, f.fid, f.attributes, f.geometry)
                      : decode_kept(p, i, rowid, payload, keep, f);
        if (!r.ok()) failures.record(i, std::move(r).error());
        else if (*r && (!bbox || keep(f))) parts[run].push_back(std::move(f));
      }));
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
  size_t n = 0;
  for (const auto& part : parts) n += part.size();
  std::vector<kxvector::Feature> out;
  out.reserve(n);
  for (auto& part : parts) {
    for (auto& f : part) out.push_back(std::move(f));
    std::vector<kxvector::Feature>().swap(part);
  }
  return out;
}

}  // namespace

Result<kxvector::Layer> read_layer(const sqlite::Db& db, const Content& content,
                                   const std::optional<kxvector::BBox>& bbox, const RowFilterMaker& filter) {
  KX_ASSIGN_OR_RETURN(Plan p, plan_of(db, content));
  if (RowFilter keep = filter ? filter(p.header) : RowFilter()) {
    KX_ASSIGN_OR_RETURN(std::vector<kxvector::Feature> kept, read_kept(db, p, bbox, keep));
    kxvector::Layer layer = std::move(p.header);
    layer.features = std::move(kept);
    return layer;
  }
  std::vector<kxvector::Feature> features;
  std::vector<uint8_t> kept;
  par::Failures failures;
  KX_RETURN_IF_ERROR(visit_table(
      db, p, bbox,
      [&](const RowRuns& runs) {
        features.resize(runs.rows);
        kept.resize(runs.rows);
      },
      [&](size_t, size_t i, int64_t rowid, std::span<const uint8_t> payload) {
        kxvector::Feature& f = features[i];
        auto r = decode_row(p, bbox, i, rowid, payload, f.fid, f.attributes, f.geometry);
        if (!r.ok()) failures.record(i, std::move(r).error());
        else kept[i] = *r;
      }));
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
  // Rows the box dropped are closed up in place.
  size_t n = 0;
  for (size_t i = 0; i < features.size(); ++i)
    if (kept[i]) {
      if (n != i) features[n] = std::move(features[i]);
      ++n;
    }
  features.resize(n);
  kxvector::Layer layer = std::move(p.header);
  layer.features = std::move(features);
  return layer;
}

Result<kxvector::Layer> layer_header(const sqlite::Db& db, const Content& content) {
  KX_ASSIGN_OR_RETURN(Plan p, plan_of(db, content));
  return std::move(p.header);
}

namespace {

// read_layer_batches, with the blobs of kept rows that `stored_srs` passes
// handed over as stored (and left undecoded) when it is set.
Result<void> read_batches(const sqlite::Db& db, const Content& content, const RowFilterMaker& filter,
                          std::optional<int32_t> stored_srs, const StoredBatchSink& sink, size_t batch_rows) {
  KX_ASSIGN_OR_RETURN(Plan p, plan_of(db, content));
  const RowFilter keep = filter ? filter(p.header) : RowFilter();
  KX_ASSIGN_OR_RETURN(sqlite::SchemaEntry entry, db.table_entry(p.header.name));
  std::vector<uint32_t> leaves;
  if (Result<void> walk = db.leaves(entry.rootpage, leaves); !walk.ok()) {
    // The errors of the whole index: a bad leaf before the walk's own.
    KX_RETURN_IF_ERROR(db.row_index(entry.rootpage));
    return walk;
  }
  // Leaves are counted a little ahead of the batch that needs them, each
  // once, and released with their batch: every page is mapped in once (a
  // count of the whole table first would map it all in, then again).
  const std::span<const uint8_t> image = db.bytes();
  const auto in_image = [&](std::span<const uint8_t> b) {
    return b.data() >= image.data() && b.data() + b.size() <= image.data() + image.size();
  };
  std::vector<size_t> counts(leaves.size());
  size_t counted = 0, rows_before = 0;
  const auto count_ahead = [&](size_t want_rows) -> Result<void> {
    const size_t per_leaf = counted ? std::max<size_t>(1, rows_before / counted) : 64;
    const size_t more = std::min(leaves.size() - counted, std::max<size_t>(64, want_rows / per_leaf + 16));
    KX_RETURN_IF_ERROR(db.leaf_rows(std::span(leaves).subspan(counted, more), std::span(counts).subspan(counted, more)));
    counted += more;
    return {};
  };
  size_t first_row = 0;
  for (size_t begin = 0; begin < leaves.size();) {
    // Whole leaves up to about batch_rows rows; their rows keep their
    // numbers in the whole table, as a whole read gives them.
    sqlite::Db::RowIndex part;
    size_t end = begin;
    while (end < leaves.size() && (end == begin || part.rows < batch_rows)) {
      if (end == counted) {
        KX_RETURN_IF_ERROR(count_ahead(batch_rows - std::min(batch_rows, part.rows)));
        for (size_t k = end; k < counted; ++k) rows_before += counts[k];
      }
      part.leaves.push_back(leaves[end]);
      part.first_row.push_back(first_row + part.rows);
      part.rows += counts[end];
      ++end;
    }
    first_row += part.rows;
    struct Run {
      std::vector<kxvector::Feature> features;
      StoredBlobs stored;
    };
    std::vector<Run> runs(part.leaves.size());
    par::Failures failures;
    KX_RETURN_IF_ERROR(db.visit_rows(part, [&](size_t i, int64_t rowid, std::span<const uint8_t> payload) {
      kxvector::Feature f;
      std::optional<std::span<const uint8_t>> blob;
      auto r = keep ? decode_kept(p, i, rowid, payload, keep, f, stored_srs ? &blob : nullptr)
                    : decode_row(p, std::nullopt, i, rowid, payload, f.fid, f.attributes, f.geometry,
                                 stored_srs ? &blob : nullptr);
      if (r.ok() && *r && blob) {
        // A blob written back unchanged goes over as it is; others decode.
        const auto facts = written_unchanged(*blob, *stored_srs);
        if (!facts) {
          auto g = decode_geometry(*blob);
          if (g.ok()) f.geometry = std::move(g).value();
          else r = kxbase::Err(blob_error(p.header.name, static_cast<int64_t>(f.fid), g.error()));
        } else {
          const size_t run = static_cast<size_t>(std::upper_bound(part.first_row.begin(), part.first_row.end(), i) -
                                                 part.first_row.begin()) - 1;
          StoredBlobs& s = runs[run].stored;
          s.rows.push_back(runs[run].features.size());
          std::span<const uint8_t> bytes = *blob;
          if (!in_image(bytes)) {
            s.owned.emplace_back(bytes.begin(), bytes.end());
            bytes = s.owned.back();
          }
          s.blobs.push_back(bytes);
          s.facts.push_back(*facts);
        }
      }
      if (!r.ok()) failures.record(i, std::move(r).error());
      else if (*r) {
        const size_t run = static_cast<size_t>(std::upper_bound(part.first_row.begin(), part.first_row.end(), i) -
                                               part.first_row.begin()) - 1;
        runs[run].features.push_back(std::move(f));
      }
    }));
    if (auto first = failures.take_first()) {
      db.release_pages(part.leaves);
      return kxbase::Err(std::move(first->second));
    }
    size_t n = 0, stored_n = 0;
    for (const auto& run : runs) {
      n += run.features.size();
      stored_n += run.stored.rows.size();
    }
    std::vector<kxvector::Feature> batch;
    batch.reserve(n);
    StoredBlobs stored;
    stored.rows.reserve(stored_n);
    stored.blobs.reserve(stored_n);
    stored.facts.reserve(stored_n);
    for (auto& run : runs) {
      const size_t at = batch.size();
      for (auto& f : run.features) batch.push_back(std::move(f));
      std::vector<kxvector::Feature>().swap(run.features);
      for (size_t k = 0; k < run.stored.rows.size(); ++k) stored.rows.push_back(at + run.stored.rows[k]);
      stored.blobs.insert(stored.blobs.end(), run.stored.blobs.begin(), run.stored.blobs.end());
      stored.facts.insert(stored.facts.end(), run.stored.facts.begin(), run.stored.facts.end());
      // Moving a buffer keeps its bytes where the views point.
      for (auto& o : run.stored.owned) stored.owned.push_back(std::move(o));
      run.stored = StoredBlobs();
    }
    // The leaves leave the resident set once the sink is done with the
    // blobs viewed on them.
    Result<bool> more = sink(std::move(batch), std::move(stored));
    db.release_pages(part.leaves);
    if (!more.ok()) return kxbase::Err(std::move(more).error());
    if (!*more) break;
    begin = end;
  }
  return {};
}

}  // namespace

Result<void> read_layer_batches(const sqlite::Db& db, const Content& content, const RowFilterMaker& filter,
                                const BatchSink& sink, size_t batch_rows) {
  return read_batches(
      db, content, filter, std::nullopt,
      [&](std::vector<kxvector::Feature>&& rows, StoredBlobs&&) { return sink(std::move(rows)); }, batch_rows);
}

Result<void> read_layer_batches(const sqlite::Db& db, const Content& content, const RowFilterMaker& filter,
                                int32_t srs_id, const StoredBatchSink& sink, size_t batch_rows) {
  return read_batches(db, content, filter, srs_id, sink, batch_rows);
}

Result<std::optional<vector::LayerColumns>> read_layer_columns(const sqlite::Db& db, const Content& content) {
  KX_ASSIGN_OR_RETURN(Plan p, plan_of(db, content));
  const size_t width = p.attributes.size();
  // A number or bytes slot per row, by the field type: what `convert` gives
  // for that type. A value of the other sort sends the layer to the feature
  // read, as a geometry that WKB would change (measures, mixed z) does.
  std::vector<uint8_t> numeric(width);
  for (size_t k = 0; k < width; ++k) {
    const FieldType t = p.attributes[k].second;
    numeric[k] = t == FieldType::Integer || t == FieldType::Float || t == FieldType::Boolean;
  }
  // Date columns also keep each row's day, parsed here on the decoding
  // threads rather than by the Arrow export afterwards (the same parse:
  // a column where one text does not parse keeps none).
  std::vector<uint8_t> dates(width);
  for (size_t k = 0; k < width; ++k) dates[k] = p.attributes[k].second == FieldType::Date;
  vector::LayerColumns out;
  // Fixed-width slots are written in place at the row's number; bytes go to
  // the run's own buffers, whose offsets are made global afterwards.
  struct Run {
    std::vector<std::string> bytes;  // per attribute
    std::vector<uint8_t> wkb;
    std::vector<uint8_t> no_days;    // per attribute: a row's text is no date
    std::vector<kxbase::dates::DateReader> days;  // per attribute
    // Per date attribute, by row of the run (empty while none is): the
    // row's text was its day's own "YYYY-MM-DD" and was taken back out of
    // `bytes`, as the days stand for it (see elide_date).
    std::vector<std::vector<bool>> elided;
  };
  std::vector<Run> runs;
  std::vector<CellSlots> slots(width);
  RowRuns numbering;
  par::Failures failures;
  std::atomic<bool> inexact = false;
  KX_RETURN_IF_ERROR(visit_table(
      db, p, std::nullopt,
      [&](const RowRuns& r) {
        numbering = r;
        runs.resize(r.runs);
        for (Run& run : runs) {
          run.bytes.resize(width);
          run.no_days.resize(width);
          run.days.resize(width);
          run.elided.resize(width);
        }
        out.values.resize(width);
        vector::zeroed_slots(r.rows, [&](const auto& f) {
          out.each_slot(numeric, f);
          for (size_t k = 0; k < width; ++k)
            if (dates[k]) f(out.values[k].days);
        });
        for (size_t k = 0; k < width; ++k) {
          vector::ValueColumn& c = out.values[k];
          slots[k] = {c.kinds.data(), numeric[k] ? c.numbers.data() : nullptr, numeric[k] ? nullptr : c.ends.data(),
                      dates[k] ? c.days.data() : nullptr, p.attributes[k].second, numeric[k] != 0};
        }
      },
      [&](size_t r, size_t i, int64_t rowid, std::span<const uint8_t> payload) {
        Run& run = runs[r];
        // A date whose text is its day's canonical one leaves no text: the
        // days make those texts again (a column of them keeps the days
        // alone, see below), so ten bytes a row are not held until the join.
        const auto elide_date = [&](size_t k, size_t before, int32_t day) {
          std::string& b = run.bytes[k];
          if (b.size() != before + 10 || day < kxbase::dates::kFirstPlainDay || day > kxbase::dates::kLastPlainDay)
            return;
          char t[10];
          kxbase::dates::write_plain_date(day, t);
          if (std::memcmp(t, b.data() + before, 10) != 0) return;
          b.resize(before);
          slots[k].ends[i] = before;
          std::vector<bool>& e = run.elided[k];
          if (e.empty()) e.resize((r + 1 < numbering.runs ? numbering.first_row[r + 1] : numbering.rows) - numbering.first_row[r]);
          e[i - numbering.first_row[r]] = true;
        };
        // A run's WKB takes about the room of its leaves at once rather
        // than growing (and copying) by doubling.
        if (p.geom_pos && run.wkb.capacity() == 0) run.wkb.reserve(numbering.page_bytes[r]);
        // Every cell starts as a null; the record's cells overwrite theirs.
        for (size_t k = 0; k < width; ++k) {
          slots[k].kinds[i] = static_cast<uint8_t>(FieldValueKind::Null);
          if (slots[k].ends) slots[k].ends[i] = run.bytes[k].size();
        }
        const auto blob = walk_record(p, i, rowid, payload, out.fids[i], [&](size_t k, uint64_t type, size_t at) {
          const CellSlots& c = slots[k];
          std::string_view text;
          const size_t before = run.bytes[k].size();
          if (!put_cell(p, c, payload, type, at, i, run.bytes[k], text)) inexact = true;
          if (c.days && c.kinds[i] != static_cast<uint8_t>(FieldValueKind::Null)) {
            const auto day = c.kinds[i] == static_cast<uint8_t>(FieldValueKind::Date) ? run.days[k](text) : std::nullopt;
            if (day) {
              c.days[i] = *day;
              elide_date(k, before, *day);
            } else {
              run.no_days[k] = 1;
            }
          }
        }, [&](size_t k) {
          const CellSlots& c = slots[k];
          std::string_view text;
          const size_t before = run.bytes[k].size();
          if (!put_value(c, p.defaults[k], i, run.bytes[k], text)) inexact = true;
          if (c.days) {
            const auto day = c.kinds[i] == static_cast<uint8_t>(FieldValueKind::Date) ? run.days[k](text) : std::nullopt;
            if (day) {
              c.days[i] = *day;
              elide_date(k, before, *day);
            } else {
              run.no_days[k] = 1;
            }
          }
        });
        bool geometry = false;
        if (blob) {
          // The common blob is copied without a Result; others take the
          // whole rewrite.
          if (const auto kept = append_kept_wkb(*blob, run.wkb)) {
            geometry = *kept;
          } else {
            bool exact = true;
            auto g = append_wkb(*blob, run.wkb, exact);
            if (!g.ok()) {
              failures.record(i, blob_error(p.header.name, static_cast<int64_t>(out.fids[i]), g.error()));
              return;
            }
            if (!exact) inexact = true;
            geometry = *g;
          }
        }
        out.has_geometry[i] = geometry;
        out.wkb_ends[i] = run.wkb.size();
      },
      /*release=*/true));
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
  if (inexact) return std::optional<vector::LayerColumns>();

  // Each run's buffers land after the runs before it; their rows' ends move
  // with them. The columns are joined side by side, a group of runs at a
  // time (join_side_by_side).
  std::vector<size_t> joined;  // the byte columns, then `width` for the WKB
  const std::span<const size_t> first_row(numbering.first_row);
  bool let_go = false;
  for (size_t k = 0; k < width; ++k) {
    if (numeric[k]) continue;
    vector::ValueColumn& c = out.values[k];
    bool no_days = false, held = false, elided = false;
    for (const Run& run : runs) {
      no_days = no_days || run.no_days[k];
      held = held || !run.bytes[k].empty();
      elided = elided || !run.elided[k].empty();
    }
    // A date column whose every row is a null or a date whose canonical
    // text was elided keeps the days alone (the texts are made again from
    // them): nothing of its texts is joined.
    if (dates[k] && !no_days && !held && c.has_days()) {
      for (Run& run : runs) {
        std::string().swap(run.bytes[k]);
        std::vector<bool>().swap(run.elided[k]);
      }
      vector::drop_pages(c.ends.data(), c.ends.size() * sizeof(uint64_t));
      std::vector<uint64_t>().swap(c.ends);
      c.texts = vector::ValueColumn::Texts::FromDays;
      let_go = true;
      continue;
    }
    // Otherwise the column keeps its texts: the elided ones are written
    // back from their days, run by run, and the rows' ends move with them.
    if (elided) {
      kxbase::global_pool().parallel_for(runs.size(), [&](size_t r) {
        std::vector<bool>& e = runs[r].elided[k];
        if (e.empty()) return;
        std::string& old = runs[r].bytes[k];
        std::string back;
        back.reserve(old.size() + 10 * static_cast<size_t>(std::count(e.begin(), e.end(), true)));
        uint64_t from = 0;
        for (size_t j = 0; j < e.size(); ++j) {
          const size_t i = first_row[r] + j;
          back.append(old, from, c.ends[i] - from);
          from = c.ends[i];
          if (e[j]) {
            char t[10];
            kxbase::dates::write_plain_date(c.days[i], t);
            back.append(t, 10);
          }
          c.ends[i] = back.size();
        }
        old.swap(back);
        std::vector<bool>().swap(e);
      });
    }
    if (no_days) std::vector<int32_t>().swap(c.days);
    joined.push_back(k);
  }
  joined.push_back(width);
  // The runs' small buffers went back to the allocator, which keeps their
  // pages: they leave the resident set before the joins fill.
  if (let_go) ::malloc_trim(0);
  std::vector<std::vector<std::string>> texts(width);
  for (size_t k : joined)
    if (k < width) {
      texts[k].resize(runs.size());
      for (size_t r = 0; r < runs.size(); ++r) texts[k][r].swap(runs[r].bytes[k]);
    }
  std::vector<std::vector<uint8_t>> wkb(runs.size());
  for (size_t r = 0; r < runs.size(); ++r) wkb[r].swap(runs[r].wkb);
  std::vector<Run>().swap(runs);
  std::vector<vector::RunJoin> joins;
  for (size_t k : joined)
    joins.push_back(k < width ? vector::run_join(out.values[k].bytes, std::span(texts[k]), first_row,
                                                 std::span(out.values[k].ends))
                              : vector::run_join(out.wkb, std::span(wkb), first_row, std::span(out.wkb_ends)));
  vector::join_side_by_side(joins, wkb.size());
  out.header = std::move(p.header);
  return std::optional<vector::LayerColumns>(std::move(out));
}

Result<std::vector<kxvector::Layer>> read_db(const sqlite::Db& db, const std::vector<std::string>& names,
                                             const std::optional<kxvector::BBox>& bbox,
                                             std::vector<std::optional<vector::LayerColumns>>* columns,
                                             const RowFilterMaker& filter) {
  KX_ASSIGN_OR_RETURN(Contents c, contents(db));
  for (const std::string& wanted : names) {
    const bool found = std::any_of(c.vector.begin(), c.vector.end(),
                                   [&](const Content& e) { return kxbase::ascii_iequals(e.table_name, wanted); });
    if (found) continue;
    const bool view = std::any_of(c.views.begin(), c.views.end(),
                                  [&](const Content& e) { return kxbase::ascii_iequals(e.table_name, wanted); });
    if (view) return kxbase::Err(Error::unsupported("GeoPackage: layer " + wanted + " is a SQL view, which is not read"));
    std::string list;
    for (size_t i = 0; i < c.vector.size(); ++i) list += (i ? ", " : "") + c.vector[i].table_name;
    return kxbase::Err(Error::invalid_argument("no layer named " + wanted + " (layers: " + list + ")"));
  }
  std::vector<kxvector::Layer> out;
  for (const Content& e : c.vector) {
    if (!names.empty() && std::none_of(names.begin(), names.end(), [&](const std::string& n) {
          return kxbase::ascii_iequals(e.table_name, n);
        }))
      continue;
    if (columns && !filter && !bbox) {
      KX_ASSIGN_OR_RETURN(std::optional<vector::LayerColumns> c, read_layer_columns(db, e));
      if (c) {
        out.push_back(c->header);
        columns->push_back(std::move(c));
        continue;
      }
      columns->emplace_back();
    }
    KX_ASSIGN_OR_RETURN(kxvector::Layer layer, read_layer(db, e, bbox, filter));
    out.push_back(std::move(layer));
  }
  return out;
}

Result<std::vector<kxvector::Layer>> read(const std::string& path, const std::vector<std::string>& names,
                                          const std::optional<kxvector::BBox>& bbox) {
  KX_ASSIGN_OR_RETURN(sqlite::Db db, open_db(path));
  return read_db(db, names, bbox);
}

Result<std::vector<std::string>> list_layers(const std::string& path) {
  KX_ASSIGN_OR_RETURN(sqlite::Db db, open_db(path));
  KX_ASSIGN_OR_RETURN(Contents c, contents(db));
  std::vector<std::string> out;
  for (const Content& e : c.vector) out.push_back(e.table_name);
  for (const Content& e : c.views) out.push_back(e.table_name);
  return out;
}

}  // namespace gorvex::drivers::gpkg
