#include "core/pixel.h"

#include <cmath>
#include <utility>

namespace gorvex::pixel {

kxraster::RasterResult<kxraster::Raster> raster_from_data(kxraster::RasterConfig config,
                                                          kxraster::RasterData samples) {
  const size_t bands = config.bands == 0 ? 1 : config.bands;
  // Overflowing products cannot equal a real sample count, so a wrapped
  // product is treated as a mismatch.
  size_t count = 0;
  const bool overflow = __builtin_mul_overflow(config.cols, config.rows, &count) ||
                        __builtin_mul_overflow(count, bands, &count);
  if (!overflow && count == samples.len() && samples.data_type() == config.data_type) {
    kxraster::Raster r;
    r.data = std::move(samples);
    r.metadata = std::move(config.metadata);
    r.crs = std::move(config.crs);
    r.cols = config.cols;
    r.rows = config.rows;
    r.bands = bands;
    r.x_min = config.x_min;
    r.y_min = config.y_min;
    r.cell_size_x = config.cell_size;
    r.cell_size_y = config.cell_size_y ? std::fabs(*config.cell_size_y) : config.cell_size;
    r.nodata = config.nodata;
    r.data_type = config.data_type;
    return r;
  }
  if (!overflow && count == samples.len()) {
    // Right size, other type: converted into the configured type.
    samples = kxraster::RasterData::from_f64_vec(config.data_type, samples.to_f64_vec());
  }
  return kxraster::Raster::from_data_native(std::move(config), std::move(samples));
}

}  // namespace gorvex::pixel
