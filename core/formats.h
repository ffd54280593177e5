// The format registry: the closed list of formats the system knows.
//
// Every choice of a format goes through here: by a user-given driver name, by a
// path's extension, and for the drivers() listing. The registry is constant
// tables, one ordered table per kind (formats.cpp); the enumerations below
// index those tables, and their order is the order of listing, of name
// matching and of extension matching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "raster_lib/raster_format.h"
#include "vector_lib/vector_format.h"

namespace gorvex::formats {

enum class Kind : uint8_t { Raster, Vector, PointCloud };

enum class RasterDriver : uint8_t {
  GTiff,
  COG,
  AAIGrid,
  AIG,
  EHdr,
  GRASSASCIIGrid,
  GSBG,   // Surfer 6 binary
  GSAG,   // Surfer ASCII
  GS7BG,  // Surfer 7 binary
  PCRaster,
  SAGA,
  RST,
  ERS,
  ENVI,
  HFA,
  GPKG,
  JP2,
  PNG,
  JPEG,
  XYZ,
  Zarr,
  DTED,
  SRTMHGT,  // SRTM height files (.hgt)
  netCDF,
  VRT,
  STACIT,
  MBTiles,
  PMTiles,
  // Exists as a value only: never listed and never matched by name or extension.
  GDAL,
};
inline constexpr size_t kRasterDriverCount = 29;

enum class VectorDriver : uint8_t {
  GeoJSON,
  TopoJSON,
  GPKG,
  Parquet,
  FlatGeobuf,
  EsriShapefile,  // short name "ESRI Shapefile"
  KML,
  KMZ,
  GML,
  GPX,
  MapInfoFile,  // short name "MapInfo File"
  OSM,
  CSV,
  MBTiles,
  PMTiles,
  MVT,
  // Exists as a value only: never listed and never matched by name or extension.
  GDAL,
};
inline constexpr size_t kVectorDriverCount = 17;

// One row of the drivers() listing.
struct DriverInfo {
  std::string name;
  std::string long_name;
  Kind kind;
  std::vector<std::string> extensions;
  bool read;
  bool write;
  bool operator==(const DriverInfo&) const = default;
};

// "raster", "vector", "pointcloud".
std::string_view kind_name(Kind k);

// Short name ("GTiff", "ESRI Shapefile"); messages naming a driver use it.
std::string_view name(RasterDriver d);
std::string_view name(VectorDriver d);
std::string_view long_name(RasterDriver d);
std::string_view long_name(VectorDriver d);
// Extensions without the dot, lower case; empty for drivers without any.
std::span<const std::string_view> extensions(RasterDriver d);
std::span<const std::string_view> extensions(VectorDriver d);
bool can_read(RasterDriver d);
bool can_read(VectorDriver d);
bool can_write(RasterDriver d);
bool can_write(VectorDriver d);

// The raster library's format used when falling back to it; total (drivers
// without a library counterpart map to GeoTiff).
kxraster::RasterFormat to_kx(RasterDriver d);
// The vector library's format; none for CSV, MBTiles, PMTiles, MVT and GDAL.
std::optional<kxvector::VectorFormat> to_kx(VectorDriver d);

// Driver by user-given name: aliases first (after ASCII lower-casing), then the
// short names in table order without regard to ASCII case. GDAL never matches.
//   formats::from_name<formats::RasterDriver>("geotiff") == RasterDriver::GTiff
template <class Driver>
std::optional<Driver> from_name(std::string_view name);
template <>
std::optional<RasterDriver> from_name<RasterDriver>(std::string_view name);
template <>
std::optional<VectorDriver> from_name<VectorDriver>(std::string_view name);

// The lower-cased extension of a path's last named component (trailing '/' and
// '\' ignored); none when it has none or it is not valid UTF-8. "a/b." has "".
std::optional<std::string> extension(std::string_view path);

// Driver by a path's extension (first matching row in table order). Raster
// skips COG, GRASSASCIIGrid and STACIT; vector maps "*.osm.pbf" to OSM.
template <class Driver>
std::optional<Driver> for_extension(std::string_view path);
template <>
std::optional<RasterDriver> for_extension<RasterDriver>(std::string_view path);
template <>
std::optional<VectorDriver> for_extension<VectorDriver>(std::string_view path);

// The raster format a file's first bytes (at least 16 given, when the file
// has them) declare beyond doubt: a signature (TIFF, PNG, JPEG, JPEG 2000,
// netCDF, Surfer, Imagine) or an Esri ASCII grid's header key. None when the
// bytes leave it open. Readers take the content's word over the file name's.
std::optional<RasterDriver> raster_driver_of_content(std::string_view head);
// Whether a file of the content's format is read by the driver the name
// gives anyway (a TIFF named for COG, any Surfer form named .grd).
bool content_agrees(RasterDriver content, std::optional<RasterDriver> by_name);

// Raster rows (GDAL excluded), vector rows (GDAL excluded), then LAS, LAZ, COPC:
// 44 rows.
std::vector<DriverInfo> all_drivers();

// Compact JSON array of the rows, keys in the order name, long_name, kind,
// extensions, read, write.
std::string drivers_json(const std::vector<DriverInfo>& rows);

}  // namespace gorvex::formats
