#include "geotiff_lib/raster_adapter/install.h"

#include "geotiff_lib/adapter/write_adapter.h"
#include "geotiff_lib/raster_adapter/read_raster.h"
#include "raster_lib/registry/geotiff_codec.h"

namespace kxgeotiff {

void install_raster_codec() {
  kxraster::geotiff_codec::install_reader(&formats::geotiff::read);
  kxraster::geotiff_codec::install_writer(
      [](const kxraster::Raster& raster, const std::string& path, const kxraster::GeoTiffWriteOptions& options) {
        return formats::geotiff::write_with_options(raster, path, options);
      });
}

}  // namespace kxgeotiff
