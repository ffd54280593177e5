// GeoPackage reading: the feature tables of a file as Layers. Rows
// are decoded leaf by leaf on the worker pool; the field types are inferred
// from the stored values while the features are built.
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>

#include "base/text.h"
#include "base/thread_pool.h"
#include "vector_lib/file_bytes.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/curve.h"
#include "base/sqlite/format.h"
#include "base/sqlite/wal.h"
#include "vector_lib/geopackage/geopackage.h"

namespace kxvector::geopackage {
namespace {

using sqlite::Db;
using sqlite::Row;
using sqlite::RowWithId;
using sqlite::SqlVal;
using sqlite::TableMeta;

const SqlVal* at(const Row& row, std::optional<size_t> i) { return i && *i < row.size() ? &row[*i] : nullptr; }

// Position of a column by name (ASCII case folded), else the standard one.
std::optional<size_t> column(const TableMeta& meta, std::string_view name, size_t standard) {
  for (size_t i = 0; i < meta.columns.size(); ++i)
    if (kxbase::ascii_iequals(meta.columns[i], name)) return i;
  return standard;
}

// The CRS record of a layer whose geometry column names srs_id.
void resolve_crs(const Db& db, int64_t srs_id, Layer& layer) {
  std::optional<uint32_t> code;
  if (srs_id > 0) code = static_cast<uint32_t>(srs_id);
  const TableMeta* meta = db.table("gpkg_spatial_ref_sys");
  std::optional<Row> found;
  if (meta) {
    auto rows = db.select_all("gpkg_spatial_ref_sys");
    const auto id_col = column(*meta, "srs_id", 1);
    if (rows.ok())
      for (Row& row : *rows) {
        const SqlVal* id = at(row, id_col);
        if (id && id->as_i64() == srs_id) {
          found = std::move(row);
          break;
        }
      }
  }
  if (!found) {
    // Nothing stored: the id is taken for an EPSG code.
    if (code) {
      layer.set_crs_epsg(*code);
      if (auto wkt = crs_services::ogc_wkt_from_epsg(*code)) layer.set_crs_wkt(std::move(*wkt));
    }
    return;
  }
  // The code is what the row's organisation says: a custom or undefined
  // spatial reference gets none, whatever its id.
  const SqlVal* org = at(*found, column(*meta, "organization", 2));
  const SqlVal* org_id = at(*found, column(*meta, "organization_coordsys_id", 3));
  const SqlVal* definition = at(*found, column(*meta, "definition", 4));
  code.reset();
  if (org && org->if_text() && kxbase::ascii_iequals(*org->if_text(), "EPSG")) {
    const std::optional<int64_t> id = org_id ? org_id->as_i64() : std::nullopt;
    const int64_t c = id.value_or(srs_id);
    if (c > 0 && c <= std::numeric_limits<uint32_t>::max()) code = static_cast<uint32_t>(c);
  }
  std::optional<std::string> wkt;
  if (definition && definition->if_text()) {
    const std::string_view text = kxbase::ascii_trim(*definition->if_text());
    if (!text.empty() && !kxbase::ascii_iequals(text, "undefined")) wkt = std::string(text);
  }
  if (wkt) {
    if (!code && srs_id <= 0) code = crs_services::epsg_from_wkt_lenient(*wkt);
    layer.set_crs_wkt(std::move(wkt));
    if (code) layer.set_crs_epsg(*code);
    return;
  }
  if (code) {
    layer.set_crs_epsg(*code);
    if (auto text = crs_services::ogc_wkt_from_epsg(*code)) layer.set_crs_wkt(std::move(*text));
  }
}

std::optional<GeometryType> declared_type(std::string_view declared) {
  std::string name = kxbase::ascii_upper(declared);
  while (!name.empty() && (name.back() == 'Z' || name.back() == 'M')) name.pop_back();
  static constexpr std::pair<std::string_view, GeometryType> kTypes[] = {
      {"POINT", GeometryType::Point},
      {"LINESTRING", GeometryType::LineString},
      {"POLYGON", GeometryType::Polygon},
      {"MULTIPOINT", GeometryType::MultiPoint},
      {"MULTILINESTRING", GeometryType::MultiLineString},
      {"MULTIPOLYGON", GeometryType::MultiPolygon},
      {"GEOMETRYCOLLECTION", GeometryType::GeometryCollection},
  };
  for (const auto& [n, t] : kTypes)
    if (n == name) return t;
  // Curve columns hold curves, which are read linearised.
  return geometry::linearized_kind(name);
}

// Field types seen in the values, joined: Integer and Float give Float,
// Date and DateTime give DateTime, any other two different types give Text.
enum class Seen : uint8_t { None, Integer, Float, Text, Date, DateTime, Blob };

Seen join(Seen a, Seen b) {
  if (a == Seen::None || a == b) return b;
  if (b == Seen::None) return a;
  if ((a == Seen::Integer && b == Seen::Float) || (a == Seen::Float && b == Seen::Integer)) return Seen::Float;
  if ((a == Seen::Date && b == Seen::DateTime) || (a == Seen::DateTime && b == Seen::Date)) return Seen::DateTime;
  return Seen::Text;
}

// A text that starts as a date (YYYY-MM-DD) is a date, or a date-time when a
// time follows after a "T" or a space, as GeoPackage stores DATETIME values.
Seen classify(const SqlVal& v) {
  if (v.if_integer()) return Seen::Integer;
  if (v.if_real()) return Seen::Float;
  if (const auto* t = v.if_text()) {
    if (t->size() < 10 || (*t)[4] != '-' || (*t)[7] != '-') return Seen::Text;
    return t->size() > 10 && ((*t)[10] == 'T' || (*t)[10] == ' ') ? Seen::DateTime : Seen::Date;
  }
  if (v.if_blob()) return Seen::Blob;
  return Seen::None;
}

FieldType field_type(Seen s) {
  switch (s) {
    case Seen::Integer: return FieldType::Integer;
    case Seen::Float: return FieldType::Float;
    case Seen::Date: return FieldType::Date;
    case Seen::DateTime: return FieldType::DateTime;
    case Seen::Blob: return FieldType::Blob;
    default: return FieldType::Text;
  }
}

FieldValue field_value(SqlVal&& v) {
  if (const auto* i = v.if_integer()) return FieldValue::integer(*i);
  if (const auto* r = v.if_real()) return FieldValue::real(*r);
  if (auto* t = std::get_if<std::string>(&v)) return FieldValue::text(std::move(*t));
  if (auto* b = std::get_if<kxbase::sqlite::Bytes>(&v)) return FieldValue::blob(std::move(*b));
  return FieldValue::null();
}

struct Roles {
  std::optional<size_t> fid;
  std::optional<size_t> geometry;
  std::vector<size_t> attributes;
};

// The rows of one leaf as features with their stored ids (fixed up once
// every row's position is known) and the field types their values show.
struct LeafPart {
  std::vector<Feature> features;
  std::vector<int64_t> ids;
  std::vector<Seen> seen;
  // The first geometry of the leaf that does not decode; it fails the read.
  std::optional<GeoError> error;
};

void read_leaf(const Db& db, uint32_t leaf, const TableMeta& meta, const Roles& roles, LeafPart& part) {
  std::vector<RowWithId> rows;
  db.leaf_rows(leaf, meta, rows);
  part.seen.assign(roles.attributes.size(), Seen::None);
  part.features.reserve(rows.size());
  part.ids.reserve(rows.size());
  for (auto& [rowid, row] : rows) {
    Feature f;
    int64_t id = rowid;
    if (const SqlVal* v = at(row, roles.fid))
      if (const auto stored = v->as_i64()) id = *stored;
    if (const SqlVal* g = at(row, roles.geometry))
      if (const auto* blob = g->if_blob()) {
        auto decoded = Geometry::from_gpkg_wkb(*blob);
        if (!decoded.ok()) {
          part.error = std::move(decoded).error();
          return;
        }
        f.geometry = std::move(decoded.value().first);
      }
    f.attributes.resize(roles.attributes.size());
    for (size_t a = 0; a < roles.attributes.size(); ++a) {
      const size_t c = roles.attributes[a];
      if (c >= row.size()) continue;
      part.seen[a] = join(part.seen[a], classify(row[c]));
      f.attributes[a] = field_value(std::move(row[c]));
    }
    part.features.push_back(std::move(f));
    part.ids.push_back(id);
  }
}

}  // namespace

namespace {

GeoResult<Db> open_db(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, read_file_bytes(path));
  // Commits still in the write-ahead log are part of the database.
  kxbase::sqlite::FileHeader header;
  if (!kxbase::sqlite::check_header(bytes, header)) {
    if (auto log = read_file_bytes(kxbase::sqlite::wal_path(path)); log.ok())
      if (auto merged = kxbase::sqlite::apply_wal(bytes, log.value(), header.page_size)) bytes = std::move(*merged);
  }
  return Db::from_bytes(std::move(bytes));
}

}  // namespace

