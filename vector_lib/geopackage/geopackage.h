// The vector library's GeoPackage reader and minimal writer, on its own
// in-memory SQLite image (vector_lib/sqlite).
//
// The reader turns each feature table a file lists into a Layer (`read`
// gives the first one); the
// writer builds a fresh file of one layer: three metadata tables, the seeded
// spatial reference rows, the feature table and its rows, no spatial index.
// EPSG lookups (WKT and names of codes) go through kxvector::crs_services:
// without installed services a layer keeps its code and gets no WKT.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vector_lib/geo_error.h"
#include "vector_lib/layer.h"
#include "vector_lib/sqlite/db.h"

namespace kxvector::geopackage {

GeoResult<Layer> read(const std::string& path);
// Every feature table of the file, in layer_names order: a file of several
// layers loses none.
GeoResult<std::vector<Layer>> read_all(const std::string& path);
GeoResult<Layer> read_first_layer(const sqlite::Db& db);
// The feature tables: those gpkg_contents lists as "features", in row order;
// without gpkg_contents every table not named gpkg_* or sqlite_*, by name.
GeoResult<std::vector<std::string>> layer_names(const sqlite::Db& db);
GeoResult<Layer> extract_layer(const sqlite::Db& db, std::string_view table);

// Writes the layer as a new file (temporary sibling renamed into place).
GeoResult<void> write(const Layer& layer, const std::string& path);
GeoResult<sqlite::Db> layers_to_db(std::span<const Layer> layers);

// The fixed texts of the metadata tables.
extern const std::string_view kSpatialRefSysSql;
extern const std::string_view kContentsSql;
extern const std::string_view kGeometryColumnsSql;

}  // namespace kxvector::geopackage
