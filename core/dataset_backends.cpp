#include "core/drivers/vector/writer_common.h"
#include "core/dataset_backends.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "core/arrow/column_values.h"
#include "core/crs/wkt1_writer.h"
#include "core/drivers/common/crs_text.h"
#include "core/drivers/nodata.h"
#include "core/drivers/vector/dispatch.h"
#include "core/drivers/vector/mapinfo/coordsys.h"
#include "core/drivers/vector/projjson/projjson.h"
#include "core/drivers/vector/writer_common.h"
#include "core/geotiff/read_geotiff.h"
#include "geotiff_lib/raster_adapter/install.h"
#include "projection_lib/bridges/vector_crs.h"
#include "raster_lib/formats/common/header_values.h"
#include "raster_lib/registry/raster_registry.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/registry/vector_registry.h"

namespace gorvex::backends {
namespace {

using formats::RasterDriver;
using formats::VectorDriver;
using kxraster::RasterFormat;
using kxvector::VectorFormat;

// The library's GeoParquet metadata names the CRS in the same PROJJSON the
// core's own GeoParquet writer gives.
std::optional<std::string> layer_projjson(const kxvector::Layer& layer) {
  const auto wkt = drivers::vector::defining_wkt(layer);
  if (!wkt) return std::nullopt;
  const auto pj = drivers::projjson::from_wkt1(*wkt, drivers::vector::trusted_epsg(layer));
  if (!pj) return std::nullopt;
  return geoparquet::compact_json(*pj);
}

// The library's MapInfo writer states a CRS with the core's CoordSys clause;
// NonEarth it writes itself (without the core's bounds of the layer).
std::optional<std::string> layer_coordsys(const kxvector::Layer& layer) {
  std::string clause = drivers::mapinfo::srs_to_coordsys(crs::SpatialRef::from_layer(layer), std::nullopt);
  if (clause.starts_with("NonEarth")) return std::nullopt;
  return clause;
}

// The library's MIF reader reads a CoordSys clause as the core's MapInfo
// drivers do: the datum, projection and unit it names.
std::optional<kxvector::LayerCrs> coordsys_crs(std::string_view clause) {
  const auto srs = drivers::mapinfo::coordsys_to_srs(clause);
  if (!srs) return std::nullopt;
  return kxvector::LayerCrs{srs->to_wkt(), srs->epsg};
}

void install_library_crs_services() {
  kxvector::crs::install_projection_services();
  kxvector::crs_services::install_projjson_writer(&layer_projjson);
  kxvector::crs_services::install_code_rule(&drivers::vector::trusted_epsg);
  kxvector::crs_services::install_prj_writer(&drivers::vector::output_wkt);
  kxvector::crs_services::install_coordsys_writer(&layer_coordsys);
  kxvector::crs_services::install_coordsys_reader(&coordsys_crs);
  kxvector::crs_services::install_northing_first(&crs::wkt::counts_northing_first);
}

}  // namespace

drivers::Answer<std::vector<kxvector::Layer>> vector_read(const std::string& path, VectorDriver driver,
                                                          const VectorOpenOptions& options) {
  return drivers::vector::read(path, driver, options);
}

drivers::Answer<vector::LayerColumns> vector_read_columns(const std::string& path, VectorDriver driver,
                                                         const VectorOpenOptions& options) {
  return drivers::vector::read_columns(path, driver, options);
}

drivers::Answer<void> vector_write_columns(const kxvector::Layer& header, const vector::LayerColumns& columns,
                                           const std::string& path, VectorDriver driver) {
  return drivers::vector::write_columns(header, columns, path, driver);
}

drivers::Answer<void> vector_write(const kxvector::Layer& layer, const std::string& path, VectorDriver driver,
                                   const VectorWriteOptions& options) {
  return drivers::vector::write(layer, path, driver, options);
}

Result<void> vector_write_layers(std::span<const kxvector::Layer> layers, const std::string& path,
                                 VectorDriver driver, const VectorWriteOptions& options) {
  if (auto answer = drivers::vector::write_layers(layers, path, driver, options)) return std::move(*answer);
  return kxbase::Err(Error::unsupported(std::string(formats::name(driver)) + " files cannot be written yet"));
}

std::optional<VectorFormat> library_detect_vector(const std::string& path) {
  auto format = kxvector::vector_format::detect(path);
  if (!format.ok()) return std::nullopt;
  return format.value();
}

Result<kxvector::Layer> library_read_vector(VectorFormat format, const std::string& path) {
  install_library_crs_services();
  KX_ASSIGN_OR_RETURN(kxvector::Layer layer, kxvector::vector_format::read(format, path));
  return layer;
}

Result<std::vector<kxvector::Layer>> library_read_vector_layers(VectorFormat format, const std::string& path) {
  install_library_crs_services();
  KX_ASSIGN_OR_RETURN(std::vector<kxvector::Layer> layers, kxvector::vector_format::read_layers(format, path));
  return layers;
}

Result<void> library_write_vector(VectorFormat format, const kxvector::Layer& layer, const std::string& path) {
  install_library_crs_services();
  // Date fields with texts that name no day are written as text fields.
  if (std::optional<kxvector::Layer> texted = drivers::vector::with_odd_dates_as_text(layer)) {
    KX_RETURN_IF_ERROR(kxvector::vector_format::write(format, *texted, path));
    return {};
  }
  KX_RETURN_IF_ERROR(kxvector::vector_format::write(format, layer, path));
  return {};
}

Result<RasterFormat> library_detect_raster(const std::string& path) {
  KX_ASSIGN_OR_RETURN(RasterFormat format, kxraster::raster_format::detect(path));
  return format;
}

Result<RasterDataset> library_read_raster(RasterFormat format, const std::string& path, RasterDriver driver) {
  kxgeotiff::install_raster_codec();
  // GeoTIFF files are the core's own: its reader knows whether the nodata
  // value was really declared.
  if (format == RasterFormat::GeoTiff) {
    KX_ASSIGN_OR_RETURN(geotiff::GeoTiffRead read, geotiff::read_geotiff(path));
    return RasterDataset{std::move(read.raster), read.nodata_declared, driver, std::move(read.bands), std::move(read.mask)};
  }
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster, kxraster::raster_format::read(format, path));
  // The library keeps the WKT of a side file as it is; its code is found the
  // way the core's drivers find it in theirs, so a file reads with the same
  // CRS whichever of the two reads it.
  if (raster.crs.wkt && !raster.crs.epsg) {
    if (const auto found = drivers::common::crs_from_text(*raster.crs.wkt)) raster.crs.epsg = found->epsg;
  }
  return drivers::nodata::finish(std::move(raster), path, driver);
}

Result<void> library_write_raster(RasterFormat format, const kxraster::Raster& raster, const std::string& path) {
  kxgeotiff::install_raster_codec();
  kxraster::formats::header::install_prj_writer(&drivers::common::prj_wkt);
  auto written = kxraster::raster_format::write(format, raster, path);
  if (written.ok()) return {};
  // A writer's refusal of its input is no damaged data: a raster the format
  // cannot hold is Unsupported, a value it cannot store an invalid argument.
  const kxraster::RasterError& e = written.error();
  using K = kxraster::RasterError::Kind;
  if (e.kind() == K::UnsupportedDataType || e.kind() == K::InvalidDimensions)
    return kxbase::Err(Error::unsupported(e.kind() == K::InvalidDimensions ? e.text() : e.message()));
  if (e.kind() == K::CorruptData) return kxbase::Err(Error::invalid_argument(e.message()));
  return kxbase::Err(Error(std::move(written).error()));
}

}  // namespace gorvex::backends
