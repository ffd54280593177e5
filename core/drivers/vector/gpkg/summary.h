// Header-only descriptions of a GeoPackage's vector layers for dataset
// summaries: names, fields, CRS, row counts, geometry type names and extents,
// decoding only the geometry column of each row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/drivers/vector/gpkg/reader.h"

namespace gorvex::drivers::gpkg {

struct LayerSummary {
  kxvector::Layer layer;  // name, schema, CRS and declared type; no features
  std::optional<kxvector::BBox> extent;
  std::string geometry_type;  // "Point", "MultiPolygon Z", "Unknown", "None", ...
  uint64_t feature_count = 0;  // rows, with or without geometry
};

struct Summary {
  std::vector<LayerSummary> layers;
  std::vector<Content> raster;  // the tile and coverage tables, unchanged
};

// None when the file holds no vector layer.
Result<std::optional<Summary>> summarize(const std::string& path);
Result<LayerSummary> summarize_layer(const sqlite::Db& db, const Content& content, const std::string& path);

// The raster tables as ("GPKG:<path>:<table>", "<table> - <identifier>")
// pairs (the description "<table>" alone when the identifier is NULL), but
// only when there are two or more: a single raster table is what the file
// itself opens as, so it is no subdataset. Empty when the file cannot be read.
std::vector<std::pair<std::string, std::string>> subdatasets(const std::string& path);
// The same list for contents already read.
std::vector<std::pair<std::string, std::string>> subdatasets(const std::string& path,
                                                             const std::vector<Content>& raster);

}  // namespace gorvex::drivers::gpkg
