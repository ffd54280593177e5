// One layer as a GeoPackage feature table (or attribute table) inside the
// Builder: its rows, gpkg_ rows, feature-count triggers and R-tree.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <tuple>

#include "base/byte_order.h"
#include "base/cancel.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "core/drivers/vector/gpkg/blob.h"
#include "core/drivers/vector/gpkg/builder.h"
#include "core/drivers/vector/writer_common.h"
#include "core/par.h"
#include "core/sqlite/value.h"
#include "core/vector.h"
#include "core/vector_columns.h"
#include "vector_lib/fid_kinds.h"
#include "vector_lib/wkb_rewrite.h"

namespace gorvex::drivers::gpkg {
namespace {

using kxvector::FieldType;
using kxvector::FieldValue;
using sqlite::Value;

const char* const kRtreeExtension = "http://www.geopackage.org/spec120/#extension_rtree";

std::optional<int64_t> as_id(const FieldValue& v) {
  if (const auto* i = v.if_integer()) return *i;
  if (const auto* f = v.if_float()) return sqlite::saturating_i64(*f);
  return std::nullopt;
}

Value stored(const FieldValue& v, FieldType type) {
  switch (v.kind()) {
    case kxvector::FieldValueKind::Integer: return Value(*v.if_integer());
    case kxvector::FieldValueKind::Float: return Value(*v.if_float());
    case kxvector::FieldValueKind::Boolean: return Value(int64_t{*v.if_boolean() ? 1 : 0});
    case kxvector::FieldValueKind::Blob: return Value(*v.if_blob());
    case kxvector::FieldValueKind::Text: return Value(*v.if_text());
    case kxvector::FieldValueKind::Date: return Value(v.if_date()->text);
    case kxvector::FieldValueKind::DateTime: {
      std::string t = v.if_date_time()->text;
      if (type == FieldType::DateTime)
        if (const size_t blank = t.find(' '); blank != std::string::npos) t[blank] = 'T';
      return Value(std::move(t));
    }
    case kxvector::FieldValueKind::Null: return Value();
  }
  return Value();
}

struct EncodedRow {
  int64_t rowid = 0;
  std::vector<Value> values;
  std::optional<kxvector::BBox> box;
};

// The first integer field named fid: its values become the row ids when
// they are all present and distinct.
std::optional<size_t> fid_field_of(const kxvector::Schema& schema) {
  const auto& fields = schema.fields();
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].field_type == FieldType::Integer && kxbase::ascii_iequals(fields[i].name, "fid")) return i;
  return std::nullopt;
}

// Claims every table a layer makes before anything changes.
Result<void> claim_tables(Builder& b, const std::string& name, bool spatial) {
  const std::string rtree = "rtree_" + name + "_geom";
  std::vector<std::string> names{name};
  if (spatial)
    for (const char* suffix : {"", "_rowid", "_node", "_parent"}) names.push_back(rtree + suffix);
  for (size_t i = 0; i < names.size(); ++i) {
    bool clash = !b.can_claim(names[i]);
    for (size_t j = 0; j < i; ++j) clash = clash || kxbase::ascii_iequals(names[i], names[j]);
    if (clash) return kxbase::Err(Error::invalid_argument("two tables are named '" + names[i] + "'"));
  }
  for (auto& n : names) b.claimed.push_back(std::move(n));
  return {};
}

// The column name of each written field: renamed on a case-folded clash.
std::vector<std::pair<size_t, std::string>> column_names(const kxvector::Schema& schema,
                                                         std::optional<size_t> fid_field, bool spatial) {
  std::vector<std::string> taken{"fid"};
  if (spatial) taken.push_back("geom");
  std::vector<std::pair<size_t, std::string>> out;
  const auto& fields = schema.fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i == fid_field) continue;
    const auto free = [&](const std::string& n) {
      return std::none_of(taken.begin(), taken.end(), [&](const std::string& t) { return kxbase::ascii_iequals(t, n); });
    };
    std::string column = fields[i].name;
    for (size_t k = 1; !free(column); ++k) column = fields[i].name + "_" + std::to_string(k);
    taken.push_back(column);
    out.emplace_back(i, std::move(column));
  }
  return out;
}

// SQLite refuses a table of more than 2,000 columns (its default column
// limit, which other programs' builds keep): sqlite3 and other readers then
// cannot open the schema at all, the file's other tables included. Such a
// layer is refused before anything is written.
constexpr size_t kMaxColumns = 2000;
Result<void> check_width(const std::string& name, bool spatial, size_t field_columns) {
  const size_t total = 1 + (spatial ? 1 : 0) + field_columns;
  if (total <= kMaxColumns) return {};
  return kxbase::Err(Error::unsupported(
      "GeoPackage: layer '" + name + "' needs " + std::to_string(total) + " columns (fid" +
      (spatial ? ", geom" : "") + " and " + std::to_string(field_columns) + " fields); SQLite allows at most " +
      std::to_string(kMaxColumns) + " columns in a table"));
}

