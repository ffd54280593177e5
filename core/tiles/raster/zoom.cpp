#include "core/tiles/raster/zoom.h"

#include <algorithm>
#include <cmath>

namespace gorvex::tiles::raster {

double pixel_size(int zoom) { return std::ldexp(kR0, -zoom); }

Result<uint8_t> highest_zoom(double pw, std::string_view strategy, std::optional<uint8_t> maxzoom) {
  // A width that is R_k up to rounding is zoom k whatever the strategy. The
  // search below only compares with the level just above the width, so an
  // exact R_k would otherwise become k + 1 under UPPER (and R_24 would be
  // refused as too fine).
  std::optional<int> exact;
  for (int k = 0; k <= kMaxPixelZoom && !exact; ++k)
    if (std::fabs(pw - pixel_size(k)) / pixel_size(k) <= 1e-8) exact = k;
  if (!exact && !(pw > pixel_size(kMaxPixelZoom)))
    return kxbase::Err(Error::invalid_argument("could not find an appropriate zoom level"));
  if (maxzoom) return *maxzoom;
  if (exact) return static_cast<uint8_t>(*exact);
  int z = 0;
  while (z < kMaxPixelZoom && !(pw > pixel_size(z))) ++z;
  if (strategy == "LOWER") return static_cast<uint8_t>(std::max(z - 1, 0));
  if (strategy == "UPPER") return static_cast<uint8_t>(z);
  if (z > 0 && pw / pixel_size(z) > pixel_size(z - 1) / pw) return static_cast<uint8_t>(z - 1);
  return static_cast<uint8_t>(z);
}

uint8_t lowest_zoom(uint8_t z, uint64_t width, uint64_t height, std::optional<uint8_t> minzoom) {
  if (minzoom) return std::min(*minzoom, z);
  const double k = std::ceil(std::log2(static_cast<double>(std::max(width, height)) * 0.00390625));
  const int levels = std::isnan(k) ? 0 : static_cast<int>(std::clamp(k, 0.0, 255.0));
  return levels > z ? 0 : static_cast<uint8_t>(z - levels);
}

}  // namespace gorvex::tiles::raster
