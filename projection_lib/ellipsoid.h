// Ellipsoid: the reference surface of a datum and of a projection.
//
// A small plain value. The derived constants (b, f, e2, e, ep2) are stored,
// and every formula reads them rather than deriving them again: the named
// table holds constants that differ in their last digits from what the
// construction rule would give, and those stored values are what callers see.
#pragma once

#include <optional>
#include <string_view>

namespace kxprojection {

struct Ellipsoid {
  // Name of the ellipsoid. Always points to static storage (a literal or a
  // table row); the value never owns it.
  std::string_view name;
  double a;    // semi-major axis, metres
  double b;    // semi-minor axis, metres
  double f;    // flattening
  double e2;   // first eccentricity squared
  double e;    // first eccentricity
  double ep2;  // second eccentricity squared

  // From a semi-major axis and an inverse flattening: f = 1/rf,
  // b = a(1 - f), e2 = 2f - f², e = √e2, ep2 = e2 / (1 - e2).
  // `name` must have static storage duration.
  static Ellipsoid from_a_inv_f(std::string_view name, double a, double rf);

  // Sphere of radius r: name "Sphere", a = b = r, every other field 0.
  static Ellipsoid sphere(double r);

  // The named table: the name is normalised (letters and digits kept, ASCII
  // lower-cased) and matched against the accepted keys. Returns the row's
  // canonical name and stored constants, or nothing.
  static std::optional<Ellipsoid> from_name(std::string_view name);

  // The "WGS 84" row of the table.
  static Ellipsoid wgs84();

  // Field-by-field equality (names byte for byte, numbers as numbers).
  bool operator==(const Ellipsoid&) const = default;
};

}  // namespace kxprojection