GeoResult<Layer> read(const std::string& path) {
  KX_ASSIGN_OR_RETURN(Db db, open_db(path));
  return read_first_layer(db);
}

GeoResult<std::vector<Layer>> read_all(const std::string& path) {
  KX_ASSIGN_OR_RETURN(Db db, open_db(path));
  KX_ASSIGN_OR_RETURN(std::vector<std::string> names, layer_names(db));
  if (names.empty()) return kxbase::Err(GeoError::gpkg_schema("no feature layers found"));
  std::vector<Layer> layers;
  layers.reserve(names.size());
  for (const std::string& name : names) {
    KX_ASSIGN_OR_RETURN(Layer layer, extract_layer(db, name));
    layers.push_back(std::move(layer));
  }
  return layers;
}

GeoResult<Layer> read_first_layer(const Db& db) {
  KX_ASSIGN_OR_RETURN(std::vector<std::string> names, layer_names(db));
  if (names.empty()) return kxbase::Err(GeoError::gpkg_schema("no feature layers found"));
  return extract_layer(db, names.front());
}

GeoResult<std::vector<std::string>> layer_names(const Db& db) {
  std::vector<std::string> out;
  if (db.table("gpkg_contents")) {
    KX_ASSIGN_OR_RETURN(std::vector<Row> rows, db.select_all("gpkg_contents"));
    for (const Row& row : rows) {
      if (row.size() < 2) continue;
      const std::string* kind = row[1].if_text();
      const std::string* name = row[0].if_text();
      if (kind && name && *kind == "features") out.push_back(*name);
    }
    return out;
  }
  // A spatial SQLite database of the other kind (GDAL's SQLite layout or
  // SpatiaLite) describes its tables in `geometry_columns` and stores
  // geometries in blobs of its own: none of its tables is a feature table
  // here, and taking its metadata tables for layers would invent one.
  if (db.table("geometry_columns")) return out;
  for (std::string_view name : db.table_names())
    if (!name.starts_with("gpkg_") && !name.starts_with("sqlite_")) out.emplace_back(name);
  return out;
}

