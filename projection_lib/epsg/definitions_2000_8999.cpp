// Single definitions of codes 2000-8999 (definitions_2000_8999.inc, one row
// per code) and three short runs computed from the code: the ED50 TM zones
// 2319-2325, the Xian 1980 Gauss-Kruger CRSs 2327-2390 and the Tete UTM
// zones 2736-2737.
//
// Departures from the long-standing single definitions, each because it
// moves points of the EPSG definition by more than a millimetre:
// - 2046-2055 (Hartebeesthoek94 Lo grids): south-orientated transverse
//   Mercator (westing, southing), as EPSG defines them.
// - 2065, 5513 (S-JTSK Krovak): (southing, westing) axes, as EPSG defines
//   them; 5514 is the north-orientated (easting, northing) twin.
// - 2056 (CH1903+ / LV95): oblique Mercator about its centre (azimuth and
//   rectified grid angle 90°), not an oblique stereographic grid.
// - 2200, 2290-2292: built with the ObliqueStereographic kind; the library's
//   Stereographic kind departs from EPSG's oblique stereographic by metres.
// - 2291: projected on the ATS 1977 ellipsoid, as EPSG defines this code
//   (2292 is the GRS 80 one).
// - 2326 (Hong Kong 1980 Grid): lon0 114°10'42.80" in full, not 114.178554958.
// - 3174: second standard parallel 49.01518 (not 49.01227).
// - 3301 (L-EST97): second parallel 58°, latitude of origin 57.51755393055556.
// - 3308 (NSW Lambert): latitude of origin -33.25 (not -33.5).
// - 3763 (Portugal TM06): origin in full (39.668258333333334,
//   -8.133108333333334), not to nine decimals.
// - 5243 (LCC Germany): central meridian 10.5 (not 10).
#include <algorithm>
#include <array>

#include "projection_lib/epsg/definition.h"
#include "projection_lib/epsg/state_plane.h"

