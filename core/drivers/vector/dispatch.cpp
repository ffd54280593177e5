#include "core/drivers/vector/dispatch.h"

#include "core/drivers/vector/csv/csv.h"
#include "core/drivers/vector/flatgeobuf/flatgeobuf.h"
#include "core/drivers/vector/geojson/geojson.h"
#include "core/drivers/vector/geoparquet/geoparquet.h"
#include "core/drivers/vector/gml/gml.h"
#include "core/drivers/vector/gpkg/builder.h"
#include "core/drivers/vector/gpx/gpx.h"
#include "core/drivers/vector/mapinfo/mif.h"
#include "core/drivers/vector/mapinfo/tab.h"
#include "core/drivers/vector/kml/kml.h"
#include "core/drivers/vector/osm/osm.h"
#include "core/drivers/vector/shapefile/shapefile.h"
#include "core/drivers/vector/topojson/topojson.h"
#include "core/drivers/vector/writer_common.h"
#include "core/tiles/vector/output.h"

namespace gorvex::drivers::vector {

using formats::VectorDriver;

namespace {

Answer<std::vector<kxvector::Layer>> one(Result<kxvector::Layer> r) {
  if (!r.ok()) return Result<std::vector<kxvector::Layer>>(kxbase::Err(std::move(r).error()));
  std::vector<kxvector::Layer> layers;
  layers.push_back(std::move(r).value());
  return Result<std::vector<kxvector::Layer>>(std::move(layers));
}

// MapInfo tables by their .tab file; every other path is a MIF/MID pair.
bool is_tab(const std::string& path) { return formats::extension(path) == std::optional<std::string>("tab"); }

// GeoJSON text sequences by their names: .geojsonl (one feature per line)
// and .geojsons (RFC 8142).
bool is_sequence(const std::string& path) {
  const std::optional<std::string> ext = formats::extension(path);
  return ext == std::optional<std::string>("geojsonl") || ext == std::optional<std::string>("geojsons");
}

}  // namespace

Answer<std::vector<kxvector::Layer>> read(const std::string& path, VectorDriver driver,
                                          const VectorOpenOptions& options) {
  switch (driver) {
    case VectorDriver::GeoJSON:
      if (is_sequence(path)) return one(geojson::read_sequence(path));
      return geojson::read_layers(path);
    case VectorDriver::TopoJSON: return topojson::read(path);
    case VectorDriver::EsriShapefile: return one(shapefile::read(path));
    case VectorDriver::CSV: return one(csv::read(path, options.csv));
    case VectorDriver::GPX: return gpx::read(path);
    case VectorDriver::MapInfoFile: return one(is_tab(path) ? mapinfo::tab::read(path) : mapinfo::read(path));
    case VectorDriver::Parquet: return one(geoparquet::read_filtered(path, options.bbox));
    case VectorDriver::FlatGeobuf: return one(flatgeobuf::read(path, options.bbox));
    case VectorDriver::GML: return gml::read(path);
    case VectorDriver::KML: return kml::read(path);
    case VectorDriver::KMZ: return kml::read_kmz(path);
    case VectorDriver::OSM: return osm::read(path);
    default: return std::nullopt;
  }
}

Answer<::gorvex::vector::LayerColumns> read_columns(const std::string& path, VectorDriver driver,
                                                    const VectorOpenOptions& options) {
  Result<std::optional<::gorvex::vector::LayerColumns>> r = std::optional<::gorvex::vector::LayerColumns>();
  if (driver == VectorDriver::Parquet) r = geoparquet::read_columns(path, options.bbox);
  else if (driver == VectorDriver::FlatGeobuf) r = flatgeobuf::read_columns(path, options.bbox);
  if (!r.ok()) return Result<::gorvex::vector::LayerColumns>(kxbase::Err(std::move(r).error()));
  if (!r.value()) return std::nullopt;
  return Result<::gorvex::vector::LayerColumns>(std::move(*r.value()));
}

Answer<void> write(const kxvector::Layer& layer, const std::string& path, VectorDriver driver,
                   const VectorWriteOptions& options) {
  switch (driver) {
    case VectorDriver::GeoJSON:
      // .geojsons is the RFC 8142 form, each record led by a record separator.
      if (is_sequence(path))
        return geojson::write_sequence(layer, path, formats::extension(path) == std::optional<std::string>("geojsons"));
      return geojson::write(layer, path, options.rfc7946);
    case VectorDriver::TopoJSON: return topojson::write_layers(std::span(&layer, 1), path);
    case VectorDriver::EsriShapefile: return shapefile::write(layer, path);
    case VectorDriver::CSV: return csv::write(layer, path, options.csv);
    case VectorDriver::GPX: return gpx::write_layers(std::span(&layer, 1), path);
    case VectorDriver::MapInfoFile: {
      // MapInfo has no binary type: blobs go as hexadecimal text.
      const std::optional<kxvector::Layer> hex = vector::with_blobs_as_hex(layer);
      const kxvector::Layer& l = hex ? *hex : layer;
      return is_tab(path) ? mapinfo::tab::write(l, path) : mapinfo::write(l, path);
    }
    case VectorDriver::Parquet: return geoparquet::write(layer, path);
    case VectorDriver::FlatGeobuf: return flatgeobuf::write(layer, path);
    case VectorDriver::GML: return gml::write(layer, path);
    case VectorDriver::KML: return kml::write(std::span(&layer, 1), path);
    case VectorDriver::KMZ: return kml::write_kmz(std::span(&layer, 1), path);
    default: return std::nullopt;
  }
}

Answer<void> write_columns(const kxvector::Layer& header, const ::gorvex::vector::LayerColumns& columns,
                           const std::string& path, VectorDriver driver) {
  if (driver == VectorDriver::Parquet) return geoparquet::write(header, columns, path);
  if (driver == VectorDriver::GPKG) return gpkg::write_columns(header, columns, path);
  return std::nullopt;
}

Answer<void> write_layers(std::span<const kxvector::Layer> layers, const std::string& path, VectorDriver driver,
                          const VectorWriteOptions& options) {
  if (driver == VectorDriver::TopoJSON) return topojson::write_layers(layers, path);
  if (driver == VectorDriver::MBTiles || driver == VectorDriver::PMTiles || driver == VectorDriver::MVT)
    return tiles::vector::write_vector(layers, path, driver, options.tiles);
  if (driver == VectorDriver::GPKG) return gpkg::write(layers, path);
  if (driver == VectorDriver::GPX) return gpx::write_layers(layers, path);
  if (driver == VectorDriver::KML) return kml::write(layers, path);
  if (driver == VectorDriver::KMZ) return kml::write_kmz(layers, path);
  if (layers.size() == 1) return write(layers.front(), path, driver, options);
  return std::nullopt;
}

}  // namespace gorvex::drivers::vector
