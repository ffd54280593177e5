// Web Mercator: the spherical Mercator of tiled web maps on a fixed sphere
// of radius 6378137 with no false origin.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 7-1, 7-2 (forward), 7-4, 7-5 (inverse); EPSG
// Guidance Note 7-2, method 1024. The record's lon0, false origin, scale and
// ellipsoid are ignored by design: tiling code relies on the fixed sphere.
//
// Unlike the other kinds the longitude is not wrapped either way: tiling
// and reprojection keep longitudes beyond ±180° (a feature crossing the
// antimeridian) as eastings beyond the square map and back. Departure: a
// longitude of a magnitude no map could mean (1e300) is refused like in
// every other kind rather than turned into an enormous easting.
#include <cmath>

#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

constexpr double kRadius = 6378137.0;
constexpr double kMaxLat = 85.051129;

class WebMercatorProj final : public ProjectionImpl {
 public:
  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    if (std::fabs(lat) > kMaxLat) {
      return kxbase::Err(
          ProjectionError::out_of_bounds("Web Mercator only valid between ±85.05° latitude"));
    }
    return XY{kRadius * to_rad(lon), kRadius * std::log(std::tan(kPi / 4 + to_rad(lat) / 2))};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    return XY{to_deg(x / kRadius), to_deg(2 * std::atan(std::exp(y / kRadius)) - kPi / 2)};
  }
};

}  // namespace

ProjResult<ImplPtr> make_web_mercator(const ProjectionParams&) {
  return make_impl<WebMercatorProj>();
}

}  // namespace kxprojection::projections
