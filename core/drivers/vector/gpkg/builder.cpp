#include "core/cancelled.h"
#include "core/drivers/vector/gpkg/builder.h"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>

#include "base/atomic_file.h"
#include "base/text.h"

namespace gorvex::drivers::gpkg {
namespace {

using sqlite::Value;
using sqlite::writer::SchemaObject;
using sqlite::writer::Table;

Value text(std::string s) { return Value(std::move(s)); }
Value integer(int64_t v) { return Value(v); }

const char* const kWgs84 =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],"
    "AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\","
    "0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],AXIS[\"Latitude\",NORTH],AXIS[\"Longitude\",EAST],"
    "AUTHORITY[\"EPSG\",\"4326\"]]";
const char* const kUndefinedSrs =
    "LOCAL_CS[\"Undefined SRS\",LOCAL_DATUM[\"unknown\",32767],UNIT[\"unknown\",0],AXIS[\"Easting\",EAST],"
    "AXIS[\"Northing\",NORTH]]";

struct Fixed {
  const char* name;
  const char* sql;
  std::vector<std::vector<size_t>> unique;
};

const Fixed kSrs{"gpkg_spatial_ref_sys",
                 "CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER PRIMARY KEY, organization "
                 "TEXT NOT NULL, organization_coordsys_id INTEGER NOT NULL, definition  TEXT NOT NULL, description TEXT)",
                 {}};
const Fixed kContents{
    "gpkg_contents",
    "CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL, identifier TEXT "
    "UNIQUE, description TEXT DEFAULT '', last_change DATETIME NOT NULL DEFAULT "
    "(strftime('%Y-%m-%dT%H:%M:%fZ','now')), min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER, "
    "CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id))",
    {{0}, {2}}};
const Fixed kOgrContents{"gpkg_ogr_contents",
                         "CREATE TABLE gpkg_ogr_contents(table_name TEXT NOT NULL PRIMARY KEY,feature_count INTEGER "
                         "DEFAULT NULL)",
                         {{0}}};
const Fixed kGeometryColumns{
    "gpkg_geometry_columns",
    "CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, geometry_type_name TEXT "
    "NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL, CONSTRAINT pk_geom_cols PRIMARY KEY "
    "(table_name, column_name), CONSTRAINT uk_gc_table_name UNIQUE (table_name), CONSTRAINT fk_gc_tn FOREIGN KEY "
    "(table_name) REFERENCES gpkg_contents(table_name), CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) REFERENCES "
    "gpkg_spatial_ref_sys (srs_id))",
    {{0, 1}, {0}}};
const Fixed kTileMatrixSet{
    "gpkg_tile_matrix_set",
    "CREATE TABLE gpkg_tile_matrix_set (table_name TEXT NOT NULL PRIMARY KEY,srs_id INTEGER NOT NULL,min_x DOUBLE NOT "
    "NULL,min_y DOUBLE NOT NULL,max_x DOUBLE NOT NULL,max_y DOUBLE NOT NULL,CONSTRAINT fk_gtms_table_name FOREIGN KEY "
    "(table_name) REFERENCES gpkg_contents(table_name),CONSTRAINT fk_gtms_srs FOREIGN KEY (srs_id) REFERENCES "
    "gpkg_spatial_ref_sys (srs_id))",
    {{0}}};
const Fixed kTileMatrix{
    "gpkg_tile_matrix",
    "CREATE TABLE gpkg_tile_matrix (table_name TEXT NOT NULL,zoom_level INTEGER NOT NULL,matrix_width INTEGER NOT "
    "NULL,matrix_height INTEGER NOT NULL,tile_width INTEGER NOT NULL,tile_height INTEGER NOT NULL,pixel_x_size DOUBLE "
    "NOT NULL,pixel_y_size DOUBLE NOT NULL,CONSTRAINT pk_ttm PRIMARY KEY (table_name, zoom_level),CONSTRAINT "
    "fk_tmm_table_name FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name))",
    {{0, 1}}};
const Fixed kExtensions{"gpkg_extensions",
                        "CREATE TABLE gpkg_extensions (table_name TEXT,column_name TEXT,extension_name TEXT NOT "
                        "NULL,definition TEXT NOT NULL,scope TEXT NOT NULL,CONSTRAINT ge_tce UNIQUE (table_name, "
                        "column_name, extension_name))",
                        {{0, 1, 2}}};
const Fixed kMetadata{"gpkg_metadata",
                      "CREATE TABLE gpkg_metadata (id INTEGER CONSTRAINT m_pk PRIMARY KEY ASC NOT NULL,md_scope TEXT "
                      "NOT NULL DEFAULT 'dataset',md_standard_uri TEXT NOT NULL,mime_type TEXT NOT NULL DEFAULT "
                      "'text/xml',metadata TEXT NOT NULL DEFAULT '')",
                      {}};
const Fixed kMetadataReference{
    "gpkg_metadata_reference",
    "CREATE TABLE gpkg_metadata_reference (reference_scope TEXT NOT NULL,table_name TEXT,column_name TEXT,row_id_value "
    "INTEGER,timestamp DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),md_file_id INTEGER NOT "
    "NULL,md_parent_id INTEGER,CONSTRAINT crmr_mfi_fk FOREIGN KEY (md_file_id) REFERENCES gpkg_metadata(id),CONSTRAINT "
    "crmr_mpi_fk FOREIGN KEY (md_parent_id) REFERENCES gpkg_metadata(id))",
    {}};
const Fixed kCoverageAncillary{
    "gpkg_2d_gridded_coverage_ancillary",
    "CREATE TABLE gpkg_2d_gridded_coverage_ancillary (id INTEGER PRIMARY KEY AUTOINCREMENT NOT "
    "NULL,tile_matrix_set_name TEXT NOT NULL UNIQUE,datatype TEXT NOT NULL DEFAULT 'integer',scale REAL NOT NULL "
    "DEFAULT 1.0,offset REAL NOT NULL DEFAULT 0.0,precision REAL DEFAULT 1.0,data_null REAL,grid_cell_encoding TEXT "
    "DEFAULT 'grid-value-is-center',uom TEXT,field_name TEXT DEFAULT 'Height',quantity_definition TEXT DEFAULT "
    "'Height',CONSTRAINT fk_g2dgtct_name FOREIGN KEY(tile_matrix_set_name) REFERENCES gpkg_tile_matrix_set ( "
    "table_name ) CHECK (datatype in ('integer','float')))",
    {{1}}};
const Fixed kTileAncillary{
    "gpkg_2d_gridded_tile_ancillary",
    "CREATE TABLE gpkg_2d_gridded_tile_ancillary (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,tpudt_name TEXT NOT "
    "NULL,tpudt_id INTEGER NOT NULL,scale REAL NOT NULL DEFAULT 1.0,offset REAL NOT NULL DEFAULT 0.0,min REAL DEFAULT "
    "NULL,max REAL DEFAULT NULL,mean REAL DEFAULT NULL,std_dev REAL DEFAULT NULL,CONSTRAINT fk_g2dgtat_name FOREIGN "
    "KEY (tpudt_name) REFERENCES gpkg_contents(table_name),UNIQUE (tpudt_name, tpudt_id))",
    {{1, 2}}};
const Fixed kSequence{"sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)", {}};

const Fixed* const kAllFixed[] = {&kSrs,      &kContents,          &kOgrContents,       &kGeometryColumns,
                                  &kTileMatrixSet, &kTileMatrix, &kExtensions,        &kMetadata,
                                  &kMetadataReference, &kCoverageAncillary, &kTileAncillary, &kSequence};

Table fixed_table(const Fixed& f, const std::vector<Row>& rows) {
  Table t{f.name, f.sql, {}, f.unique};
  t.rows.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) t.rows.emplace_back(int64_t(i + 1), rows[i]);
  return t;
}

}  // namespace

