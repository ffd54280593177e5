// Datum: an ellipsoid plus the way positions on it move to and from WGS 84.
//
// The library never shifts directly between two datums: every CRS
// transformation goes source -> WGS 84 -> target. A datum whose transform is
// None counts as WGS 84 itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "projection_lib/ellipsoid.h"
#include "projection_lib/projection_error.h"

namespace kxprojection {

struct TransformEpochContext;  // grid_shift.h

// Rotation sign convention of a seven-parameter set. The same numbers mean
// opposite rotations in the two conventions, so every stored set carries the
// convention of its source (EPSG method 9606 is position vector, 9607
// coordinate frame; PROJ "towgs84" and WKT1 TOWGS84 values are position
// vector). Applying a set under the wrong convention moves points by tens
// of metres.
enum class HelmertConvention : uint8_t {
  PositionVector,
  CoordinateFrame,
};

// Seven Helmert parameters from the datum to WGS 84: translations in metres,
// rotations in arc-seconds, scale difference in parts per million.
struct HelmertParams {
  double tx = 0, ty = 0, tz = 0;
  double rx = 0, ry = 0, rz = 0;
  double ds = 0;
  HelmertConvention convention = HelmertConvention::PositionVector;
  bool operator==(const HelmertParams&) const = default;
};

// Variant tags; the value is the variant's position.
enum class DatumTransformKind : uint8_t {
  None = 0,
  ThreeParameter = 1,
  Helmert = 2,
  Molodensky = 3,
  GridShift = 4,
  Ntv2Hierarchy = 5,
  DynamicGridShift = 6,
  DynamicHierarchy = 7,
};

// How positions of a datum move to WGS 84. A plain value: `grid` points to
// static storage. Build it with the factories.
struct DatumTransform {
  DatumTransformKind kind = DatumTransformKind::None;
  // ThreeParameter (rotations and scale 0) and Helmert.
  HelmertParams helmert{};
  // Molodensky: dx, dy, dz in metres.
  double dx = 0, dy = 0, dz = 0;
  // The grid name (GridShift, DynamicGridShift) or hierarchy dataset name
  // (Ntv2Hierarchy, DynamicHierarchy): a key of the registries in grid_shift.h.
  std::string_view grid;

  static DatumTransform none() { return {}; }
  static DatumTransform three_parameter(double tx, double ty, double tz);
  static DatumTransform helmert7(double tx, double ty, double tz, double rx, double ry, double rz,
                                 double ds, HelmertConvention convention);
  static DatumTransform molodensky(double dx, double dy, double dz);
  static DatumTransform grid_shift(std::string_view grid_name);
  static DatumTransform ntv2_hierarchy(std::string_view dataset);
  static DatumTransform dynamic_grid_shift(std::string_view grid_name);
  static DatumTransform dynamic_hierarchy(std::string_view dataset);

  bool is_grid() const { return kind >= DatumTransformKind::GridShift; }
  bool operator==(const DatumTransform&) const = default;
};

// Result of the geodetic shifts: radians and metres, plus the grid applied.
struct GeodeticShift {
  double lat;
  double lon;
  double h;
  // Absent for None, ThreeParameter, Helmert and Molodensky, and when a
  // failing grid step was ignored.
  std::optional<std::string> grid_used;
};

struct Geocentric {
  double x, y, z;
};

struct Geodetic {
  double lat, lon, h;  // radians, radians, metres
};

struct Datum {
  DatumTransform transform;
  // Datum name; points to static storage.
  std::string_view name;
  Ellipsoid ellipsoid;

  // "WGS 84" on the WGS 84 ellipsoid, transform None.
  static Datum wgs84();

  // ECEF (metres) to and from WGS 84 ECEF. Grid variants fail with
  // "grid-shift transform '{}' not implemented".
  ProjResult<Geocentric> to_wgs84_ecef(double x, double y, double z) const;
  ProjResult<Geocentric> from_wgs84_ecef(double x, double y, double z) const;

  // Geodetic shifts (radians, metres). With ignore_grid_failures a failing
  // grid step returns the input unshifted with no grid used.
  ProjResult<GeodeticShift> to_wgs84_geodetic_with_policy_and_trace(
      bool ignore_grid_failures, const std::optional<TransformEpochContext>& context, double lat,
      double lon, double h) const;
  ProjResult<GeodeticShift> from_wgs84_geodetic_with_policy_and_trace(
      bool ignore_grid_failures, const std::optional<TransformEpochContext>& context, double lat,
      double lon, double h) const;

  // Grid shifts through the registries of grid_shift.h (radians, metres).
  static ProjResult<Geodetic> apply_grid_shift_to_wgs84(std::string_view grid, double lat,
                                                        double lon, double h);
  static ProjResult<Geodetic> apply_grid_shift_from_wgs84(std::string_view grid, double lat,
                                                          double lon, double h);
  static ProjResult<Geodetic> apply_dynamic_grid_shift_to_wgs84(std::string_view grid, double lat,
                                                                double lon, double h,
                                                                double epoch);
  static ProjResult<Geodetic> apply_dynamic_grid_shift_from_wgs84(std::string_view grid,
                                                                  double lat, double lon, double h,
                                                                  double epoch);

  bool operator==(const Datum&) const = default;
};

namespace datum {

// Fixed WGS 84 constants used by the shifts.
inline constexpr double kWgs84A = 6378137.0;
inline constexpr double kWgs84B = 6356752.314245179;
inline constexpr double kWgs84F = 0.0033528106647474805;
inline constexpr double kWgs84E2 = 0.006694379990141317;
inline constexpr double kArcSecToRad = 4.84813681109536e-6;

// Geodetic (radians, metres) to ECEF on an ellipsoid.
Geocentric geodetic_to_ecef(const Ellipsoid& ell, double lat, double lon, double h);
// ECEF to geodetic, one closed-form Bowring pass.
Geodetic ecef_to_geodetic(const Ellipsoid& ell, double x, double y, double z);

// Helmert step to WGS 84 and its first-order inverse, honouring the
// convention of the parameter set.
Geocentric helmert_to_wgs84(const HelmertParams& p, double x, double y, double z);
Geocentric helmert_from_wgs84(const HelmertParams& p, double x, double y, double z);

// Standard (not abridged) Molodensky shift on the source ellipsoid.
Geodetic molodensky_shift(const Ellipsoid& source, double lat, double lon, double h, double dx,
                          double dy, double dz, double da, double df);

// The stored datums with a shift to WGS 84 and the shared datums without
// one, by their exact stored name ("OSGB36", "NAD 27", "ETRS 89", ...). Each
// Helmert set carries the rotation convention of its EPSG definition.
std::optional<Datum> known_datum(std::string_view name);

}  // namespace datum

}  // namespace kxprojection
