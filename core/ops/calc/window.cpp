#include "core/ops/calc/window.h"

#include <vector>

#include "core/ops/mosaic.h"

namespace gorvex::ops::calc {

Result<RasterDataset> resample_to_window(const std::string& name, const RasterDataset& input,
                                         const std::array<double, 4>& te) {
  const std::vector<mosaic::MosaicSource> sources{{name, &input}};
  mosaic::MosaicOptions options;  // nearest, the source's own pixel size, bands and CRS
  options.te = te;
  return mosaic::mosaic(sources, options);
}

}  // namespace gorvex::ops::calc
