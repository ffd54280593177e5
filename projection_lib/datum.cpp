// Datum shifts: geodetic <-> ECEF, Helmert, Molodensky and grid shifts.
//
// Sources: geodetic to ECEF and the one-pass ECEF to geodetic of
// B. R. Bowring, "Transformation from spatial to geographical coordinates",
// Survey Review 23 (1976); the seven-parameter Helmert transformation and
// the standard Molodensky formulas of EPSG Guidance Note 7-2 (methods 9606,
// 9607 and 9604).
//
// Departures: (1) each Helmert set is applied under its own rotation
// convention (position vector or coordinate frame); one fixed convention
// would turn the rotations of half the published sets the wrong way (tens
// of metres for OSGB36 and DHDN). (2) The step from WGS 84 is the exact
// inverse of the linearised similarity, X = R(−r)·(X′ − t) / (1 + ds), not
// the sign-reversed parameters: sign reversal misses by the product of scale
// or rotation with the translation (about 1.5 cm for OSGB36), while the exact
// form round-trips to a tenth of a millimetre.
#include "projection_lib/datum.h"

#include <array>
#include <cmath>

#include "base/number_format.h"
#include "projection_lib/grid_formats.h"
#include "projection_lib/grid_shift.h"

namespace kxprojection {

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;

ProjectionError datum_error(std::string text) {
  return ProjectionError::datum_error(std::move(text));
}

std::string num(double v) { return kxbase::format_shortest(v); }

// Sign applied to stored rotations so that the coordinate-frame formula
// below serves both conventions: a position-vector rotation is the
// coordinate-frame rotation with the opposite sign.
double rotation_sign(const HelmertParams& p) {
  return p.convention == HelmertConvention::CoordinateFrame ? 1.0 : -1.0;
}

}  // namespace

// ---- DatumTransform factories ----

DatumTransform DatumTransform::three_parameter(double tx, double ty, double tz) {
  DatumTransform t;
  t.kind = DatumTransformKind::ThreeParameter;
  t.helmert = HelmertParams{tx, ty, tz, 0, 0, 0, 0, HelmertConvention::PositionVector};
  return t;
}

DatumTransform DatumTransform::helmert7(double tx, double ty, double tz, double rx, double ry,
                                        double rz, double ds, HelmertConvention convention) {
  DatumTransform t;
  t.kind = DatumTransformKind::Helmert;
  t.helmert = HelmertParams{tx, ty, tz, rx, ry, rz, ds, convention};
  return t;
}

DatumTransform DatumTransform::molodensky(double dx, double dy, double dz) {
  DatumTransform t;
  t.kind = DatumTransformKind::Molodensky;
  t.dx = dx;
  t.dy = dy;
  t.dz = dz;
  return t;
}

namespace {
DatumTransform grid_kind(DatumTransformKind kind, std::string_view name) {
  DatumTransform t;
  t.kind = kind;
  t.grid = name;
  return t;
}
}  // namespace

DatumTransform DatumTransform::grid_shift(std::string_view grid_name) {
  return grid_kind(DatumTransformKind::GridShift, grid_name);
}
DatumTransform DatumTransform::ntv2_hierarchy(std::string_view dataset) {
  return grid_kind(DatumTransformKind::Ntv2Hierarchy, dataset);
}
DatumTransform DatumTransform::dynamic_grid_shift(std::string_view grid_name) {
  return grid_kind(DatumTransformKind::DynamicGridShift, grid_name);
}
DatumTransform DatumTransform::dynamic_hierarchy(std::string_view dataset) {
  return grid_kind(DatumTransformKind::DynamicHierarchy, dataset);
}

Datum Datum::wgs84() { return Datum{DatumTransform::none(), "WGS 84", Ellipsoid::wgs84()}; }

// ---- geometry helpers ----