// What the declaration learns from the rows: the geometry type (none when
// mixed), z, and which integer columns hold values beyond 32 bits.
struct RowFacts {
  std::optional<kxvector::GeometryType> type;
  bool any_geometry = false, mixed = false, z = false, m = false;
  std::vector<uint8_t> wide;  // per written column

  void see_geometry(kxvector::GeometryType t, bool has_z) {
    any_geometry = true;
    z = z || has_z;
    if (!type && !mixed) type = t;
    else if (type && *type != t) {
      mixed = true;
      type.reset();
    }
  }
  void see(const kxvector::Feature& f, const kxvector::Schema& schema,
           std::span<const std::pair<size_t, std::string>> columns) {
    if (f.geometry) {
      see_geometry(f.geometry->type(), gorvex::vector::geometry_has_z(*f.geometry));
      // Readers that build features drop the blobs' m values unless the
      // column declares them.
      m = m || f.geometry->has_m();
    }
    for (size_t c = 0; c < columns.size(); ++c) {
      const size_t pos = columns[c].first;
      if (wide[c] || schema.field(pos).field_type != FieldType::Integer) continue;
      if (const auto v = as_id(f.get(pos)); v && (*v < INT32_MIN || *v > INT32_MAX)) wide[c] = 1;
    }
  }
  std::string type_name(const kxvector::Layer& layer) const {
    const auto t = any_geometry ? type : layer.geometry_type;
    return t ? kxbase::ascii_upper(kxvector::geometry_type_name(*t)) : "GEOMETRY";
  }
};

std::string create_table_sql(const std::string& name, bool spatial, const std::string& type_name,
                             const kxvector::Schema& schema, std::span<const std::pair<size_t, std::string>> columns,
                             const std::vector<uint8_t>& wide) {
  std::string sql = "CREATE TABLE " + quote_ident(name) + " ( \"fid\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL";
  if (spatial) sql += ", \"geom\" " + type_name;
  for (size_t c = 0; c < columns.size(); ++c) {
    const kxvector::FieldDef& field = schema.field(columns[c].first);
    std::string declared;
    switch (field.field_type) {
      case FieldType::Integer: declared = wide[c] ? "INTEGER" : "MEDIUMINT"; break;
      case FieldType::Float: declared = "REAL"; break;
      case FieldType::Text: declared = field.width ? "TEXT(" + std::to_string(field.width) + ")" : "TEXT"; break;
      case FieldType::Boolean: declared = "BOOLEAN"; break;
      case FieldType::Blob: declared = "BLOB"; break;
      case FieldType::Date: declared = "DATE"; break;
      case FieldType::DateTime: declared = "DATETIME"; break;
      case FieldType::Json: declared = "TEXT"; break;
    }
    sql += ", " + quote_ident(columns[c].second) + " " + declared;
  }
  return sql + ")";
}

// One row's stored values: the rowid slot, the geometry blob when spatial,
// then the written columns.
void encode_row(const kxvector::Feature& f, int64_t rowid, bool spatial, int32_t blob_srs,
                const kxvector::Schema& schema, std::span<const std::pair<size_t, std::string>> columns,
                EncodedRow& r) {
  r.rowid = rowid;
  r.values.reserve(2 + columns.size());
  r.values.emplace_back();
  if (spatial) {
    if (f.geometry) {
      const auto box = f.geometry->bbox();  // one walk for the blob's envelope and the R-tree
      r.values.emplace_back(encode_geometry(*f.geometry, blob_srs, box));
      if (box && std::isfinite(box->min_x) && std::isfinite(box->min_y)) r.box = box;
    } else {
      r.values.emplace_back();
    }
  }
  for (const auto& [pos, column] : columns) r.values.push_back(stored(f.get(pos), schema.field(pos).field_type));
}

// The extent and R-tree entries of rows, in row order.
void gather_boxes(std::span<const EncodedRow> rows, std::optional<kxvector::BBox>& extent,
                  std::vector<RtreeEntry>& entries) {
  size_t seen = 0;
  for (const auto& r : rows) {
    if ((++seen & 0xFFFF) == 0) kxbase::throw_if_cancelled();  // long serial work
    if (!r.box) continue;
    const auto& b = *r.box;
    if (!extent) {
      extent = b;
    } else {
      if (b.min_x < extent->min_x) extent->min_x = b.min_x;
      if (b.min_y < extent->min_y) extent->min_y = b.min_y;
      if (b.max_x > extent->max_x) extent->max_x = b.max_x;
      if (b.max_y > extent->max_y) extent->max_y = b.max_y;
    }
    entries.push_back({r.rowid, {round_down(b.min_x), round_up(b.max_x), round_down(b.min_y), round_up(b.max_y)}});
  }
}

