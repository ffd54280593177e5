// GeoPackage writing: one layer as a fresh file with the three metadata
// tables, the seeded spatial references, the feature table and its rows.
// Names are quoted with doubled inner quotes; a layer named like a metadata
// table or a field named like the geometry column is refused before
// anything is built.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "base/atomic_file.h"
#include "base/text.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/geopackage/geopackage.h"

namespace kxvector::geopackage {

const std::string_view kSpatialRefSysSql =
    "CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL,srs_id INTEGER NOT NULL,organization TEXT NOT "
    "NULL,organization_coordsys_id INTEGER NOT NULL,definition TEXT NOT NULL,description TEXT)";
const std::string_view kContentsSql =
    "CREATE TABLE gpkg_contents (table_name TEXT NOT NULL,data_type TEXT NOT NULL,identifier TEXT,description TEXT "
    "DEFAULT '',last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),min_x REAL,min_y "
    "REAL,max_x REAL,max_y REAL,srs_id INTEGER)";
const std::string_view kGeometryColumnsSql =
    "CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL,column_name TEXT NOT NULL,geometry_type_name TEXT "
    "NOT NULL,srs_id INTEGER NOT NULL,z TINYINT NOT NULL,m TINYINT NOT NULL)";

namespace {

using sqlite::Db;
using sqlite::Row;
using sqlite::SqlVal;

constexpr std::string_view kWgs84 =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
    "UNIT[\"degree\",0.0174532925199433]]";
constexpr int64_t kFirstCustomSrsId = 100000;

SqlVal text(std::string_view s) { return SqlVal(std::string(s)); }

std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool is_fid(std::string_view name) { return name.size() == 3 && kxbase::ascii_iequals(name, "fid"); }

std::string_view sql_type(FieldType t) {
  switch (t) {
    case FieldType::Integer: return "INTEGER";
    // The GeoPackage boolean type: stored as 0/1, read back as booleans.
    case FieldType::Boolean: return "BOOLEAN";
    case FieldType::Float: return "REAL";
    case FieldType::Blob: return "BLOB";
    // The declared types other readers type the ISO texts by.
    case FieldType::Date: return "DATE";
    case FieldType::DateTime: return "DATETIME";
    default: return "TEXT";
  }
}

SqlVal stored(const FieldValue& v) {
  switch (v.kind()) {
    case FieldValueKind::Integer: return SqlVal(*v.if_integer());
    case FieldValueKind::Float: return SqlVal(*v.if_float());
    case FieldValueKind::Text: return text(*v.if_text());
    case FieldValueKind::Boolean: return SqlVal(int64_t{*v.if_boolean() ? 1 : 0});
    case FieldValueKind::Blob: return SqlVal(*v.if_blob());
    case FieldValueKind::Date: return text(v.if_date()->text);
    case FieldValueKind::DateTime: return text(v.if_date_time()->text);
    case FieldValueKind::Null: break;
  }
  return SqlVal();
}

std::string_view type_name(const std::optional<GeometryType>& t) {
  if (!t) return "GEOMETRY";
  switch (*t) {
    case GeometryType::Point: return "POINT";
    case GeometryType::LineString: return "LINESTRING";
    case GeometryType::Polygon: return "POLYGON";
    case GeometryType::MultiPoint: return "MULTIPOINT";
    case GeometryType::MultiLineString: return "MULTILINESTRING";
    case GeometryType::MultiPolygon: return "MULTIPOLYGON";
    case GeometryType::GeometryCollection: return "GEOMETRYCOLLECTION";
  }
  return "GEOMETRY";
}

// The srs ids present in gpkg_spatial_ref_sys.
GeoResult<std::vector<int64_t>> srs_ids(const Db& db) {
  KX_ASSIGN_OR_RETURN(std::vector<Row> rows, db.select_all("gpkg_spatial_ref_sys"));
  std::vector<int64_t> out;
  for (const Row& row : rows)
    if (row.size() >= 2)
      if (const auto id = row[1].as_i64()) out.push_back(*id);
  return out;
}

GeoResult<void> seed_srs(Db& db) {
  const Row rows[] = {
      {text("WGS 84 geodetic"), SqlVal(int64_t{4326}), text("EPSG"), SqlVal(int64_t{4326}), text(kWgs84), SqlVal()},
      {text("Undefined Cartesian SRS"), SqlVal(int64_t{-1}), text("NONE"), SqlVal(int64_t{-1}), text("undefined"),
       SqlVal()},
      {text("Undefined geographic SRS"), SqlVal(int64_t{0}), text("NONE"), SqlVal(int64_t{0}), text("undefined"),
       SqlVal()},
  };
  for (const Row& row : rows) KX_RETURN_IF_ERROR(db.insert("gpkg_spatial_ref_sys", row));
  return {};
}

// The quoted name of the WKT's CRS ("PROJCS[\"name\"..."), if any.
std::string wkt_name(std::string_view wkt) {
  const size_t open = wkt.find('"');
  if (open == std::string_view::npos) return "Custom";
  const size_t close = wkt.find('"', open + 1);
  if (close == std::string_view::npos || close == open + 1) return "Custom";
  return std::string(wkt.substr(open + 1, close - open - 1));
}

// The srs_id of the layer, adding its gpkg_spatial_ref_sys row when missing.
// The code the CRS is written as (crs_services::written_epsg) is its own id;
// any other CRS gets a custom row (organization NONE, ids from 100000)
// rather than a label it may not match.
GeoResult<int64_t> ensure_srs_row(Db& db, const Layer& layer) {
  KX_ASSIGN_OR_RETURN(std::vector<int64_t> present, srs_ids(db));
  const auto has = [&](int64_t id) { return std::find(present.begin(), present.end(), id) != present.end(); };
  const std::optional<std::string>& wkt = layer.crs ? layer.crs->wkt : std::nullopt;
  if (const std::optional<uint32_t> code = crs_services::written_epsg(layer)) {
    const int64_t id = *code;
    if (id == 0 || has(id)) return id;
    // The registry's definition, which readers take as the code's own.
    std::string definition = crs_services::ogc_wkt_from_epsg(*code).value_or(wkt.value_or("undefined"));
    std::string name = crs_services::crs_name_from_epsg(*code).value_or("EPSG:" + std::to_string(id));
    KX_RETURN_IF_ERROR(db.insert("gpkg_spatial_ref_sys", Row{text(name), SqlVal(id), text("EPSG"), SqlVal(id),
                                                               text(definition), SqlVal()}));
    return id;
  }
  if (!wkt) return 4326;  // no CRS at all: the GeoPackage default
  int64_t id = kFirstCustomSrsId;
  while (has(id)) ++id;
  KX_RETURN_IF_ERROR(db.insert("gpkg_spatial_ref_sys",
                               Row{text(wkt_name(*wkt)), SqlVal(id), text("NONE"), SqlVal(id), text(*wkt), SqlVal()}));
  return id;
}

// min_x, min_y, max_x, max_y over every coordinate; Null when there is none.
std::array<SqlVal, 4> extent(const Layer& layer) {
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  double max_x = -min_x, max_y = -min_x;
  bool any = false;
  for (const Feature& f : layer.features) {
    if (!f.geometry) continue;
    f.geometry->for_each_coord([&](const Coord& c) {
      any = true;
      if (!std::isnan(c.x)) min_x = std::min(min_x, c.x), max_x = std::max(max_x, c.x);
      if (!std::isnan(c.y)) min_y = std::min(min_y, c.y), max_y = std::max(max_y, c.y);
    });
  }
  if (!any) return {SqlVal(), SqlVal(), SqlVal(), SqlVal()};
  return {SqlVal(min_x), SqlVal(min_y), SqlVal(max_x), SqlVal(max_y)};
}

GeoResult<void> check_names(std::span<const Layer> layers) {
  std::vector<std::string_view> seen;
  for (const Layer& layer : layers) {
    if (kxbase::ascii_istarts_with(layer.name, "gpkg_") || kxbase::ascii_istarts_with(layer.name, "sqlite_") ||
        kxbase::ascii_istarts_with(layer.name, "rtree_"))
      return kxbase::Err(GeoError::gpkg_schema("layer name '" + layer.name + "' is reserved for GeoPackage tables"));
    for (std::string_view other : seen)
      if (kxbase::ascii_iequals(other, layer.name))
        return kxbase::Err(GeoError::gpkg_schema("two layers are named '" + layer.name + "'"));
    seen.push_back(layer.name);
    for (const FieldDef& f : layer.schema.fields())
      if (kxbase::ascii_iequals(f.name, "geom"))
        return kxbase::Err(GeoError::gpkg_schema("field name '" + f.name + "' is taken by the geometry column"));
  }
  return {};
}

// The rowid of every feature. A field named fid gives the feature ids, as
// the table's fid column is where other writers put such a field's values:
// taken in feature order, an Integer value from 0 up is the feature's id
// (unique), and a feature without one (Null, or -1, the unset id) takes the
// next after the largest so far, as an insert without an id would. Without
// such a field the rows are numbered 1, 2, 3, ... in feature order.
GeoResult<std::vector<int64_t>> feature_ids(const Layer& layer, std::optional<size_t> fid_field) {
  std::vector<int64_t> ids(layer.features.size(), 0);
  int64_t largest = 0;
  std::unordered_set<int64_t> seen;
  for (size_t k = 0; k < ids.size(); ++k) {
    const FieldValue* v = fid_field ? &layer.features[k].get(*fid_field) : nullptr;
    const int64_t* given = v ? v->if_integer() : nullptr;
    if (v && !v->is_null() && (given == nullptr || *given < -1))
      return kxbase::Err(GeoError::gpkg_schema("feature " + std::to_string(k) + " has a '" +
                                               layer.schema.field(*fid_field).name +
                                               "' value that is no feature id (an integer from 0)"));
    if (given && *given >= 0) {
      ids[k] = *given;
    } else {
      if (largest == std::numeric_limits<int64_t>::max())
        return kxbase::Err(GeoError::gpkg_schema("no feature id is left after the largest"));
      ids[k] = largest + 1;
    }
    if (!seen.insert(ids[k]).second)
      return kxbase::Err(GeoError::gpkg_schema("feature id " + std::to_string(ids[k]) + " occurs twice"));
    largest = std::max(largest, ids[k]);
  }
  return ids;
}

GeoResult<void> write_layer(Db& db, const Layer& layer) {
  KX_ASSIGN_OR_RETURN(const int64_t srs_id, ensure_srs_row(db, layer));

  std::vector<size_t> fields;
  std::optional<size_t> fid_field;
  std::string sql = "CREATE TABLE " + quoted(layer.name) + " (\n  fid INTEGER PRIMARY KEY,\n  \"geom\" BLOB";
  const auto& defs = layer.schema.fields();
  for (size_t i = 0; i < defs.size(); ++i) {
    if (is_fid(defs[i].name)) {
      if (!fid_field) fid_field = i;
      continue;
    }
    fields.push_back(i);
    sql += ",\n  " + quoted(defs[i].name) + " " + std::string(sql_type(defs[i].field_type));
  }
  sql += "\n)";
  KX_RETURN_IF_ERROR(db.create_table(sql));

  // Readers that build features keep the blobs' z and m only where the
  // column declares them.
  bool any_z = false, any_m = false;
  for (const Feature& f : layer.features)
    if (f.geometry) any_z = any_z || f.geometry->has_z(), any_m = any_m || f.geometry->has_m();
  KX_RETURN_IF_ERROR(db.insert("gpkg_geometry_columns",
                               Row{text(layer.name), text("geom"), text(type_name(layer.geometry_type)),
                                   SqlVal(srs_id), SqlVal(int64_t{any_z ? 1 : 0}), SqlVal(int64_t{any_m ? 1 : 0})}));
  auto box = extent(layer);
  KX_RETURN_IF_ERROR(db.insert("gpkg_contents",
                               Row{text(layer.name), text("features"), text(layer.name), text(""),
                                   text("2024-01-01T00:00:00Z"), std::move(box[0]), std::move(box[1]),
                                   std::move(box[2]), std::move(box[3]), SqlVal(srs_id)}));
  KX_ASSIGN_OR_RETURN(const std::vector<int64_t> fids, feature_ids(layer, fid_field));
  std::vector<size_t> order(layer.features.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  // Rows are appended in rowid order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return fids[a] < fids[b]; });
  for (size_t k : order) {
    const Feature& f = layer.features[k];
    Row row;
    row.reserve(2 + fields.size());
    row.push_back(SqlVal());  // fid: the rowid
    if (f.geometry) row.push_back(SqlVal(f.geometry->to_gpkg_wkb(static_cast<int32_t>(srs_id))));
    else row.push_back(SqlVal());
    for (size_t i : fields) row.push_back(stored(f.get(i)));
    KX_RETURN_IF_ERROR(db.insert(layer.name, std::move(row), fids[k]));
  }
  return {};
}

}  // namespace

GeoResult<Db> layers_to_db(std::span<const Layer> layers) {
  KX_RETURN_IF_ERROR(check_names(layers));
  Db db = Db::new_empty();
  KX_RETURN_IF_ERROR(db.create_table(kSpatialRefSysSql));
  KX_RETURN_IF_ERROR(db.create_table(kContentsSql));
  KX_RETURN_IF_ERROR(db.create_table(kGeometryColumnsSql));
  KX_RETURN_IF_ERROR(seed_srs(db));
  for (const Layer& layer : layers) KX_RETURN_IF_ERROR(write_layer(db, layer));
  return db;
}

GeoResult<void> write(const Layer& layer, const std::string& path) {
  KX_ASSIGN_OR_RETURN(Db db, layers_to_db(std::span(&layer, 1)));
  const std::vector<uint8_t> bytes = db.to_bytes();
  KX_RETURN_IF_ERROR(kxbase::write_file_atomic(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return {};
}

}  // namespace kxvector::geopackage