namespace datum {

Geocentric geodetic_to_ecef(const Ellipsoid& ell, double lat, double lon, double h) {
  const double s = std::sin(lat), c = std::cos(lat);
  const double n = ell.a / std::sqrt(1 - ell.e2 * s * s);
  return Geocentric{(n + h) * c * std::cos(lon), (n + h) * c * std::sin(lon),
                    ((1 - ell.e2) * n + h) * s};
}

Geodetic ecef_to_geodetic(const Ellipsoid& ell, double x, double y, double z) {
  const double lon = std::atan2(y, x);
  const double p = std::sqrt(x * x + y * y);
  const double theta = std::atan2(z * ell.a, ell.b * p);
  const double st = std::sin(theta), ct = std::cos(theta);
  const double lat =
      std::atan2(z + ell.ep2 * ell.b * st * st * st, p - ell.e2 * ell.a * ct * ct * ct);
  const double s = std::sin(lat), c = std::cos(lat);
  const double n = ell.a / std::sqrt(1 - ell.e2 * s * s);
  const double h = std::fabs(c) > 1e-10 ? p / c - n : z / s - (1 - ell.e2) * n;
  return Geodetic{lat, lon, h};
}

Geocentric helmert_to_wgs84(const HelmertParams& p, double x, double y, double z) {
  const double k = rotation_sign(p) * kArcSecToRad;
  const double rx = p.rx * k, ry = p.ry * k, rz = p.rz * k;
  const double s = 1 + p.ds * 1e-6;
  return Geocentric{s * (x + rz * y - ry * z) + p.tx, s * (-rz * x + y + rx * z) + p.ty,
                    s * (ry * x - rx * y + z) + p.tz};
}

Geocentric helmert_from_wgs84(const HelmertParams& p, double x, double y, double z) {
  const double k = rotation_sign(p) * kArcSecToRad;
  const double rx = p.rx * k, ry = p.ry * k, rz = p.rz * k;
  const double s = 1 + p.ds * 1e-6;
  const double u = (x - p.tx) / s, v = (y - p.ty) / s, w = (z - p.tz) / s;
  // The transpose of the linearised rotation matrix used by the forward step.
  return Geocentric{u - rz * v + ry * w, rz * u + v - rx * w, -ry * u + rx * v + w};
}

Geodetic molodensky_shift(const Ellipsoid& src, double lat, double lon, double h, double dx,
                          double dy, double dz, double da, double df) {
  const double a = src.a, b = src.b, e2 = src.e2;
  const double sp = std::sin(lat), cp = std::cos(lat);
  const double sl = std::sin(lon), cl = std::cos(lon);
  const double w = 1 - e2 * sp * sp;
  const double n = a / std::sqrt(w);
  const double m = a * (1 - e2) / std::pow(w, 1.5);
  const double dlat = (-dx * sp * cl - dy * sp * sl + dz * cp + da * n * e2 * sp * cp / a +
                       df * (m * a / b + n * b / a) * sp * cp) /
                      (m + h);
  const double dlon = std::fabs(cp) < 1e-12 ? 0.0 : (-dx * sl + dy * cl) / ((n + h) * cp);
  const double dh = dx * cp * cl + dy * cp * sl + dz * sp - da * a / n + df * (b / a) * n * sp * sp;
  return Geodetic{lat + dlat, lon + dlon, h + dh};
}

}  // namespace datum

// ---- ECEF shifts ----

ProjResult<Geocentric> Datum::to_wgs84_ecef(double x, double y, double z) const {
  switch (transform.kind) {
    case DatumTransformKind::None:
      return Geocentric{x, y, z};
    case DatumTransformKind::ThreeParameter:
    case DatumTransformKind::Helmert:
      return datum::helmert_to_wgs84(transform.helmert, x, y, z);
    case DatumTransformKind::Molodensky: {
      const Geodetic g = datum::ecef_to_geodetic(ellipsoid, x, y, z);
      KX_ASSIGN_OR_RETURN(GeodeticShift s, to_wgs84_geodetic_with_policy_and_trace(
                                               false, std::nullopt, g.lat, g.lon, g.h));
      return datum::geodetic_to_ecef(Ellipsoid::wgs84(), s.lat, s.lon, s.h);
    }
    default:
      return kxbase::Err(
          datum_error("grid-shift transform '" + std::string(transform.grid) + "' not implemented"));
  }
}

ProjResult<Geocentric> Datum::from_wgs84_ecef(double x, double y, double z) const {
  switch (transform.kind) {
    case DatumTransformKind::None:
      return Geocentric{x, y, z};
    case DatumTransformKind::ThreeParameter:
    case DatumTransformKind::Helmert:
      return datum::helmert_from_wgs84(transform.helmert, x, y, z);
    case DatumTransformKind::Molodensky: {
      const Geodetic g = datum::ecef_to_geodetic(Ellipsoid::wgs84(), x, y, z);
      KX_ASSIGN_OR_RETURN(GeodeticShift s, from_wgs84_geodetic_with_policy_and_trace(
                                               false, std::nullopt, g.lat, g.lon, g.h));
      return datum::geodetic_to_ecef(ellipsoid, s.lat, s.lon, s.h);
    }
    default:
      return kxbase::Err(
          datum_error("grid-shift transform '" + std::string(transform.grid) + "' not implemented"));
  }
}

// ---- grid shifts ----