// Encodes rows [0, n) on the worker pool; row(i) gives feature i and its id.
template <class RowOf>
std::vector<EncodedRow> encode_rows(size_t n, const RowOf& row_of, bool spatial, int32_t blob_srs,
                                    const kxvector::Schema& schema,
                                    std::span<const std::pair<size_t, std::string>> columns) {
  std::vector<EncodedRow> rows(n);
  const size_t workers = std::max<size_t>(1, kxbase::global_pool().size());
  const size_t chunk = std::max<size_t>(256, rows.size() / (4 * workers) + 1);
  par::chunks_mut(std::span(rows), chunk, [&](size_t c, std::span<EncodedRow> part) {
    for (size_t k = 0; k < part.size(); ++k) {
      const auto [f, id] = row_of(c * chunk + k);
      encode_row(*f, id, spatial, blob_srs, schema, columns, part[k]);
    }
  });
  return rows;
}

// What a finished table registers besides its rows.
struct TableSummary {
  std::string name;
  bool spatial = false;
  int64_t srs = 0;
  std::string type_name;
  bool z = false;
  std::optional<kxvector::BBox> extent;
  size_t count = 0;
  int64_t max_fid = 0;
  bool m = false;
};

// The gpkg_ rows, triggers, sequence value and R-tree of a feature table,
// and the table itself.
// The z of the declaration: 1 (mandatory) for one geometry type that has z
// in some row; 2 (optional) for a mixed GEOMETRY column, whose rows may go
// without, as other writers declare it (readers refuse a "3D GEOMETRY").
int64_t z_code(const TableSummary& s) {
  if (!s.z) return 0;
  return s.type_name == "GEOMETRY" ? 2 : 1;
}

// With `records` the R-tree tables hold records, as the streamed table does.
void register_table(Builder& b, const TableSummary& s, sqlite::writer::Table table, std::vector<RtreeEntry> entries,
                    bool records = false) {
  const std::string& name = s.name;
  const std::string rtree = "rtree_" + name + "_geom";
  const auto& extent = s.extent;
  const auto real_or_null = [&](double v) { return extent ? Value(v) : Value(); };
  b.contents.push_back({Value(name), Value(std::string(s.spatial ? "features" : "attributes")), Value(name),
                        Value(std::string()), Value(now()), real_or_null(extent ? extent->min_x : 0),
                        real_or_null(extent ? extent->min_y : 0), real_or_null(extent ? extent->max_x : 0),
                        real_or_null(extent ? extent->max_y : 0), Value(s.srs)});
  if (s.spatial)
    b.geometry_columns.push_back({Value(name), Value(std::string("geom")), Value(s.type_name), Value(s.srs),
                                  Value(int64_t{z_code(s)}), Value(int64_t{s.m ? 1 : 0})});
  b.ogr_contents.push_back({Value(name), Value(int64_t(s.count))});

  for (const auto& [op, event, sign] : {std::tuple{"insert", "INSERT", "+"}, std::tuple{"delete", "DELETE", "-"}}) {
    const std::string trigger = std::string("trigger_") + op + "_feature_count_" + name;
    b.objects.push_back({"trigger", trigger, name,
                         "CREATE TRIGGER " + quote_ident(trigger) + " AFTER " + event + " ON " + quote_ident(name) +
                             " BEGIN UPDATE gpkg_ogr_contents SET feature_count = feature_count " + sign +
                             " 1 WHERE lower(table_name) = lower('" + quote_literal(name) + "'); END"});
  }
  b.sequences.emplace_back(name, s.max_fid);
  b.tables.push_back(std::move(table));

  if (!s.spatial) return;
  std::vector<sqlite::writer::Table> shadow(3);
  shadow[0].name = rtree + "_rowid";
  shadow[0].sql = "CREATE TABLE " + quote_ident(rtree + "_rowid") + "(rowid INTEGER PRIMARY KEY,nodeno)";
  shadow[1].name = rtree + "_node";
  shadow[1].sql = "CREATE TABLE " + quote_ident(rtree + "_node") + "(nodeno INTEGER PRIMARY KEY,data)";
  shadow[2].name = rtree + "_parent";
  shadow[2].sql = "CREATE TABLE " + quote_ident(rtree + "_parent") + "(nodeno INTEGER PRIMARY KEY,parentnode)";
  if (records) {
    RtreeRecords tree = build_rtree_records(std::move(entries));
    shadow[0].records = std::move(tree.rowid);
    shadow[1].records = std::move(tree.node);
    shadow[2].records = std::move(tree.parent);
  } else {
    RtreeRows tree = build_rtree(std::move(entries));
    shadow[0].rows = std::move(tree.rowid);
    shadow[1].rows = std::move(tree.node);
    shadow[2].rows = std::move(tree.parent);
  }
  for (auto& t : shadow) b.tables.push_back(std::move(t));
  b.objects.push_back({"table", rtree, rtree,
                       "CREATE VIRTUAL TABLE " + quote_ident(rtree) + " USING rtree(id, minx, maxx, miny, maxy)"});
  const std::string T = quote_ident(name), G = "\"geom\"", R = quote_ident(rtree);
  const std::string V = "ST_MinX(NEW." + G + "), ST_MaxX(NEW." + G + "),ST_MinY(NEW." + G + "), ST_MaxY(NEW." + G + ")";
  const std::pair<const char*, std::string> triggers[] = {
      {"insert", "AFTER INSERT ON " + T + " WHEN (new." + G + " NOT NULL AND NOT ST_IsEmpty(NEW." + G +
                     ")) BEGIN INSERT OR REPLACE INTO " + R + " VALUES (NEW.\"fid\"," + V + "); END"},
      {"update6", "AFTER UPDATE OF " + G + " ON " + T + " WHEN OLD.\"fid\" = NEW.\"fid\" AND (NEW." + G +
                      " NOTNULL AND NOT ST_IsEmpty(NEW." + G + ")) AND (OLD." + G + " NOTNULL AND NOT ST_IsEmpty(OLD." +
                      G + ")) BEGIN UPDATE " + R + " SET minx = ST_MinX(NEW." + G + "), maxx = ST_MaxX(NEW." + G +
                      "),miny = ST_MinY(NEW." + G + "), maxy = ST_MaxY(NEW." + G + ") WHERE id = NEW.\"fid\";END"},
      {"update7", "AFTER UPDATE OF " + G + " ON " + T + " WHEN OLD.\"fid\" = NEW.\"fid\" AND (NEW." + G +
                      " NOTNULL AND NOT ST_IsEmpty(NEW." + G + ")) AND (OLD." + G + " ISNULL OR ST_IsEmpty(OLD." + G +
                      ")) BEGIN INSERT INTO " + R + " VALUES (NEW.\"fid\"," + V + "); END"},
      {"update2", "AFTER UPDATE OF " + G + " ON " + T + " WHEN OLD.\"fid\" = NEW.\"fid\" AND (NEW." + G +
                      " ISNULL OR ST_IsEmpty(NEW." + G + ")) BEGIN DELETE FROM " + R + " WHERE id = OLD.\"fid\"; END"},
      {"update5", "AFTER UPDATE ON " + T + " WHEN OLD.\"fid\" != NEW.\"fid\" AND (NEW." + G +
                      " NOTNULL AND NOT ST_IsEmpty(NEW." + G + ")) BEGIN DELETE FROM " + R +
                      " WHERE id = OLD.\"fid\"; INSERT OR REPLACE INTO " + R + " VALUES (NEW.\"fid\"," + V + "); END"},
      {"update4", "AFTER UPDATE ON " + T + " WHEN OLD.\"fid\" != NEW.\"fid\" AND (NEW." + G + " ISNULL OR ST_IsEmpty(NEW." +
                      G + ")) BEGIN DELETE FROM " + R + " WHERE id IN (OLD.\"fid\", NEW.\"fid\"); END"},
      {"delete", "AFTER DELETE ON " + T + " WHEN old." + G + " NOT NULL BEGIN DELETE FROM " + R +
                     " WHERE id = OLD.\"fid\"; END"},
  };
  for (const auto& [suffix, body] : triggers) {
    const std::string trigger = rtree + "_" + suffix;
    b.objects.push_back({"trigger", trigger, name, "CREATE TRIGGER " + quote_ident(trigger) + " " + body});
  }
  b.extension(name, std::string("geom"), "gpkg_rtree_index", kRtreeExtension, "write-only");
}

