// The CF grid-mapping variable of a written file: the CRS three ways at once
// (CF parameters, ellipsoid attributes and WKT), for readers of each kind.
#include <cmath>

#include "core/crs/def_new.h"
#include "core/crs/params.h"
#include "core/crs/wkt1_writer.h"
#include "core/drivers/netcdf/writer_steps.h"
#include "projection_lib/wkt/geodetic_context.h"
#include "projection_lib/wkt/wkt_parser.h"

namespace gorvex::drivers::netcdf {

namespace {

using kxprojection::ProjectionTag;

std::vector<double> one(double v) { return {v}; }

// CF describes a Lambert conformal conic by its standard parallels alone. A
// one-parallel cone with a scale factor below 1 at its origin is the same
// cone as the two-parallel one cutting the ellipsoid where the scale is 1
// (the scale is k0·m0·tⁿ / (t0ⁿ·m) with n = sin φ0); those two parallels
// are found by bisection on each side of the origin. None when the scale is
// not below 1 (no secant parallels exist) or the search fails.
std::optional<std::pair<double, double>> secant_parallels(double lat0_deg, double k0, double e) {
  if (!(k0 < 1 - 1e-12) || !(k0 > 0) || !(std::fabs(lat0_deg) < 89.9) || lat0_deg == 0) return std::nullopt;
  constexpr double kDeg = M_PI / 180;
  const double phi0 = lat0_deg * kDeg, n = std::sin(phi0);
  auto log_m = [&](double phi) {
    const double s = std::sin(phi);
    return std::log(std::cos(phi) / std::sqrt(1 - e * e * s * s));
  };
  auto log_t = [&](double phi) {
    const double s = std::sin(phi);
    return std::log(std::tan(M_PI / 4 - phi / 2)) - e / 2 * std::log((1 - e * s) / (1 + e * s));
  };
  const double base = std::log(k0) + log_m(phi0) - n * log_t(phi0);
  auto log_scale = [&](double phi) { return base + n * log_t(phi) - log_m(phi); };  // 0 where k = 1
  auto root = [&](double inside, double outside) -> std::optional<double> {
    if (!(log_scale(inside) < 0) || !(log_scale(outside) > 0)) return std::nullopt;
    for (int i = 0; i < 200; ++i) {
      const double mid = (inside + outside) / 2;
      (log_scale(mid) < 0 ? inside : outside) = mid;
    }
    return (inside + outside) / 2 / kDeg;
  };
  const double edge = 89.999999 * kDeg;
  const auto a = root(phi0, -edge), b = root(phi0, edge);
  if (!a || !b) return std::nullopt;
  return std::pair<double, double>{*a, *b};
}

}  // namespace

double prime_meridian(const crs::SpatialRef& ref) {
  const std::optional<std::string> wkt = ref.to_wkt();
  if (!wkt) return 0;
  auto root = kxprojection::WktParser(*wkt).parse();
  if (!root.ok()) return 0;
  const kxprojection::WktNode* geographic = &*root;
  const std::string kw = kxprojection::wkt::normalized(root->keyword);
  if (kw != "geogcs" && kw != "geogcrs" && kw != "geodcrs" && kw != "geographiccrs") {
    geographic = kxprojection::WktNode::child(root->values,
                                             {"GEOGCS", "BASEGEOGCRS", "GEOGCRS", "BASEGEODCRS", "GEODCRS"});
    if (!geographic) return 0;
  }
  auto ctx = kxprojection::wkt::parse_geodetic_context(geographic->values);
  return ctx.ok() && std::isfinite(ctx->prime_meridian) ? ctx->prime_meridian : 0;
}

std::optional<std::string> projected_units(const crs::SpatialRef& ref) {
  const std::string metres = "m";
  const std::optional<std::string> wkt = ref.to_wkt();
  if (!wkt) return metres;
  auto root = kxprojection::WktParser(*wkt).parse();
  if (!root.ok()) return metres;
  const kxprojection::WktNode* crs = &*root;
  // A compound CRS carries its horizontal part first.
  if (const std::string kw = kxprojection::wkt::normalized(crs->keyword); kw == "compd_cs" || kw == "compoundcrs") {
    crs = kxprojection::WktNode::child(crs->values, {"PROJCS", "PROJCRS", "PROJECTEDCRS"});
    if (!crs) return metres;
  }
  // WKT1 puts the unit on the CRS; WKT2 on the coordinate system, either
  // once beside it or on each axis.
  const kxprojection::WktNode* unit = kxprojection::WktNode::child(crs->values, {"UNIT", "LENGTHUNIT"});
  if (!unit) {
    if (const kxprojection::WktNode* axis = kxprojection::WktNode::child(crs->values, {"AXIS"}))
      unit = kxprojection::WktNode::child(axis->values, {"UNIT", "LENGTHUNIT"});
  }
  const double* factor = unit ? unit->first_number() : nullptr;
  if (!factor || std::fabs(*factor - 1) <= 1e-12) return metres;
  if (std::fabs(*factor - 1200.0 / 3937.0) <= 1e-12) return std::string("US_survey_foot");
  return std::nullopt;
}

std::optional<RotatedPole> rotated_pole(const crs::SpatialRef& ref) {
  if (!ref.proj) return std::nullopt;
  const crs::Params params = crs::Params::parse(*ref.proj);
  const std::optional<std::string> proj = params.str("proj"), inner = params.str("o_proj");
  if (proj != "ob_tran" || !inner || (*inner != "longlat" && *inner != "latlong" && *inner != "lonlat" &&
                                      *inner != "latlon"))
    return std::nullopt;
  const std::optional<double> lat_p = params.angle("o_lat_p"), lon_p = params.angle("o_lon_p");
  if (!lat_p || !lon_p) return std::nullopt;
  constexpr double kDeg = 57.29577951308232;
  // The grid's pole lies on the meridian opposite the central one.
  double pole_lon = params.angle("lon_0").value_or(0.0) * kDeg - 180.0;
  if (pole_lon < -180.0) pole_lon += 360.0;
  return RotatedPole{*lat_p * kDeg, pole_lon, *lon_p * kDeg};
}

GridMapping grid_mapping(const crs::SpatialRef& ref) {
  GridMapping gm;
  auto built = ref.to_kxp();
  if (const std::optional<RotatedPole> pole = rotated_pole(ref)) {
    // CF's rotated pole mapping over the earth's figure of the definition.
    AttrList& a = gm.attrs;
    a.emplace_back("grid_mapping_name", std::string("rotated_latitude_longitude"));
    a.emplace_back("grid_north_pole_latitude", one(pole->pole_lat));
    a.emplace_back("grid_north_pole_longitude", one(pole->pole_lon));
    a.emplace_back("north_pole_grid_longitude", one(pole->grid_lon));
    a.emplace_back("long_name", std::string("CRS definition"));
    if (auto def = crs::def_of(ref); def.ok()) {
      const crs::math::Ell& e = def.value().ell;
      a.emplace_back("semi_major_axis", one(e.a));
      if (e.es > 0) a.emplace_back("inverse_flattening", one(1 / (1 - std::sqrt(1 - e.es))));
      else a.emplace_back("semi_minor_axis", one(e.a));
    }
  } else if (!built.ok()) {
    gm.attrs.emplace_back("long_name", std::string("CRS definition"));
  } else {
    const kxprojection::Crs& c = *built;
    const kxprojection::ProjectionParams& p = c.projection().params();
    const kxprojection::ProjectionKind& kind = p.kind;
    // The projection engine counts longitudes from Greenwich; CF counts the
    // projection's longitudes from the prime meridian it names, so a Paris
    // grid must say so or every CF reader shifts it by 2.3 degrees.
    const double pm = prime_meridian(ref);
    const double lon0 = p.lon0 - pm;
    AttrList& a = gm.attrs;
    auto name = [&](const char* n) {
      a.emplace_back("grid_mapping_name", std::string(n));
      gm.name = n;
    };
    switch (kind.tag) {
      case ProjectionTag::Geographic:
        a.emplace_back("grid_mapping_name", std::string("latitude_longitude"));
        break;
      case ProjectionTag::Mercator:
      case ProjectionTag::WebMercator:
        name("mercator");
        a.emplace_back("longitude_of_projection_origin", one(lon0));
        a.emplace_back("false_easting", one(p.false_easting));
        a.emplace_back("false_northing", one(p.false_northing));
        a.emplace_back("scale_factor_at_projection_origin", one(p.scale));
        break;
      case ProjectionTag::TransverseMercator:
        name("transverse_mercator");
        a.emplace_back("longitude_of_central_meridian", one(lon0));
        a.emplace_back("false_easting", one(p.false_easting));
        a.emplace_back("false_northing", one(p.false_northing));
        a.emplace_back("latitude_of_projection_origin", one(p.lat0));
        a.emplace_back("scale_factor_at_central_meridian", one(p.scale));
        break;
      case ProjectionTag::Utm:
        name("transverse_mercator");
        a.emplace_back("longitude_of_central_meridian", one(6.0 * kind.zone - 183.0 - pm));
        a.emplace_back("false_easting", one(500000));
        a.emplace_back("false_northing", one(kind.south ? 10000000 : 0));
        a.emplace_back("latitude_of_projection_origin", one(0));
        a.emplace_back("scale_factor_at_central_meridian", one(0.9996));
        break;
      case ProjectionTag::LambertConformalConic:
        name("lambert_conformal_conic");
        if (kind.lat2) {
          a.emplace_back("standard_parallel", std::vector<double>{kind.lat1, *kind.lat2});
        } else if (const auto pair = secant_parallels(kind.lat1, p.scale, c.datum().ellipsoid.e)) {
          // A scale factor CF cannot state: the equivalent secant cone.
          a.emplace_back("standard_parallel", std::vector<double>{pair->first, pair->second});
        } else {
          a.emplace_back("standard_parallel", std::vector<double>{kind.lat1});
        }
        a.emplace_back("longitude_of_central_meridian", one(lon0));
        a.emplace_back("latitude_of_projection_origin", one(p.lat0));
        a.emplace_back("false_easting", one(p.false_easting));
        a.emplace_back("false_northing", one(p.false_northing));
        break;
      case ProjectionTag::AlbersEqualAreaConic:
        name("albers_conical_equal_area");
        a.emplace_back("standard_parallel", std::vector<double>{kind.lat1, kind.lat2.value_or(kind.lat1)});
        a.emplace_back("longitude_of_central_meridian", one(lon0));
        a.emplace_back("latitude_of_projection_origin", one(p.lat0));
        a.emplace_back("false_easting", one(p.false_easting));
        a.emplace_back("false_northing", one(p.false_northing));
        break;
      case ProjectionTag::LambertAzimuthalEqualArea:
        name("lambert_azimuthal_equal_area");
        a.emplace_back("longitude_of_projection_origin", one(lon0));
        a.emplace_back("latitude_of_projection_origin", one(p.lat0));
        a.emplace_back("false_easting", one(p.false_easting));
        a.emplace_back("false_northing", one(p.false_northing));
        break;
      case ProjectionTag::PolarStereographic:
        name("polar_stereographic");
        a.emplace_back("straight_vertical_longitude_from_pole", one(lon0));
        a.emplace_back("latitude_of_projection_origin", one(kind.north ? 90 : -90));
        if (kind.lat_ts) a.emplace_back("standard_parallel", one(*kind.lat_ts));
        else a.emplace_back("scale_factor_at_projection_origin", one(p.scale));
        a.emplace_back("false_easting", one(p.false_easting));
        a.emplace_back("false_northing", one(p.false_northing));
        break;
      case ProjectionTag::Sinusoidal:
        name("sinusoidal");
        a.emplace_back("longitude_of_central_meridian", one(lon0));
        a.emplace_back("false_easting", one(p.false_easting));
        a.emplace_back("false_northing", one(p.false_northing));
        break;
      default:
        break;
    }
    const kxprojection::Ellipsoid& e = c.datum().ellipsoid;
    a.emplace_back("long_name", std::string("CRS definition"));
    a.emplace_back("longitude_of_prime_meridian", one(pm));
    a.emplace_back("semi_major_axis", one(e.a));
    if (e.f > 0) a.emplace_back("inverse_flattening", one(1 / e.f));
    else a.emplace_back("semi_minor_axis", one(e.b));
  }
  std::optional<std::string> wkt = crs::wkt::file_wkt(ref);
  if (!wkt) wkt = ref.to_wkt();
  if (wkt) {
    gm.attrs.emplace_back("crs_wkt", *wkt);
    gm.attrs.emplace_back("spatial_ref", *wkt);
  }
  return gm;
}

}  // namespace gorvex::drivers::netcdf