namespace kxprojection::epsg {

namespace {

enum class Payload : uint8_t {
  None,
  Utm,              // p1 zone, p2 1 for south
  Lcc1,             // p1 the one standard parallel, lat2 absent
  Lcc2,             // p1, p2 standard parallels
  TwoParallels,     // Albers: p1, p2
  Hotine,           // p1 azimuth, rectified grid angle absent
  HotineRectified,  // p1 azimuth, p2 rectified grid angle
  PolarNorth,       // p1 latitude of true scale
  PolarSouth,
  LatTs,            // p1 latitude of true scale
  SouthWest,        // the kind with (southing, westing) axes
};

struct Single {
  uint32_t code;
  std::string_view name;
  std::string_view datum;      // catalog key of the CRS datum
  std::string_view ellipsoid;  // catalog key of the projection ellipsoid
  ProjectionTag tag;
  Payload payload;
  double lat0, lon0, fe, fn, scale;
  double p1, p2;
};

using T = ProjectionTag;
using P = Payload;

// Sorted by code.
constexpr Single kSingles[] = {
#include "projection_lib/epsg/definitions_2000_8999.inc"
};

ProjectionKind kind_of(const Single& s) {
  switch (s.payload) {
    case P::None: return ProjectionKind::plain(s.tag);
    case P::Utm: return ProjectionKind::utm(static_cast<uint8_t>(s.p1), s.p2 != 0);
    case P::Lcc1: return ProjectionKind::lambert_conformal_conic(s.p1, std::nullopt);
    case P::Lcc2: return ProjectionKind::lambert_conformal_conic(s.p1, s.p2);
    case P::TwoParallels: return ProjectionKind::two_parallels(s.tag, s.p1, s.p2);
    case P::Hotine: return ProjectionKind::hotine_oblique_mercator(s.p1, std::nullopt);
    case P::HotineRectified: return ProjectionKind::hotine_oblique_mercator(s.p1, s.p2);
    case P::PolarNorth: return ProjectionKind::polar_stereographic(true, s.p1);
    case P::PolarSouth: return ProjectionKind::polar_stereographic(false, s.p1);
    case P::LatTs: return ProjectionKind::with_lat_ts(s.tag, s.p1);
    case P::SouthWest: return ProjectionKind::plain(s.tag).oriented(GridAxes::SouthWest);
  }
  return ProjectionKind::plain(s.tag);
}

ProjResult<Crs> build_single(const Single& s) {
  const Datum datum = catalog::datum(s.datum);
  DefinitionValues v{.kind = kind_of(s),
                     .lon0 = s.lon0,
                     .lat0 = s.lat0,
                     .false_easting = s.fe,
                     .false_northing = s.fn,
                     .scale = s.scale};
  // World Mercator keeps its WGS 84 datum inside the projection parameters.
  return assemble_crs(with_epsg_suffix(s.name, s.code), datum, catalog::ellipsoid(s.ellipsoid), v,
                      s.code == 3395 ? std::optional<Datum>(datum) : std::nullopt);
}

ProjResult<Crs> transverse_mercator(uint32_t code, const std::string& name, const Datum& datum,
                                    double lon0, double fe) {
  DefinitionValues v{.kind = ProjectionKind::plain(T::TransverseMercator),
                     .lon0 = lon0,
                     .false_easting = fe};
  return assemble_crs(with_epsg_suffix(name, code), datum, datum.ellipsoid, v);
}

// Xian 1980 Gauss-Kruger: 6-degree zones, 6-degree central meridians,
// 3-degree zones, 3-degree central meridians.
ProjResult<Crs> xian_1980(uint32_t code) {
  const Datum datum = catalog::datum("Xian 1980 (projected)");
  if (code <= 2337) {
    const uint32_t zone = code - 2314;
    return transverse_mercator(code, "Xian 1980 / GK zone " + std::to_string(zone), datum,
                               6.0 * zone - 3, 1000000.0 * zone + 500000);
  }
  if (code <= 2348) {
    const double lon0 = 6.0 * code - 13953;
    return transverse_mercator(code, "Xian 1980 / GK CM " + degrees_text(lon0) + "E", datum, lon0,
                               500000);
  }
  if (code <= 2369) {
    const uint32_t zone = code - 2324;
    return transverse_mercator(code, "Xian 1980 / 3-degree GK zone " + std::to_string(zone), datum,
                               3.0 * zone, 1000000.0 * zone + 500000);
  }
  const double lon0 = 3.0 * code - 7035;
  return transverse_mercator(code, "Xian 1980 / 3-degree GK CM " + degrees_text(lon0) + "E", datum,
                             lon0, 500000);
}

}  // namespace

std::optional<ProjResult<Crs>> definition_2000_8999_crs(uint32_t code) {
  if (code >= 2319 && code <= 2325) {
    const double lon0 = 27 + 3.0 * (code - 2319);
    return transverse_mercator(code, "ED50 / TM" + degrees_text(lon0), catalog::datum("ED 50"),
                               lon0, 500000);
  }
  if (code >= 2327 && code <= 2390) return xian_1980(code);
  if (code == 2736 || code == 2737) {
    const uint32_t zone = code - 2700;
    const Datum datum = catalog::datum("Tete");
    DefinitionValues v{.kind = ProjectionKind::utm(static_cast<uint8_t>(zone), true),
                       .lon0 = (zone - 1.0) * 6 - 180 + 3,
                       .false_easting = 500000,
                       .false_northing = 10000000,
                       .scale = 0.9996};
    return assemble_crs(with_epsg_suffix("Tete / UTM zone " + std::to_string(zone) + "S", code),
                        datum, datum.ellipsoid, v);
  }
  const Single* end = std::end(kSingles);
  const Single* it = std::lower_bound(std::begin(kSingles), end, code,
                                      [](const Single& s, uint32_t c) { return s.code < c; });
  if (it == end || it->code != code) return std::nullopt;
  return build_single(*it);
}

}  // namespace kxprojection::epsg