int32_t blob_srs_of(int64_t srs) { return static_cast<int32_t>(std::clamp<int64_t>(srs, INT32_MIN, INT32_MAX)); }

}  // namespace

Result<void> Builder::add_layer(const kxvector::Layer& layer) {
  const std::string& name = layer.name;
  const crs::SpatialRef ref = crs::SpatialRef::from_layer(layer);
  const bool has_geometries =
      std::any_of(layer.features.begin(), layer.features.end(), [](const auto& f) { return f.geometry.has_value(); });
  const bool spatial = layer.geometry_type || has_geometries || !ref.is_empty();
  KX_RETURN_IF_ERROR(claim_tables(*this, name, spatial));
  const int64_t srs = spatial ? srs_id(ref, vector::trusted_epsg(layer), vector::coded_wkt(layer)) : 0;

  // A usable fid field supplies the row ids and is no column of its own.
  std::optional<size_t> fid_field = fid_field_of(layer.schema);
  std::vector<int64_t> ids;
  if (fid_field) {
    ids.reserve(layer.features.size());
    for (const auto& f : layer.features) {
      const auto id = as_id(f.get(*fid_field));
      if (!id) break;
      ids.push_back(*id);
    }
    std::vector<int64_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    if (ids.size() != layer.features.size() || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      fid_field.reset();
      ids.clear();
    }
  }
  // Otherwise ids the source stored are kept when none repeats (a
  // GeoPackage read and written again keeps its fids); else rows are
  // numbered from 1.
  if (!fid_field && kxvector::fids_are_stored(std::span<const kxvector::Feature>(layer.features)))
    for (const auto& f : layer.features) ids.push_back(static_cast<int64_t>(f.fid));
  if (!fid_field && ids.empty())
    for (size_t i = 0; i < layer.features.size(); ++i) ids.push_back(int64_t(i + 1));

  const auto columns = column_names(layer.schema, fid_field, spatial);
  KX_RETURN_IF_ERROR(check_width(name, spatial, columns.size()));
  RowFacts facts;
  facts.wide.assign(columns.size(), 0);
  // The serial walks over every row let Ctrl-C in now and then.
  size_t walked = 0;
  const auto walk = [&walked] {
    if ((++walked & 0xFFFF) == 0) kxbase::throw_if_cancelled();
  };
  for (const auto& f : layer.features) {
    walk();
    facts.see(f, layer.schema, columns);
  }
  const std::string type_name = facts.type_name(layer);

  std::vector<EncodedRow> rows = encode_rows(
      layer.features.size(), [&](size_t i) { return std::pair(&layer.features[i], ids[i]); }, spatial,
      blob_srs_of(srs), layer.schema, columns);

  std::optional<kxvector::BBox> extent;
  std::vector<RtreeEntry> entries;
  gather_boxes(rows, extent, entries);
  size_t compared = 0;
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
    if ((++compared & 0xFFFF) == 0) kxbase::throw_if_cancelled();  // long serial work
    return a.rowid < b.rowid;
  });

  TableSummary s{name, spatial, srs, type_name, facts.z, extent, layer.features.size(),
                 rows.empty() ? 0 : rows.back().rowid, facts.m};
  sqlite::writer::Table table{name, create_table_sql(name, spatial, type_name, layer.schema, columns, facts.wide), {},
                              {}, {}};
  table.rows.reserve(rows.size());
  for (auto& r : rows) {
    walk();
    table.rows.emplace_back(r.rowid, std::move(r.values));
  }
  register_table(*this, s, std::move(table), std::move(entries));
  return {};
}

