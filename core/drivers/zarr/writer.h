// Writing rasters as Zarr stores: the store with its root group, overview
// level groups and ".zmetadata" (write_with); one resolution level's data,
// coordinate and grid-mapping arrays (write_level); one array's chunks and
// metadata (write_array); and the zarr-conventions attribute builders.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/band_attributes.h"
#include "core/crs/spatial_ref.h"
#include "core/drivers/zarr/array.h"
#include "core/error.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::zarr {

enum class ZarrVersion : uint8_t { V2, V3 };
enum class GeoreferencingConvention : uint8_t { Gdal, SpatialProj, Cf };
enum class Compression : uint8_t { None, Zlib, Gzip, Zstd };

// One array to write; refers to the caller's bytes.
struct NewArray {
  std::optional<double> fill_value;
  Json dimension_names = Json::array();
  Json attributes;  // object or null
  std::vector<uint64_t> shape;
  std::vector<uint64_t> chunk_shape;
  std::span<const uint8_t> data;  // C order, little-endian samples
  kxraster::DataType data_type = kxraster::DataType::U8;
};

// The COMPRESS value as a kind and its metadata description (null for
// none). InvalidArgument "Zarr compression '{}' is not supported ({})".
Result<std::pair<Compression, Json>> compressor(const std::optional<std::string>& compress, bool v3);
Json fill_json(std::optional<double> fill);
// Chunks on the worker pool (the lowest failing chunk's error wins, no
// metadata then), then the metadata documents; returns (name, document) in
// the order written.
Result<std::vector<std::pair<std::string, Json>>> write_array(const std::string& dir, const NewArray& a,
                                                              const std::optional<std::string>& compress, bool v3);

// A "zarr_conventions" entry.
Json convention(const std::string& name, const std::string& uuid);
inline constexpr const char* kMultiscalesUuid = "d35379db-88df-4056-af3a-620245f8e347";
inline constexpr const char* kProjUuid = "f17cb550-5864-4468-aeb7-f3180cfb622f";
inline constexpr const char* kSpatialUuid = "689b58e2-cf7b-45e0-9fff-9cfc0883d6b4";
void proj_attrs(const crs::SpatialRef& crs, Json& attrs);
void spatial_attrs(const kxraster::Raster& r, const std::string& ydim, const std::string& xdim, Json& attrs);
// Sets a member in place when present, else appends it.
void set_member(Json& obj, const std::string& key, Json value);

// One resolution level: data array, x and y coordinate arrays, and with CF
// the grid-mapping array; documents recorded in `consolidated` under `prefix`.
// `packing` (scale_factor, add_offset or neither) joins the data array's
// attributes.
Result<void> write_level(const std::string& dir, const std::string& name, const kxraster::Raster& r,
                         std::optional<double> nodata, const std::optional<std::string>& compress, bool v3,
                         GeoreferencingConvention convention, Json& consolidated, const std::string& prefix,
                         const Json& packing = Json::object());
Result<void> write_group(const std::string& dir, const Json& attrs, bool v3, Json& consolidated,
                         const std::string& prefix);

// The factors of an OVERVIEW_LEVELS list ("2,4 8"): sorted, distinct, each
// at least 2. InvalidArgument "invalid overview level '{}'".
Result<std::vector<uint64_t>> overview_factors(std::string_view value);
// Factors 2, 4, ... until the level's longer side is at most 256.
std::vector<uint64_t> auto_factors(uint64_t columns, uint64_t rows);

// The nodata value as the store's fill value: none when the data type cannot
// hold it exactly (300 for U8, 2.5 for I16), since readers would otherwise
// see a fill value that no stored sample can equal.
std::optional<double> representable_fill(std::optional<double> nodata, kxraster::DataType type);

// Writes the raster as a store at `path`, which must not exist. The store is
// built in a temporary sibling directory and renamed into place, so a failed
// write leaves nothing behind. A scale and offset that every band shares
// are written as the data arrays' scale_factor and add_offset attributes.
Result<void> write_with(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path,
                        const std::optional<std::string>& compress,
                        const std::vector<std::pair<std::string, std::string>>& options,
                        const std::vector<BandAttributes>& bands = {});

}  // namespace gorvex::drivers::zarr
