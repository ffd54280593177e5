#include "core/ops/calc/window.h"

#if __has_include("core/ops/mosaic.h")
#include "core/ops/mosaic.h"
#define GORVEX_CALC_HAS_MOSAIC 1
#endif

namespace gorvex::ops::calc {

Result<RasterDataset> resample_to_window(const std::string& name, const RasterDataset& input,
                                         const std::array<double, 4>& te) {
#ifdef GORVEX_CALC_HAS_MOSAIC
  std::vector<mosaic::MosaicSource> sources{{name, &input}};
  mosaic::MosaicOptions options;
  options.te = te;
  return mosaic::mosaic(sources, options);
#else
  return kxbase::Err(Error::unsupported("extent modes that resample inputs need the mosaic operation"));
#endif
}

}  // namespace gorvex::ops::calc
