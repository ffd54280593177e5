// Raster content of a GeoPackage: tile pyramid tables with their contents,
// matrix rows and triggers, the gridded coverage extension rows, and XML
// metadata documents.
#include <algorithm>

#include "core/drivers/vector/gpkg/builder.h"

namespace gorvex::drivers::gpkg {
namespace {

using sqlite::Value;

const char* const kCoverageUri = "http://docs.opengeospatial.org/is/17-066r1/17-066r1.html";
const char* const kMetadataUri = "http://www.geopackage.org/spec120/#extension_metadata";
const char* const kGdalUri = "http://gdal.org";

Value text(std::string s) { return Value(std::move(s)); }
Value real_or_null(const std::optional<double>& v) { return v ? Value(*v) : Value(); }

}  // namespace

Result<std::vector<int64_t>> Builder::add_tiles(const std::string& table, const std::string& data_type, int64_t srs,
                                                const Extent& contents_extent, const Extent& matrix_set_extent,
                                                const std::vector<TileMatrix>& matrices, std::vector<Tile> tiles) {
  KX_RETURN_IF_ERROR(claim(table));
  contents.push_back({text(table), text(data_type), text(table), text(""), text(now()), Value(contents_extent[0]),
                      Value(contents_extent[1]), Value(contents_extent[2]), Value(contents_extent[3]), Value(srs)});
  tile_matrix_set.push_back({text(table), Value(srs), Value(matrix_set_extent[0]), Value(matrix_set_extent[1]),
                             Value(matrix_set_extent[2]), Value(matrix_set_extent[3])});
  for (const auto& m : matrices)
    tile_matrix.push_back({text(table), Value(m.zoom_level), Value(m.matrix_width), Value(m.matrix_height),
                           Value(m.tile_width), Value(m.tile_height), Value(m.pixel_x_size), Value(m.pixel_y_size)});
  std::vector<int64_t> ids;
  sqlite::writer::Table t{table,
                          "CREATE TABLE " + quote_ident(table) +
                              " (id INTEGER PRIMARY KEY AUTOINCREMENT,zoom_level INTEGER NOT NULL,tile_column INTEGER "
                              "NOT NULL,tile_row INTEGER NOT NULL,tile_data BLOB NOT NULL,UNIQUE (zoom_level, "
                              "tile_column, tile_row))",
                          {},
                          {{1, 2, 3}}};
  t.rows.reserve(tiles.size());
  for (size_t i = 0; i < tiles.size(); ++i) {
    const int64_t id = int64_t(i + 1);
    ids.push_back(id);
    t.rows.emplace_back(id, std::vector<Value>{Value(), Value(tiles[i].zoom_level), Value(tiles[i].tile_column),
                                               Value(tiles[i].tile_row), Value(std::move(tiles[i].data))});
  }
  sequences.emplace_back(table, int64_t(tiles.size()));
  tables.push_back(std::move(t));
  const std::string T = quote_ident(table), L = quote_literal(table);
  for (const std::string op : {"insert", "update"}) {
    const bool insert = op == "insert";
    const std::string event = insert ? "INSERT" : "UPDATE OF";
    const auto col = [&](const char* c) { return insert ? std::string() : std::string(" ") + c; };
    const std::string zoom = table + "_zoom_" + op;
    objects.push_back({"trigger", zoom, table,
                       "CREATE TRIGGER " + quote_ident(zoom) + " BEFORE " + event + col("zoom_level") + " ON " + T +
                           " FOR EACH ROW BEGIN SELECT RAISE(ABORT, '" + op + " on table ''" + L +
                           "'' violates constraint: zoom_level not specified for table in gpkg_tile_matrix') WHERE NOT "
                           "(NEW.zoom_level IN (SELECT zoom_level FROM gpkg_tile_matrix WHERE lower(table_name) = "
                           "lower('" + L + "'))) ; END"});
    for (const auto& [column, limit] : {std::pair{"tile_column", "matrix_width"}, std::pair{"tile_row", "matrix_height"}}) {
      const std::string name = table + "_" + column + "_" + op;
      objects.push_back(
          {"trigger", name, table,
           "CREATE TRIGGER " + quote_ident(name) + " BEFORE " + event + col(column) + " ON " + T +
               " FOR EACH ROW BEGIN SELECT RAISE(ABORT, '" + op + " on table ''" + L + "'' violates constraint: " +
               column + " cannot be < 0') WHERE (NEW." + column + " < 0) ; SELECT RAISE(ABORT, '" + op +
               " on table ''" + L + "'' violates constraint: " + column + " must by < " + limit +
               " specified for table and zoom level in gpkg_tile_matrix') WHERE NOT (NEW." + column + " < (SELECT " +
               limit + " FROM gpkg_tile_matrix WHERE lower(table_name) = lower('" + L +
               "') AND zoom_level = NEW.zoom_level)); END"});
    }
  }
  return ids;
}

void Builder::add_coverage(const std::string& table, const CoverageInfo& info, std::vector<TileAncillary> tiles) {
  const bool has_3d = std::any_of(spatial_ref_sys.begin(), spatial_ref_sys.end(),
                                  [](const SrsRow& r) { return r.values[3] == Value(int64_t{4979}); });
  if (!has_3d) {
    // 4979 is an EPSG code; a custom row already holding that id keeps it.
    const int64_t id = srs_taken(4979) ? fresh_srs_id() : 4979;
    spatial_ref_sys.push_back({id, {text("WGS 84 3D"), Value(), text("EPSG"), Value(int64_t{4979}), text("undefined"), Value()}});
  }
  coverage_ancillary.push_back({Value(), text(table), text(info.datatype), Value(info.scale), Value(info.offset),
                                Value(1.0), real_or_null(info.data_null), text("grid-value-is-area"), Value(),
                                text("Height"), text("Height")});
  for (const auto& t : tiles)
    tile_ancillary.push_back({Value(), text(table), Value(t.tile_id), Value(t.scale), Value(t.offset),
                              real_or_null(t.min), real_or_null(t.max), real_or_null(t.mean), real_or_null(t.std_dev)});
  extension(std::string("gpkg_2d_gridded_coverage_ancillary"), std::nullopt, "gpkg_2d_gridded_coverage", kCoverageUri,
            "read-write");
  extension(std::string("gpkg_2d_gridded_tile_ancillary"), std::nullopt, "gpkg_2d_gridded_coverage", kCoverageUri,
            "read-write");
  extension(table, std::string("tile_data"), "gpkg_2d_gridded_coverage", kCoverageUri, "read-write");
}

void Builder::add_metadata(const std::string& table, std::string document) {
  metadata.push_back({Value(), text("dataset"), text(kGdalUri), text("text/xml"), text(std::move(document))});
  const int64_t id = int64_t(metadata.size());
  metadata_reference.push_back({text("table"), text(table), Value(), Value(), text(now()), Value(id), Value()});
  extension(std::string("gpkg_metadata"), std::nullopt, "gpkg_metadata", kMetadataUri, "read-write");
  extension(std::string("gpkg_metadata_reference"), std::nullopt, "gpkg_metadata", kMetadataUri, "read-write");
}

}  // namespace gorvex::drivers::gpkg
