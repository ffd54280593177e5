// One layer as a GeoPackage feature table (or attribute table) inside the
// Builder: its rows, gpkg_ rows, feature-count triggers and R-tree.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "base/thread_pool.h"
#include "core/drivers/vector/gpkg/blob.h"
#include "core/drivers/vector/gpkg/builder.h"
#include "core/drivers/vector/writer_common.h"
#include "core/par.h"
#include "core/sqlite/value.h"
#include "core/vector.h"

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

}  // namespace

Result<void> Builder::add_layer(const kxvector::Layer& layer) {
  const std::string& name = layer.name;
  const crs::SpatialRef ref = crs::SpatialRef::from_layer(layer);
  const bool has_geometries =
      std::any_of(layer.features.begin(), layer.features.end(), [](const auto& f) { return f.geometry.has_value(); });
  const bool spatial = layer.geometry_type || has_geometries || !ref.is_empty();
  const std::string rtree = "rtree_" + name + "_geom";
  // Every table this layer makes is claimed before anything changes.
  std::vector<std::string> names{name};
  if (spatial)
    for (const char* suffix : {"", "_rowid", "_node", "_parent"}) names.push_back(rtree + suffix);
  for (size_t i = 0; i < names.size(); ++i) {
    bool clash = !can_claim(names[i]);
    for (size_t j = 0; j < i; ++j) clash = clash || kxbase::ascii_iequals(names[i], names[j]);
    if (clash) return kxbase::Err(Error::invalid_argument("two tables are named '" + names[i] + "'"));
  }
  for (auto& n : names) claimed.push_back(std::move(n));

  const int64_t srs = spatial ? srs_id(ref, vector::trusted_epsg(layer), vector::coded_wkt(layer)) : 0;

  // Geometry type name and z flag.
  std::optional<kxvector::GeometryType> type;
  bool z = false;
  if (!has_geometries) {
    type = layer.geometry_type;
  } else {
    bool mixed = false;
    for (const auto& f : layer.features) {
      if (!f.geometry) continue;
      z = z || gorvex::vector::geometry_has_z(*f.geometry);
      if (!type && !mixed) type = f.geometry->type();
      else if (type && *type != f.geometry->type()) mixed = true;
    }
    if (mixed) type.reset();
  }
  const std::string type_name = type ? kxbase::ascii_upper(kxvector::geometry_type_name(*type)) : "GEOMETRY";

  // A usable fid field supplies the row ids and is no column of its own.
  const auto& fields = layer.schema.fields();
  std::optional<size_t> fid_field;
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].field_type == FieldType::Integer && kxbase::ascii_iequals(fields[i].name, "fid")) {
      fid_field = i;
      break;
    }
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
  if (!fid_field)
    for (size_t i = 0; i < layer.features.size(); ++i) ids.push_back(int64_t(i + 1));

  // Columns: renamed on a case-folded clash, declared by field type.
  std::vector<std::string> taken{"fid"};
  if (spatial) taken.push_back("geom");
  std::string sql = "CREATE TABLE " + quote_ident(name) + " ( \"fid\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL";
  if (spatial) sql += ", \"geom\" " + type_name;
  std::vector<size_t> columns;  // schema positions written
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i == fid_field) continue;
    const auto free = [&](const std::string& n) {
      return std::none_of(taken.begin(), taken.end(), [&](const std::string& t) { return kxbase::ascii_iequals(t, n); });
    };
    std::string column = fields[i].name;
    for (size_t k = 1; !free(column); ++k) column = fields[i].name + "_" + std::to_string(k);
    taken.push_back(column);
    std::string declared;
    switch (fields[i].field_type) {
      case FieldType::Integer: {
        bool small = true;
        for (const auto& f : layer.features)
          if (const auto v = as_id(f.get(i)); v && (*v < INT32_MIN || *v > INT32_MAX)) small = false;
        declared = small ? "MEDIUMINT" : "INTEGER";
        break;
      }
      case FieldType::Float: declared = "REAL"; break;
      case FieldType::Text:
        declared = fields[i].width ? "TEXT(" + std::to_string(fields[i].width) + ")" : "TEXT";
        break;
      case FieldType::Boolean: declared = "BOOLEAN"; break;
      case FieldType::Blob: declared = "BLOB"; break;
      case FieldType::Date: declared = "DATE"; break;
      case FieldType::DateTime: declared = "DATETIME"; break;
      case FieldType::Json: declared = "TEXT"; break;
    }
    sql += ", " + quote_ident(column) + " " + declared;
    columns.push_back(i);
  }
  sql += ")";

  // Rows, encoded in parallel.
  const int32_t blob_srs = static_cast<int32_t>(std::clamp<int64_t>(srs, INT32_MIN, INT32_MAX));
  std::vector<EncodedRow> rows(layer.features.size());
  const size_t workers = std::max<size_t>(1, kxbase::global_pool().size());
  const size_t chunk = std::max<size_t>(256, rows.size() / (4 * workers) + 1);
  par::chunks_mut(std::span(rows), chunk, [&](size_t c, std::span<EncodedRow> part) {
    for (size_t k = 0; k < part.size(); ++k) {
      const size_t i = c * chunk + k;
      const auto& f = layer.features[i];
      EncodedRow& r = part[k];
      r.rowid = ids[i];
      r.values.reserve(2 + columns.size());
      r.values.emplace_back();
      if (spatial) {
        if (f.geometry) {
          r.values.emplace_back(encode_geometry(*f.geometry, blob_srs));
          if (auto box = f.geometry->bbox(); box && std::isfinite(box->min_x) && std::isfinite(box->min_y)) r.box = box;
        } else {
          r.values.emplace_back();
        }
      }
      for (size_t pos : columns) r.values.push_back(stored(f.get(pos), fields[pos].field_type));
    }
  });

  // Extent and R-tree entries in feature order.
  std::optional<kxvector::BBox> extent;
  std::vector<RtreeEntry> entries;
  for (const auto& r : rows) {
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
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.rowid < b.rowid; });
  const int64_t max_fid = rows.empty() ? 0 : rows.back().rowid;

  const auto real_or_null = [&](double v) { return extent ? Value(v) : Value(); };
  contents.push_back({Value(name), Value(std::string(spatial ? "features" : "attributes")), Value(name),
                      Value(std::string()), Value(now()), real_or_null(extent ? extent->min_x : 0),
                      real_or_null(extent ? extent->min_y : 0), real_or_null(extent ? extent->max_x : 0),
                      real_or_null(extent ? extent->max_y : 0), Value(srs)});
  if (spatial)
    geometry_columns.push_back({Value(name), Value(std::string("geom")), Value(type_name), Value(srs),
                                Value(int64_t{z ? 1 : 0}), Value(int64_t{0})});
  ogr_contents.push_back({Value(name), Value(int64_t(layer.features.size()))});

  for (const auto& [op, event, sign] : {std::tuple{"insert", "INSERT", "+"}, std::tuple{"delete", "DELETE", "-"}}) {
    const std::string trigger = std::string("trigger_") + op + "_feature_count_" + name;
    objects.push_back({"trigger", trigger, name,
                       "CREATE TRIGGER " + quote_ident(trigger) + " AFTER " + event + " ON " + quote_ident(name) +
                           " BEGIN UPDATE gpkg_ogr_contents SET feature_count = feature_count " + sign +
                           " 1 WHERE lower(table_name) = lower('" + quote_literal(name) + "'); END"});
  }
  sequences.emplace_back(name, max_fid);
  sqlite::writer::Table table{name, sql, {}, {}};
  table.rows.reserve(rows.size());
  for (auto& r : rows) table.rows.emplace_back(r.rowid, std::move(r.values));
  tables.push_back(std::move(table));

  if (!spatial) return {};
  RtreeRows tree = build_rtree(std::move(entries));
  tables.push_back({rtree + "_rowid", "CREATE TABLE " + quote_ident(rtree + "_rowid") + "(rowid INTEGER PRIMARY KEY,nodeno)",
                    std::move(tree.rowid), {}});
  tables.push_back({rtree + "_node", "CREATE TABLE " + quote_ident(rtree + "_node") + "(nodeno INTEGER PRIMARY KEY,data)",
                    std::move(tree.node), {}});
  tables.push_back({rtree + "_parent",
                    "CREATE TABLE " + quote_ident(rtree + "_parent") + "(nodeno INTEGER PRIMARY KEY,parentnode)",
                    std::move(tree.parent), {}});
  objects.push_back({"table", rtree, rtree,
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
    objects.push_back({"trigger", trigger, name, "CREATE TRIGGER " + quote_ident(trigger) + " " + body});
  }
  extension(name, std::string("geom"), "gpkg_rtree_index", kRtreeExtension, "write-only");
  return {};
}

}  // namespace gorvex::drivers::gpkg
