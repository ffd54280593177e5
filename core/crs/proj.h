// The projection interface of the core's CRS definitions and the formulas the
// projections share.
//
// A projection object maps (lambda, phi) in radians -- lambda relative to the
// central meridian, already reduced to [-pi, pi] -- to (x, y) in units of the
// semi-major axis before the false origin, and back. Objects are immutable
// after construction and shared between threads by reference counting.
//
// The shared series (meridian distance, authalic latitude, q, t, m) are the
// classical ellipsoidal forms of J. P. Snyder, "Map Projections -- A Working
// Manual", USGS Professional Paper 1395 (1987), chapters 3 and 15.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crs/math.h"
#include "core/crs/params.h"
#include "core/error.h"

namespace gorvex::crs {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kHalfPi = 1.57079632679489661923;
inline constexpr double kQuarterPi = 0.78539816339744830962;
inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;

namespace math {

// Meridian distance on an ellipsoid of unit semi-major axis (Snyder eq. 3-21
// rearranged as a series in sin^2 phi).
struct Mlfn {
  std::array<double, 5> en{};
  double es = 0.0;

  static Mlfn make(double es);
  // M(phi).
  double m(double phi) const;
  // M^-1(mu) by Newton's method; after 10 unconverged steps the last iterate.
  double inv(double mu) const;
};

// t(phi) of the conformal projections (Snyder eq. 15-9).
double tsfn(double phi, double e);
// m(phi) = cos phi / sqrt(1 - es sin^2 phi) (Snyder eq. 14-15).
double msfn(double phi, double es);
// q(phi) of the equal-area projections (Snyder eq. 3-12); 2 sin phi when e < 1e-7.
double qsfn(double phi, double e, double one_es);
// Coefficients of the authalic-to-geodetic latitude series (Snyder eq. 3-18).
std::array<double, 3> authalic_coeffs(double es);
double authalic_lat(double beta, const std::array<double, 3>& apa);
// The geodetic latitude whose q(phi) is `q`: the authalic series from the
// authalic latitude asin(q / qp), then Newton steps on q(phi), which take the
// series' error of up to 2.5e-10 rad (about 1.6 mm) down to rounding.
double authalic_inverse(double q, double qp, double e, double one_es, const std::array<double, 3>& apa);

}  // namespace math

// A result pair of a projection: (x, y) forwards, (lambda, phi) backwards.
struct Xy {
  double x = 0.0;
  double y = 0.0;
};

// Aspect of an azimuthal projection, by the latitude of its centre.
enum class Mode : uint8_t { NPole, SPole, Equit, Obliq };
Mode mode_of(double phi0);
const char* mode_name(Mode m);

class Proj {
 public:
  virtual ~Proj() = default;
  // Type name and fields, for diagnostics.
  virtual std::string debug() const = 0;
  virtual std::optional<Xy> fwd(double lam, double phi) const = 0;
  virtual std::optional<Xy> inv(double x, double y) const = 0;
};

using ProjRef = std::shared_ptr<const Proj>;

// What a projection constructor receives. Some constructors write back into
// phi0, lam0, k0, x0, y0 or ell; the definition takes them afterwards.
struct ProjSetup {
  const Params& params;
  math::Ell ell;
  double phi0 = 0.0;
  double lam0 = 0.0;
  double k0 = 1.0;
  double x0 = 0.0;
  double y0 = 0.0;
};

using ProjFactory = Result<ProjRef> (*)(ProjSetup&);

// Polishes an approximate inverse `start` of `p` at (x, y) by a few Newton
// steps on p.fwd with forward-difference derivatives, so that a series inverse
// becomes the inverse of the forward to rounding. Returns the best point found.
Xy polish_inverse(const Proj& p, double x, double y, Xy start);

// The constructor registered for a +proj name (exact, case-sensitive), or
// null for a name without an own implementation.
ProjFactory find_projection(std::string_view name);

// The +proj names with an own implementation, in registration order.
const std::vector<std::string_view>& projection_names();

}  // namespace gorvex::crs