GeoResult<Layer> extract_layer(const Db& db, std::string_view table) {
  const TableMeta* meta = db.table(table);
  if (!meta) return kxbase::Err(GeoError::gpkg_schema("table '" + std::string(table) + "' not found"));

  // Geometry column, its declared type and srs_id.
  std::optional<std::string> geometry_column;
  std::string type_name = "GEOMETRY";
  int64_t srs_id = 4326;
  if (db.table("gpkg_geometry_columns")) {
    auto rows = db.select_all("gpkg_geometry_columns");
    if (rows.ok())
      for (const Row& row : *rows) {
        const std::string* name = row.empty() ? nullptr : row[0].if_text();
        if ((name ? std::string_view(*name) : std::string_view()) != table) continue;
        geometry_column = row.size() > 1 && row[1].if_text() ? *row[1].if_text() : std::string("geom");
        if (row.size() > 2 && row[2].if_text()) type_name = *row[2].if_text();
        srs_id = row.size() > 3 ? row[3].as_i64().value_or(4326) : 4326;
        break;
      }
  }
  if (!geometry_column) {
    for (const std::string& c : meta->columns)
      for (std::string_view known : {"geom", "shape", "geometry", "the_geom", "wkb_geometry"})
        if (!geometry_column && kxbase::ascii_iequals(c, known)) geometry_column = c;
    if (!geometry_column) geometry_column = "geom";
  }

  Layer layer{std::string(table)};
  resolve_crs(db, srs_id, layer);
  layer.geometry_type = declared_type(type_name);

  Roles roles;
  for (size_t i = 0; i < meta->columns.size(); ++i) {
    const std::string& c = meta->columns[i];
    if (!roles.fid && c.size() == 3 && kxbase::ascii_iequals(c, "fid")) roles.fid = i;
    else if (!roles.geometry && kxbase::ascii_iequals(c, *geometry_column)) roles.geometry = i;
    else roles.attributes.push_back(i);
  }

  KX_ASSIGN_OR_RETURN(std::vector<uint32_t> leaves, db.leaf_pages(table));
  std::vector<LeafPart> parts(leaves.size());
  kxbase::global_pool().parallel_for(leaves.size(),
                                     [&](size_t i) { read_leaf(db, leaves[i], *meta, roles, parts[i]); });

  for (LeafPart& part : parts)
    if (part.error) return kxbase::Err(std::move(*part.error));
  std::vector<Seen> seen(roles.attributes.size(), Seen::None);
  size_t total = 0;
  for (const LeafPart& part : parts) {
    total += part.features.size();
    for (size_t a = 0; a < seen.size(); ++a) seen[a] = join(seen[a], part.seen[a]);
  }
  for (size_t a = 0; a < roles.attributes.size(); ++a)
    layer.add_field(FieldDef(meta->columns[roles.attributes[a]], field_type(seen[a])));
  // A repeated column name keeps its first position only: values follow the
  // schema's positions.
  const bool repeated = layer.schema.fields().size() != roles.attributes.size();
  layer.features.reserve(total);
  int64_t position = 0;
  for (LeafPart& part : parts) {
    for (size_t k = 0; k < part.features.size(); ++k, ++position) {
      Feature& f = part.features[k];
      // The stored id, but never below the row's position.
      f.fid = static_cast<uint64_t>(std::max(part.ids[k], position));
      if (repeated) {
        std::vector<FieldValue> kept;
        for (size_t a = 0; a < roles.attributes.size(); ++a)
          if (layer.schema.field_index(meta->columns[roles.attributes[a]]) == kept.size())
            kept.push_back(std::move(f.attributes[a]));
        f.attributes = std::move(kept);
      }
      layer.features.push_back(std::move(f));
    }
    part = LeafPart{};
  }
  return layer;
}

}  // namespace kxvector::geopackage