namespace {

// The registered grid, shared rather than copied per point.
ProjResult<std::shared_ptr<const GridShiftGrid>> lookup_grid(std::string_view name) {
  auto grid = grid_shift::shared_grid(name);
  if (!grid) {
    return kxbase::Err(datum_error("grid-shift transform '" + std::string(name) + "' not registered"));
  }
  return grid;
}

ProjResult<std::shared_ptr<const DynamicGridShiftGrid>> lookup_dynamic_grid(std::string_view name) {
  auto grid = grid_shift::shared_dynamic_grid(name);
  if (!grid) {
    return kxbase::Err(
        datum_error("dynamic grid-shift transform '" + std::string(name) + "' not registered"));
  }
  return grid;
}

// Fixed-point inversion of a shift s(g): find g with g + s(g) = p. Exactly
// eight samples, no convergence test.
template <class Sampler>
ProjResult<Geodetic> invert_shift(double lat, double lon, double h, Sampler&& sample_degrees) {
  const double plon = lon * kRadToDeg, plat = lat * kRadToDeg;
  double glon = plon, glat = plat;
  for (int i = 0; i < 8; ++i) {
    KX_ASSIGN_OR_RETURN(ShiftPair s, sample_degrees(glon, glat));
    glon = plon - (s.lon + glon) + glon;
    glat = plat - (s.lat + glat) + glat;
  }
  return Geodetic{glat * kDegToRad, glon * kDegToRad, h};
}

}  // namespace

ProjResult<Geodetic> Datum::apply_grid_shift_to_wgs84(std::string_view grid, double lat,
                                                      double lon, double h) {
  KX_ASSIGN_OR_RETURN(auto g, lookup_grid(grid));
  const double lat_deg = lat * kRadToDeg, lon_deg = lon * kRadToDeg;
  KX_ASSIGN_OR_RETURN(ShiftPair s, g->sample(lon_deg, lat_deg));
  return Geodetic{(lat_deg + s.lat / 3600) * kDegToRad, (lon_deg + s.lon / 3600) * kDegToRad, h};
}

ProjResult<Geodetic> Datum::apply_grid_shift_from_wgs84(std::string_view grid, double lat,
                                                        double lon, double h) {
  KX_ASSIGN_OR_RETURN(auto g, lookup_grid(grid));
  return invert_shift(lat, lon, h, [&](double x, double y) { return g->sample_shift_degrees(x, y); });
}

ProjResult<Geodetic> Datum::apply_dynamic_grid_shift_to_wgs84(std::string_view grid, double lat,
                                                              double lon, double h,
                                                              double epoch) {
  KX_ASSIGN_OR_RETURN(auto g, lookup_dynamic_grid(grid));
  const double lat_deg = lat * kRadToDeg, lon_deg = lon * kRadToDeg;
  KX_ASSIGN_OR_RETURN(ShiftPair s, g->sample_shift_arcseconds_at_epoch(lon_deg, lat_deg, epoch));
  return Geodetic{(lat_deg + s.lat / 3600) * kDegToRad, (lon_deg + s.lon / 3600) * kDegToRad, h};
}

ProjResult<Geodetic> Datum::apply_dynamic_grid_shift_from_wgs84(std::string_view grid,
                                                                double lat, double lon, double h,
                                                                double epoch) {
  KX_ASSIGN_OR_RETURN(auto g, lookup_dynamic_grid(grid));
  return invert_shift(lat, lon, h, [&](double x, double y) {
    return g->sample_shift_degrees_at_epoch(x, y, epoch);
  });
}

// ---- geodetic shifts ----

