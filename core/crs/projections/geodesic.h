// Direct and inverse geodesic problems on an ellipsoid of unit semi-major axis.
// Source: T. Vincenty, "Direct and inverse solutions of geodesics on the
// ellipsoid with application of nested equations", Survey Review 23 (1975)
// 88-93, equations (1)-(6) and (10)-(19) with the series of his A, B, C.
#pragma once

#include <optional>

namespace gorvex::crs::geodesic {

struct Direct {
  double dlam;  // longitude difference from the start point, radians
  double phi2;  // latitude of the end point, radians
};

struct Inverse {
  double s;       // distance, units of the semi-major axis
  double alpha1;  // azimuth at the first point, radians clockwise from north
};

// From (phi1, azimuth alpha1) over distance s. Always yields a result; after
// 201 unconverged evaluations the last iterate is used.
Direct direct(double es, double phi1, double alpha1, double s);

// Between (phi1, lam1) and (phi2, lam2), the shortest geodesic. Vincenty's
// iteration on lambda; for nearly antipodal points, where it does not
// converge in 200 steps, the direct problem is inverted by Newton's method
// instead. None only when neither finds one.
std::optional<Inverse> inverse(double es, double phi1, double lam1, double phi2, double lam2);

// Vincenty's iteration alone; none when it does not converge.
std::optional<Inverse> vincenty_inverse(double es, double phi1, double lam1, double phi2, double lam2);

}  // namespace gorvex::crs::geodesic
