// Terrain products of a DEM band: hillshade (standard, combined,
// multidirectional, Igor), slope, aspect, TRI, TPI and roughness, each a
// function of the 3x3 window around a cell.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/dataset.h"
#include "core/error.h"

namespace gorvex::ops::dem {

enum class DemProduct : uint8_t { Hillshade, Slope, Aspect, Tri, Tpi, Roughness };
enum class GradientAlg : uint8_t { Horn, ZevenbergenThorne };
enum class TriAlg : uint8_t { Riley, Wilson };
enum class ShadingMode : uint8_t { Standard, Combined, Multidirectional, Igor };
enum class ColorSelection : uint8_t { Interpolate, ExactEntry, NearestEntry };

Result<DemProduct> parse_product(std::string_view text);
Result<GradientAlg> parse_gradient_alg(std::string_view text);
Result<TriAlg> parse_tri_alg(std::string_view text);

struct DemOptions {
  std::optional<double> scale, xscale, yscale;
  uint64_t band = 1;
  double z = 1.0;
  double azimuth = 315;
  double altitude = 45;
  GradientAlg alg = GradientAlg::Horn;
  bool percent = false;
  bool trigonometric = false;
  bool zero_for_flat = false;
  TriAlg tri_alg = TriAlg::Riley;
  bool compute_edges = false;
  bool alpha = false;
  ColorSelection colors = ColorSelection::Interpolate;
  ShadingMode shading = ShadingMode::Standard;
};

// The unit factor of a WKT text: the number after the first comma of the
// last `key1` (or `key2`) node.
std::optional<double> wkt_unit(std::string_view wkt, std::string_view key1, std::string_view key2);

Result<RasterDataset> dem(const RasterDataset& source, DemProduct product, const DemOptions& options);

}  // namespace gorvex::ops::dem