namespace {

enum class Direction { ToWgs84, FromWgs84 };

// Steps 4–8 of the geodetic shift for the grid variants: the grid step and
// the ignore-failures policy. Resolver errors are returned whatever the
// policy says.
ProjResult<GeodeticShift> grid_step(const DatumTransform& t, Direction dir,
                                    bool ignore_grid_failures,
                                    const std::optional<TransformEpochContext>& context,
                                    double lat, double lon, double h) {
  const std::string name(t.grid);
  const bool to = dir == Direction::ToWgs84;
  std::string key = name;
  ProjResult<Geodetic> shifted = Geodetic{lat, lon, h};
  switch (t.kind) {
    case DatumTransformKind::GridShift:
      shifted = to ? Datum::apply_grid_shift_to_wgs84(name, lat, lon, h)
                   : Datum::apply_grid_shift_from_wgs84(name, lat, lon, h);
      break;
    case DatumTransformKind::Ntv2Hierarchy: {
      KX_ASSIGN_OR_RETURN(auto resolved, grid_formats::resolve_ntv2_hierarchy_grid(
                                             name, lon * kRadToDeg, lat * kRadToDeg));
      if (!resolved) {
        shifted = kxbase::Err(datum_error("NTv2 hierarchy dataset '" + name +
                                          "' has no matching subgrid for (" +
                                          num(lon * kRadToDeg) + ", " + num(lat * kRadToDeg) + ")"));
        break;
      }
      key = *resolved;
      shifted = to ? Datum::apply_grid_shift_to_wgs84(key, lat, lon, h)
                   : Datum::apply_grid_shift_from_wgs84(key, lat, lon, h);
      break;
    }
    case DatumTransformKind::DynamicGridShift:
      if (!context) {
        shifted = kxbase::Err(datum_error("dynamic grid-shift transform '" + name +
                                          "' requires TransformEpochContext"));
        break;
      }
      shifted = to ? Datum::apply_dynamic_grid_shift_to_wgs84(name, lat, lon, h,
                                                               context->coordinate_epoch)
                   : Datum::apply_dynamic_grid_shift_from_wgs84(name, lat, lon, h,
                                                                 context->coordinate_epoch);
      break;
    case DatumTransformKind::DynamicHierarchy: {
      KX_ASSIGN_OR_RETURN(auto resolved, grid_formats::resolve_dynamic_hierarchy_grid_name(
                                             name, lon * kRadToDeg, lat * kRadToDeg));
      if (!resolved) {
        shifted = kxbase::Err(datum_error("dynamic hierarchy dataset '" + name +
                                          "' has no matching subgrid for (" +
                                          num(lon * kRadToDeg) + ", " + num(lat * kRadToDeg) + ")"));
        break;
      }
      if (!context) {
        shifted = kxbase::Err(datum_error("dynamic hierarchy dataset '" + name +
                                          "' requires TransformEpochContext"));
        break;
      }
      key = *resolved;
      shifted = to ? Datum::apply_dynamic_grid_shift_to_wgs84(key, lat, lon, h,
                                                               context->coordinate_epoch)
                   : Datum::apply_dynamic_grid_shift_from_wgs84(key, lat, lon, h,
                                                                 context->coordinate_epoch);
      break;
    }
    default:
      break;
  }
  if (!shifted.ok()) {
    if (ignore_grid_failures) return GeodeticShift{lat, lon, h, std::nullopt};
    return kxbase::Err(std::move(shifted).error());
  }
  const Geodetic g = shifted.value();
  return GeodeticShift{g.lat, g.lon, g.h, key};
}

}  // namespace

ProjResult<GeodeticShift> Datum::to_wgs84_geodetic_with_policy_and_trace(
    bool ignore_grid_failures, const std::optional<TransformEpochContext>& context, double lat,
    double lon, double h) const {
  switch (transform.kind) {
    case DatumTransformKind::None:
      return GeodeticShift{lat, lon, h, std::nullopt};
    case DatumTransformKind::ThreeParameter:
    case DatumTransformKind::Helmert: {
      const Geocentric c = datum::geodetic_to_ecef(ellipsoid, lat, lon, h);
      const Geocentric w = datum::helmert_to_wgs84(transform.helmert, c.x, c.y, c.z);
      const Geodetic g = datum::ecef_to_geodetic(Ellipsoid::wgs84(), w.x, w.y, w.z);
      return GeodeticShift{g.lat, g.lon, g.h, std::nullopt};
    }
    case DatumTransformKind::Molodensky: {
      const Geodetic g =
          datum::molodensky_shift(ellipsoid, lat, lon, h, transform.dx, transform.dy, transform.dz,
                                  datum::kWgs84A - ellipsoid.a, datum::kWgs84F - ellipsoid.f);
      return GeodeticShift{g.lat, g.lon, g.h, std::nullopt};
    }
    default:
      return grid_step(transform, Direction::ToWgs84, ignore_grid_failures, context, lat, lon, h);
  }
}

ProjResult<GeodeticShift> Datum::from_wgs84_geodetic_with_policy_and_trace(
    bool ignore_grid_failures, const std::optional<TransformEpochContext>& context, double lat,
    double lon, double h) const {
  switch (transform.kind) {
    case DatumTransformKind::None:
      return GeodeticShift{lat, lon, h, std::nullopt};
    case DatumTransformKind::ThreeParameter:
    case DatumTransformKind::Helmert: {
      const Geocentric w = datum::geodetic_to_ecef(Ellipsoid::wgs84(), lat, lon, h);
      const Geocentric c = datum::helmert_from_wgs84(transform.helmert, w.x, w.y, w.z);
      const Geodetic g = datum::ecef_to_geodetic(ellipsoid, c.x, c.y, c.z);
      return GeodeticShift{g.lat, g.lon, g.h, std::nullopt};
    }
    case DatumTransformKind::Molodensky: {
      const Geodetic g = datum::molodensky_shift(
          Ellipsoid::wgs84(), lat, lon, h, -transform.dx, -transform.dy, -transform.dz,
          ellipsoid.a - datum::kWgs84A, ellipsoid.f - datum::kWgs84F);
      return GeodeticShift{g.lat, g.lon, g.h, std::nullopt};
    }
    default:
      return grid_step(transform, Direction::FromWgs84, ignore_grid_failures, context, lat, lon,
                       h);
  }
}

}  // namespace kxprojection
