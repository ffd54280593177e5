// The small geodetic vocabulary of the CRS layer: the ellipsoid record, the
// named ellipsoids, linear units and prime meridians of PROJ strings, and the
// isometric-to-geodetic latitude function of the conformal projections.
#pragma once

#include <optional>
#include <string_view>

namespace gorvex::crs::math {

// An ellipsoid: semi-major axis `a` (metres), first eccentricity squared `es`,
// eccentricity `e` = sqrt(es) and `one_es` = 1 - es. A sphere has es = e = 0.
struct Ell {
  double a = 0.0;
  double es = 0.0;
  double e = 0.0;
  double one_es = 1.0;

  // Builds the record from a and es; an es below 1e-15 in magnitude becomes
  // exactly 0 so that spheres take the spherical formula branches.
  static Ell from_es(double a, double es);
  // a with an inverse flattening (0 means a sphere).
  static Ell from_rf(double a, double rf);
  // a with a semi-minor axis.
  static Ell from_b(double a, double b);
  // A row of the named-ellipsoid table (names are case-sensitive).
  static std::optional<Ell> named(std::string_view name);

  bool operator==(const Ell&) const = default;
};

// WGS 84: the ellipsoid of every datum operation's far end.
Ell wgs84();

// Metres per unit of a PROJ +units name; none for an unknown name.
std::optional<double> unit_to_meter(std::string_view name);

// Degrees east of Greenwich of a PROJ +pm name; none for an unknown name.
std::optional<double> prime_meridian(std::string_view name);

// tan(phi) from tau' = sinh(psi), psi the isometric latitude, on an ellipsoid
// of eccentricity e. Newton's method as given by C. F. F. Karney, "Transverse
// Mercator with an accuracy of a few nanometers", J. Geodesy 85 (2011), eqs.
// (7)-(9), with a starting value that avoids overflow for large |tau'|.
double sinhpsi2tanphi(double taup, double e);

}  // namespace gorvex::crs::math