std::string quote_ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string quote_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out;
}

std::string now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const time_t secs = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
  struct tm tm;
  gmtime_r(&secs, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

Builder::Builder() {
  spatial_ref_sys.push_back({-1, {text("Undefined Cartesian SRS"), Value(), text("NONE"), integer(-1),
                                  text("undefined"), text("undefined Cartesian coordinate reference system")}});
  spatial_ref_sys.push_back({0, {text("Undefined geographic SRS"), Value(), text("NONE"), integer(0),
                                 text("undefined"), text("undefined geographic coordinate reference system")}});
  spatial_ref_sys.push_back({4326, {text("WGS 84 geodetic"), Value(), text("EPSG"), integer(4326), text(kWgs84),
                                    text("longitude/latitude coordinates in decimal degrees on the WGS 84 spheroid")}});
  const struct {
    const char* column;
    const char* message;
    const char* condition;
  } checks[] = {
      {"zoom_level", "zoom_level cannot be less than 0", "(NEW.zoom_level < 0)"},
      {"matrix_width", "matrix_width cannot be less than 1", "(NEW.matrix_width < 1)"},
      {"matrix_height", "matrix_height cannot be less than 1", "(NEW.matrix_height < 1)"},
      {"pixel_x_size", "pixel_x_size must be greater than 0", "NOT (NEW.pixel_x_size > 0)"},
      {"pixel_y_size", "pixel_y_size must be greater than 0", "NOT (NEW.pixel_y_size > 0)"},
  };
  for (const auto& c : checks) {
    for (const char* op : {"insert", "update"}) {
      const std::string name = std::string("gpkg_tile_matrix_") + c.column + "_" + op;
      const std::string event = std::string(op) == "insert" ? "INSERT" : std::string("UPDATE OF ") + c.column;
      objects.push_back({"trigger", name, "gpkg_tile_matrix",
                         "CREATE TRIGGER '" + name + "' BEFORE " + event +
                             " ON 'gpkg_tile_matrix' FOR EACH ROW BEGIN SELECT RAISE(ABORT, '" + op +
                             " on table ''gpkg_tile_matrix'' violates constraint: " + c.message + "') WHERE " +
                             c.condition + "; END"});
    }
  }
}

bool Builder::can_claim(std::string_view name) const {
  if (kxbase::ascii_istarts_with(name, "sqlite_")) return false;
  for (const Fixed* f : kAllFixed)
    if (kxbase::ascii_iequals(f->name, name)) return false;
  for (const auto& c : claimed)
    if (kxbase::ascii_iequals(c, name)) return false;
  return true;
}

Result<void> Builder::claim(std::string_view name) {
  if (!can_claim(name)) return kxbase::Err(Error::invalid_argument("two tables are named '" + std::string(name) + "'"));
  claimed.emplace_back(name);
  return {};
}

bool Builder::srs_taken(int64_t id) const {
  return std::any_of(spatial_ref_sys.begin(), spatial_ref_sys.end(), [&](const SrsRow& r) { return r.srs_id == id; });
}

int64_t Builder::fresh_srs_id() {
  do ++next_srs_id;
  while (srs_taken(next_srs_id));
  return next_srs_id;
}

int64_t Builder::srs_id(const crs::SpatialRef& ref, std::optional<uint32_t> epsg,
                        std::optional<std::string> definition) {
  const auto org_is = [](const Row& r, const char* org) { return r[2].if_text() && *r[2].if_text() == org; };
  if (ref.is_empty()) {
    for (const auto& r : spatial_ref_sys)
      if (r.values[3] == Value(int64_t{99999})) return r.srs_id;
    // An id taken by another row (an EPSG code 99999) would give two rows
    // one rowid: the undefined row then gets a fresh id.
    const int64_t id = srs_taken(99999) ? fresh_srs_id() : 99999;
    spatial_ref_sys.push_back({id, {text("Undefined SRS"), Value(), text("GDAL"), integer(99999), text(kUndefinedSrs),
                                    text("Custom undefined coordinate reference system")}});
    return id;
  }
  if (epsg == 4326u) return 4326;
  if (epsg) {
    for (const auto& r : spatial_ref_sys)
      if (org_is(r.values, "EPSG") && r.values[3] == Value(int64_t{*epsg})) return r.srs_id;
    const int64_t id = srs_taken(*epsg) ? fresh_srs_id() : int64_t{*epsg};
    spatial_ref_sys.push_back({id, {text(ref.name().value_or("EPSG:" + std::to_string(*epsg))), Value(), text("EPSG"),
                                    integer(*epsg), text(definition.value_or("")), Value()}});
    return id;
  }
  std::string def = definition ? std::move(*definition) : ref.to_wkt().value_or("");
  for (const auto& r : spatial_ref_sys) {
    if (!org_is(r.values, "NONE") || !r.values[4].if_text() || *r.values[4].if_text() != def) continue;
    if (!r.values[3].if_integer()) break;
    return r.srs_id;
  }
  const int64_t id = fresh_srs_id();
  spatial_ref_sys.push_back(
      {id, {text(ref.name().value_or("Unknown")), Value(), text("NONE"), integer(id), text(std::move(def)), Value()}});
  return id;
}

void Builder::extension(std::optional<std::string> table, std::optional<std::string> column, std::string name,
                        std::string definition, std::string scope) {
  Row row{table ? text(*table) : Value(), column ? text(*column) : Value(), text(std::move(name)),
          text(std::move(definition)), text(std::move(scope))};
  if (std::find(extensions.begin(), extensions.end(), row) == extensions.end()) extensions.push_back(std::move(row));
}

std::vector<uint8_t> Builder::finish() && {
  std::stable_sort(spatial_ref_sys.begin(), spatial_ref_sys.end(),
                   [](const SrsRow& a, const SrsRow& b) { return a.srs_id < b.srs_id; });
  std::vector<Table> out;
  Table srs{kSrs.name, kSrs.sql, {}, kSrs.unique};
  for (auto& r : spatial_ref_sys) srs.rows.emplace_back(r.srs_id, std::move(r.values));
  out.push_back(std::move(srs));
  out.push_back(fixed_table(kContents, contents));
  out.push_back(fixed_table(kOgrContents, ogr_contents));
  out.push_back(fixed_table(kGeometryColumns, geometry_columns));
  out.push_back(fixed_table(kTileMatrixSet, tile_matrix_set));
  out.push_back(fixed_table(kTileMatrix, tile_matrix));
  out.push_back(fixed_table(kExtensions, extensions));
  if (!metadata.empty()) {
    out.push_back(fixed_table(kMetadata, metadata));
    out.push_back(fixed_table(kMetadataReference, metadata_reference));
  }
  if (!coverage_ancillary.empty()) {
    out.push_back(fixed_table(kCoverageAncillary, coverage_ancillary));
    out.push_back(fixed_table(kTileAncillary, tile_ancillary));
    sequences.emplace_back(kCoverageAncillary.name, int64_t(coverage_ancillary.size()));
    sequences.emplace_back(kTileAncillary.name, int64_t(tile_ancillary.size()));
  }
  for (auto& t : tables) out.push_back(std::move(t));
  std::vector<Row> seq;
  for (const auto& [name, value] : sequences) seq.push_back({text(name), integer(value)});
  out.push_back(fixed_table(kSequence, seq));
  return sqlite::writer::write_database_with_indexes(std::move(out), {}, objects, 10400, 0x47504B47);
}

std::string_view builder_table_sql(std::string_view name) {
  for (const Fixed* f : kAllFixed)
    if (name == f->name) return f->sql;
  return {};
}

LayerParts Builder::into_layer_parts() && {
  LayerParts parts;
  std::stable_sort(spatial_ref_sys.begin(), spatial_ref_sys.end(),
                   [](const SrsRow& a, const SrsRow& b) { return a.srs_id < b.srs_id; });
  for (auto& r : spatial_ref_sys) parts.spatial_ref_sys.push_back(std::move(r.values));
  parts.contents = std::move(contents);
  parts.geometry_columns = std::move(geometry_columns);
  parts.ogr_contents = std::move(ogr_contents);
  parts.extensions = std::move(extensions);
  parts.tables = std::move(tables);
  for (auto& o : objects)
    if (o.tbl_name != "gpkg_tile_matrix") parts.objects.push_back(std::move(o));
  parts.sequences = std::move(sequences);
  return parts;
}

Result<void> write(std::span<const kxvector::Layer> layers, const std::string& path) {
  Builder b;
  for (const auto& layer : layers) KX_RETURN_IF_ERROR(b.add_layer(layer));
  const std::vector<uint8_t> image = std::move(b).finish();
  KX_RETURN_IF_ERROR(check_cancelled());  // before anything is on disk
  KX_RETURN_IF_ERROR(kxbase::write_file_atomic(
      path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size())));
  return {};
}

std::optional<Result<void>> write_columns(const kxvector::Layer& header, const vector::LayerColumns& columns,
                                          const std::string& path) {
  // What reading the layer freed is given back before the records and the
  // image are made.
  ::malloc_trim(0);
  Builder b;
  Result<bool> added = b.add_layer_columns(header, columns);
  if (!added.ok()) return Result<void>(kxbase::Err(std::move(added).error()));
  if (!*added) return std::nullopt;
  const std::vector<uint8_t> image = std::move(b).finish();
  return [&]() -> Result<void> {
    KX_RETURN_IF_ERROR(check_cancelled());  // before anything is on disk
    KX_RETURN_IF_ERROR(kxbase::write_file_atomic(
        path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size())));
    return {};
  }();
}

}  // namespace gorvex::drivers::gpkg