// --- the same table from columns ---------------------------------------------

namespace {

// What a row's geometry tells the table: its kind and z for the
// declaration, its box for the extent and the R-tree.
struct RowGeometry {
  bool present = false;
  kxvector::GeometryType type = kxvector::GeometryType::Point;
  bool z = false;
  std::optional<kxvector::BBox> box;  // as EncodedRow::box: finite lower corner only
};

// The blob encode_geometry makes for the geometry of `wkb`, as a record
// value; the WKB is rewritten as bytes where it can be, decoded otherwise.
Result<RowGeometry> put_geometry(std::span<const uint8_t> wkb, int32_t srs, std::vector<uint8_t>& scratch,
                                 kxbase::sqlite::RecordEncoder& record) {
  RowGeometry out;
  out.present = true;
  const auto finite = [&](const kxvector::BBox& b) {
    if (std::isfinite(b.min_x) && std::isfinite(b.min_y)) out.box = b;
  };
  scratch.clear();
  // A multi-line's z is that of its first line, which may be empty while
  // others are not: it goes through the decode.
  uint32_t code = 0;
  if (wkb.size() >= 5) code = wkb[0] == 1 ? kxbase::load_le<uint32_t>(wkb.data() + 1) : kxbase::load_be<uint32_t>(wkb.data() + 1);
  const bool multi_line = (code > 65535 ? code & 0xFFFFu : code % 1000) == 5;
  const auto facts = multi_line ? std::nullopt : kxvector::geometry::wkb_rewrite(wkb, scratch);
  if (!facts) {
    auto g = kxvector::Geometry::from_wkb(wkb);
    if (!g.ok()) return kxbase::Err(Error(std::move(g).error()));
    const std::vector<uint8_t> blob = encode_geometry(*g, srs);
    record.blob(blob);
    out.type = g->type();
    out.z = ::gorvex::vector::geometry_has_z(*g);
    if (const auto b = g->bbox()) finite(*b);
    return out;
  }
  out.type = facts->type;
  out.z = facts->any && facts->z;
  const uint8_t flags = !facts->any ? 0x11 : facts->type == kxvector::GeometryType::Point ? 0x01 : 0x03;
  const size_t head = flags == 0x03 ? 40 : 8;
  uint8_t* p = record.blob(head + scratch.size());
  p[0] = 'G', p[1] = 'P', p[2] = 0, p[3] = flags;
  std::memcpy(p + 4, &srs, 4);  // little-endian hosts, as encode_geometry
  if (flags == 0x03) {
    const double env[4] = {facts->box.min_x, facts->box.max_x, facts->box.min_y, facts->box.max_y};
    std::memcpy(p + 8, env, 32);
  }
  if (!scratch.empty()) std::memcpy(p + head, scratch.data(), scratch.size());
  if (facts->any) finite(facts->box);
  return out;
}

// One attribute value as `stored` gives it.
void put_value(const ::gorvex::vector::ValueColumn& c, size_t row, FieldType type, kxbase::sqlite::RecordEncoder& record) {
  switch (c.kind(row)) {
    case kxvector::FieldValueKind::Integer: record.integer(c.numbers[row]); return;
    case kxvector::FieldValueKind::Float: record.real(std::bit_cast<double>(c.numbers[row])); return;
    case kxvector::FieldValueKind::Boolean: record.integer(c.numbers[row] != 0 ? 1 : 0); return;
    case kxvector::FieldValueKind::Blob: {
      const std::string_view t = c.text(row);
      record.blob(std::span(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
      return;
    }
    case kxvector::FieldValueKind::Text:
    case kxvector::FieldValueKind::Date: record.text(c.text(row)); return;
    case kxvector::FieldValueKind::DateTime: {
      const std::string_view t = c.text(row);
      const size_t blank = type == FieldType::DateTime ? t.find(' ') : std::string_view::npos;
      if (blank == std::string_view::npos) {
        record.text(t);
      } else {
        std::string fixed(t);
        fixed[blank] = 'T';
        record.text(fixed);
      }
      return;
    }
    case kxvector::FieldValueKind::Null: record.null(); return;
  }
}

}  // namespace

Result<bool> Builder::add_layer_columns(const kxvector::Layer& header, const ::gorvex::vector::LayerColumns& c) {
  if (fid_field_of(header.schema) || c.values.size() < header.schema.size()) return false;
  const std::string& name = header.name;
  const crs::SpatialRef ref = crs::SpatialRef::from_layer(header);
  const size_t n = c.size();
  // Stored ids become the row ids where they ascend, as a GeoPackage's
  // rows are read; others take the feature path, which sorts them.
  const int64_t* own_ids = nullptr;
  if (kxvector::fids_are_stored(std::span<const uint64_t>(c.fids))) {
    own_ids = reinterpret_cast<const int64_t*>(c.fids.data());
    for (size_t i = 1; i < n; ++i)
      if (own_ids[i] <= own_ids[i - 1]) return false;
  }
  const bool has_geometries = std::any_of(c.has_geometry.begin(), c.has_geometry.end(), [](uint8_t g) { return g != 0; });
  const bool spatial = header.geometry_type || has_geometries || !ref.is_empty();
  const auto columns = column_names(header.schema, std::nullopt, spatial);
  KX_RETURN_IF_ERROR(check_width(name, spatial, columns.size()));
  const kxvector::Schema& schema = header.schema;

  // Rows encoded into packed records on the pool, a run of rows per task.
  struct Run {
    std::vector<uint8_t> bytes;
    std::vector<size_t> ends;
    std::vector<RowGeometry> geometries;
  };
  constexpr size_t kRun = 4096;
  const size_t runs = (n + kRun - 1) / kRun;
  KX_RETURN_IF_ERROR(claim_tables(*this, name, spatial));
  const int64_t srs = spatial ? srs_id(ref, vector::trusted_epsg(header), vector::coded_wkt(header)) : 0;
  const int32_t blob_srs = blob_srs_of(srs);
  KX_ASSIGN_OR_RETURN(std::vector<Run> parts, par::try_map(runs, [&](size_t r) -> Result<Run> {
    Run run;
    kxbase::sqlite::RecordEncoder record;
    std::vector<uint8_t> scratch;
    const size_t first = r * kRun, end = std::min(n, first + kRun);
    // Room for the run's records up front: the WKB and texts as they are,
    // plus headers, blob headers and numbers; a buffer grown by doubling
    // would be copied and held with up to twice its size.
    const auto span_of = [&](const std::vector<uint64_t>& ends) -> size_t {
      return ends.empty() ? 0 : ends[end - 1] - (first == 0 ? 0 : ends[first - 1]);
    };
    size_t room = (end - first) * (16 + 10 * columns.size());
    if (spatial) room += span_of(c.wkb_ends) + 48 * (end - first);
    for (const auto& col : columns) room += span_of(c.values[col.first].ends);
    run.bytes.reserve(room);
    run.ends.reserve(end - first);
    run.geometries.resize(end - first);
    for (size_t i = first; i < end; ++i) {
      record.null();
      if (spatial) {
        if (c.has_geometry[i]) {
          KX_ASSIGN_OR_RETURN(run.geometries[i - first], put_geometry(c.wkb_of(i), blob_srs, scratch, record));
        } else {
          record.null();
        }
      }
      for (const auto& [pos, column] : columns) put_value(c.values[pos], i, schema.field(pos).field_type, record);
      record.finish(run.bytes);
      run.ends.push_back(run.bytes.size());
    }
    return run;
  }));

  RowFacts facts;
  facts.wide.assign(columns.size(), 0);
  for (size_t k = 0; k < columns.size(); ++k) {
    const size_t pos = columns[k].first;
    if (schema.field(pos).field_type != FieldType::Integer) continue;
    const ::gorvex::vector::ValueColumn& v = c.values[pos];
    for (size_t i = 0; i < n && !facts.wide[k]; ++i) {
      std::optional<int64_t> id;
      if (v.kind(i) == kxvector::FieldValueKind::Integer) id = v.numbers[i];
      else if (v.kind(i) == kxvector::FieldValueKind::Float) id = sqlite::saturating_i64(std::bit_cast<double>(v.numbers[i]));
      if (id && (*id < INT32_MIN || *id > INT32_MAX)) facts.wide[k] = 1;
    }
  }
  std::optional<kxvector::BBox> extent;
  std::vector<RtreeEntry> entries;
  sqlite::writer::Records records;
  int64_t rowid = 0;
  size_t row = 0;
  for (Run& run : parts) {
    if (own_ids) records.append_packed(std::move(run.bytes), run.ends, std::span(own_ids + row, run.ends.size()));
    else records.append_packed(std::move(run.bytes), run.ends, rowid + 1);
    for (size_t k = 0; k < run.ends.size(); ++k, ++row) {
      rowid = own_ids ? own_ids[row] : rowid + 1;
      const RowGeometry& g = run.geometries[k];
      if (g.present) facts.see_geometry(g.type, g.z);
      if (g.box) {
        EncodedRow row;
        row.rowid = rowid;
        row.box = g.box;
        gather_boxes(std::span(&row, 1), extent, entries);
      }
    }
  }
  const std::string type_name = facts.type_name(header);
  TableSummary summary{name, spatial, srs, type_name, facts.z, extent, n, rowid};
  sqlite::writer::Table table{name, create_table_sql(name, spatial, type_name, schema, columns, facts.wide), {}, {},
                              std::move(records)};
  register_table(*this, summary, std::move(table), std::move(entries), true);
  return true;
}

// --- the same table, batch by batch ------------------------------------------

struct FeatureTableStream::State {
  kxvector::Layer header;
  int64_t srs = 0;
  std::vector<std::pair<size_t, std::string>> columns;
  RowFacts facts;
  std::optional<kxvector::BBox> extent;
  std::vector<RtreeEntry> entries;
  sqlite::writer::Records records;
  int64_t last_rowid = 0;
};

FeatureTableStream::FeatureTableStream(Builder& builder, std::unique_ptr<State> state)
    : builder_(&builder), state_(std::move(state)) {}
FeatureTableStream::FeatureTableStream(FeatureTableStream&&) noexcept = default;
FeatureTableStream& FeatureTableStream::operator=(FeatureTableStream&&) noexcept = default;
FeatureTableStream::~FeatureTableStream() = default;

bool FeatureTableStream::streamable(const kxvector::Layer& header) {
  // A header without geometry type or CRS is spatial only if a row has a
  // geometry, and fid values must all be seen before they may be row ids.
  return (header.geometry_type || !crs::SpatialRef::from_layer(header).is_empty()) &&
         !fid_field_of(header.schema);
}

Result<FeatureTableStream> FeatureTableStream::begin(Builder& builder, const kxvector::Layer& header) {
  if (!streamable(header))
    return kxbase::Err(Error::invalid_argument("layer '" + header.name + "' cannot be written batch by batch"));
  KX_RETURN_IF_ERROR(check_width(header.name, true, column_names(header.schema, std::nullopt, true).size()));
  KX_RETURN_IF_ERROR(claim_tables(builder, header.name, true));
  auto s = std::make_unique<State>();
  s->header.name = header.name;
  s->header.schema = header.schema;
  s->header.geometry_type = header.geometry_type;
  s->header.crs = header.crs;
  s->srs = builder.srs_id(crs::SpatialRef::from_layer(header), vector::trusted_epsg(header),
                          vector::coded_wkt(header));
  s->columns = column_names(header.schema, std::nullopt, true);
  s->facts.wide.assign(s->columns.size(), 0);
  return FeatureTableStream(builder, std::move(s));
}

Result<void> FeatureTableStream::append(std::span<const kxvector::Feature> features) { return append(features, {}); }

int32_t FeatureTableStream::blob_srs() const { return blob_srs_of(state_->srs); }

namespace {

// One attribute value into a record, as encode_record gives `stored`'s value.
void put_field(const FieldValue& v, FieldType type, kxbase::sqlite::RecordEncoder& record) {
  switch (v.kind()) {
    case kxvector::FieldValueKind::Integer: record.integer(*v.if_integer()); return;
    case kxvector::FieldValueKind::Float: record.real(*v.if_float()); return;
    case kxvector::FieldValueKind::Boolean: record.integer(*v.if_boolean() ? 1 : 0); return;
    case kxvector::FieldValueKind::Blob: record.blob(*v.if_blob()); return;
    case kxvector::FieldValueKind::Text: record.text(*v.if_text()); return;
    case kxvector::FieldValueKind::Date: record.text(v.if_date()->text); return;
    case kxvector::FieldValueKind::DateTime: {
      const std::string& t = v.if_date_time()->text;
      const size_t blank = type == FieldType::DateTime ? t.find(' ') : std::string::npos;
      if (blank == std::string::npos) {
        record.text(t);
      } else {
        std::string fixed = t;
        fixed[blank] = 'T';
        record.text(fixed);
      }
      return;
    }
    case kxvector::FieldValueKind::Null: record.null(); return;
  }
}

// At most the bytes of a value's record cell: its body and a serial type.
size_t field_room(const FieldValue& v) {
  if (const auto* t = v.if_text()) return 9 + t->size();
  if (const auto* d = v.if_date()) return 9 + d->text.size();
  if (const auto* d = v.if_date_time()) return 9 + d->text.size();
  if (const auto* b = v.if_blob()) return 9 + b->size();
  return 9 + 8;
}

}  // namespace

Result<void> FeatureTableStream::append(std::span<const kxvector::Feature> features,
                                        std::span<const StoredGeometry* const> stored) {
  State& s = *state_;
  if (!stored.empty() && stored.size() != features.size())
    return kxbase::Err(Error::invalid_argument("stored geometries do not match the rows"));
  for (size_t i = 0; i < features.size(); ++i) {
    s.facts.see(features[i], s.header.schema, s.columns);
    // A stored blob is 2-D without m: only its kind is new to the facts.
    if (!stored.empty() && stored[i]) s.facts.see_geometry(stored[i]->facts.type, false);
  }
  // Rows encoded on the pool straight into packed records, a chunk of rows
  // per task; each chunk's buffer becomes a block of the table as it is.
  // Row ids: the rows' own ids while they ascend (the stream copies a
  // GeoPackage, whose rows come in rowid order, also through a filter),
  // else the next free one.
  std::vector<int64_t> rowids(features.size());
  for (size_t i = 0; i < features.size(); ++i) {
    const int64_t own = static_cast<int64_t>(features[i].fid);
    s.last_rowid = own > s.last_rowid ? own : s.last_rowid + 1;
    rowids[i] = s.last_rowid;
  }
  const int32_t blob_srs = blob_srs_of(s.srs);
  constexpr size_t kChunk = 1024;
  const size_t n = features.size(), chunks = (n + kChunk - 1) / kChunk;
  struct Chunk {
    std::vector<uint8_t> bytes;
    std::vector<size_t> ends;
    std::vector<std::optional<kxvector::BBox>> boxes;  // as EncodedRow::box
  };
  std::vector<Chunk> parts(chunks);
  kxbase::global_pool().parallel_for(chunks, [&](size_t c) {
    Chunk& part = parts[c];
    const size_t begin = c * kChunk, end = std::min(n, begin + kChunk);
    // Room for the chunk's records at once (an upper bound: pages left
    // unused are never touched); a buffer grown by doubling would be
    // copied, and kept with up to twice its size.
    std::vector<std::vector<uint8_t>> blobs(end - begin);
    size_t room = 0;
    for (size_t i = begin; i < end; ++i) {
      const kxvector::Feature& f = features[i];
      const StoredGeometry* g = stored.empty() ? nullptr : stored[i];
      std::optional<kxvector::BBox> box;
      if (g) {
        box = g->facts.box;
        room += g->blob.size();
      } else if (f.geometry) {
        box = f.geometry->bbox();  // one walk for the blob's envelope and the R-tree
        blobs[i - begin] = encode_geometry(*f.geometry, blob_srs, box);
        room += blobs[i - begin].size();
      }
      room += 9 + 2 * 9 + 9;
      for (const auto& [pos, column] : s.columns) room += field_room(f.get(pos));
      part.boxes.push_back(box && std::isfinite(box->min_x) && std::isfinite(box->min_y) ? box : std::nullopt);
    }
    part.bytes.reserve(room);
    part.ends.reserve(end - begin);
    kxbase::sqlite::RecordEncoder record;
    for (size_t i = begin; i < end; ++i) {
      const kxvector::Feature& f = features[i];
      const StoredGeometry* g = stored.empty() ? nullptr : stored[i];
      record.null();
      if (g) record.blob(g->blob);
      else if (f.geometry) record.blob(blobs[i - begin]);
      else record.null();
      std::vector<uint8_t>().swap(blobs[i - begin]);
      for (const auto& [pos, column] : s.columns) put_field(f.get(pos), s.header.schema.field(pos).field_type, record);
      record.finish(part.bytes);
      part.ends.push_back(part.bytes.size());
    }
  });
  for (size_t c = 0; c < chunks; ++c) {
    const std::span<const int64_t> ids = std::span<const int64_t>(rowids).subspan(c * kChunk, parts[c].ends.size());
    for (size_t k = 0; k < parts[c].boxes.size(); ++k) {
      if (!parts[c].boxes[k]) continue;
      EncodedRow row;
      row.rowid = ids[k];
      row.box = parts[c].boxes[k];
      gather_boxes(std::span(&row, 1), s.extent, s.entries);
    }
    s.records.append_packed(std::move(parts[c].bytes), parts[c].ends, ids);
  }
  return {};
}

void FeatureTableStream::finish() && {
  State& s = *state_;
  const std::string type_name = s.facts.type_name(s.header);
  TableSummary summary{s.header.name, true, s.srs, type_name, s.facts.z, s.extent, s.records.size(),
                       s.last_rowid, s.facts.m};
  sqlite::writer::Table table{s.header.name,
                              create_table_sql(s.header.name, true, type_name, s.header.schema, s.columns, s.facts.wide),
                              {}, {}, std::move(s.records)};
  register_table(*builder_, summary, std::move(table), std::move(s.entries), true);
  state_.reset();
}

}  // namespace gorvex::drivers::gpkg
