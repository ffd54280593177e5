// Dataset summaries: the format, grid, CRS, bands and extents of a raster;
// the layers, fields, geometry types, counts and extents of a vector dataset.
//
// One Info value with a fixed JSON form (to_json): keys in the order of the
// records below, compact, numbers in the shortest text that reads back to the
// same value, non-finite numbers as null except a band's nodata value, which
// is written "nan", "inf" or "-inf".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/dataset.h"
#include "core/error.h"
#include "core/lazy/lazy_raster.h"
#include "core/pointcloud/summary.h"

namespace gorvex::info {

struct CrsSummary {
  std::optional<uint32_t> epsg;
  std::optional<std::string> name;
  std::optional<std::string> wkt;
  bool operator==(const CrsSummary&) const = default;
};

struct Statistics {
  double min = 0;
  double max = 0;
  double mean = 0;
  double std_dev = 0;  // population form
  uint64_t valid_count = 0;
  bool operator==(const Statistics&) const = default;
};

struct BandInfo {
  uint64_t band = 1;
  std::string data_type;  // "Byte", "Int8", "UInt16", ... "Float64"
  std::optional<double> nodata;
  std::optional<Statistics> statistics;
  // Written only when set: physical = stored x scale + offset.
  std::optional<double> scale = {};
  std::optional<double> offset = {};
  std::string description = {};
  kxraster::Metadata metadata = {};
};

struct Subdataset {
  std::string name;
  std::string description;
};

using Extent = std::array<double, 4>;  // west/min x, south/min y, east/max x, north/max y

struct RasterInfo {
  std::string driver;
  std::array<uint64_t, 2> size{};  // columns, rows
  uint64_t band_count = 0;
  std::array<double, 6> geo_transform{};
  CrsSummary crs;
  Extent extent{};
  std::optional<Extent> wgs84_extent;
  std::vector<BandInfo> bands;
  std::vector<std::pair<uint64_t, uint64_t>> overviews;  // largest first
  std::vector<std::pair<std::string, std::string>> metadata;
  std::vector<Subdataset> subdatasets;
};

struct FieldInfo {
  std::string name;
  std::string field_type;
};

struct LayerInfo {
  std::string name;
  std::string geometry_type;
  uint64_t feature_count = 0;
  CrsSummary crs;
  std::optional<Extent> extent;
  std::vector<FieldInfo> fields;
};

struct VectorInfo {
  std::string driver;
  std::vector<LayerInfo> layers;
  std::vector<Subdataset> subdatasets;
};

using Info = std::variant<RasterInfo, VectorInfo, pointcloud::PointCloudInfo>;

// "Byte", "Int8", "UInt16", "Int16", "UInt32", "Int32", "UInt64", "Int64",
// "Float32", "Float64".
std::string_view data_type_name(kxraster::DataType t);

CrsSummary crs_summary(const crs::SpatialRef& ref);

// Statistics of one band (from 0) over the values that are not NaN and, when
// `nodata` is given, not equal to it; none when no value is left. Computed in
// fixed chunks on the worker pool, each chunk's mean and squared deviations
// merged in chunk order by the update of Chan, Golub & LeVeque, so the
// result does not depend on the number of threads.
std::optional<Statistics> band_statistics(const kxraster::Raster& raster, size_t band, std::optional<double> nodata);

Info info(const Dataset& dataset, bool statistics);
RasterInfo raster_info(const RasterDataset& dataset, bool statistics);
VectorInfo vector_info(const VectorDataset& dataset);
LayerInfo layer_info(const kxvector::Layer& layer, uint64_t feature_count, std::string geometry_type,
                     std::optional<Extent> extent);
// The summary of a lazily read raster. Without statistics only headers are
// read: a TIFF's first image gives size, bands and its geotransform as
// derived by the reader; with statistics the full-resolution image is read
// (its error returned): whole when it is small, else window by window with
// bounded memory. "overviews" lists the raster's overview sizes.
Result<RasterInfo> lazy_raster_info(lazy::LazyRaster& raster, bool statistics);
// The extent transformed into WGS 84 longitude/latitude; none when the CRS is
// empty or anything along the way fails.
std::optional<Extent> wgs84_extent(const crs::SpatialRef& ref, const Extent& extent);

// The summary of a path: a TIFF (local, remote or in an archive member named
// by its path) is summarised from its headers through the lazy reader; every
// other input is opened with dataset::open and summarised from what was
// read. Catalogs, Zarr pyramids, tile archives, point clouds and GeoPackage
// tables join with their readers.
Result<Info> info_path(std::string_view path, bool statistics);

// The compact JSON text of a summary, "type" first.
std::string to_json(const Info& info);

}  // namespace gorvex::info
