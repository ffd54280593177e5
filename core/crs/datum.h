// Datum operations: short pipelines of datum steps (geodetic <-> geocentric,
// seven-parameter Helmert / Molodensky-Badekas, longitude-latitude offsets)
// with the area of use, accuracy and flags that routing chooses by.
//
// The Helmert formulas follow IOGP Guidance Note 7-2 ("Coordinate Conversions
// and Transformations including Formulas"), sections 4.3.3 (Helmert 7-parameter
// in position-vector and coordinate-frame conventions) and 4.3.4
// (Molodensky-Badekas); the geocentric-to-geodetic conversion is Bowring's
// one-pass formula (Survey Review 23, 1976) as given in section 4.1.1 there.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/crs/math.h"
#include "core/crs/params.h"

namespace gorvex::crs::datum {

// A point between steps: (lon, lat, h) in radians and metres, or geocentric
// (X, Y, Z) in metres; cart steps switch between the two.
using Point = std::array<double, 3>;

struct Step {
  enum class Kind : uint8_t { Cart, Helmert, GeogOffset };

  Kind kind = Kind::Cart;
  bool inverted = false;  // "inv " prefix: the step runs backwards
  // cart
  math::Ell ell;
  // helmert: V' = m * R * (V - P) + T + P
  std::array<double, 3> t{};
  std::array<double, 9> r{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major
  double m = 1.0;
  std::array<double, 3> p{};
  // geogoffset, radians
  double dlon = 0.0;
  double dlat = 0.0;

  // Builds a pipeline step; none for an unknown name or a cart step whose
  // parameters give no ellipsoid.
  static std::optional<Step> build(std::string_view name, bool inverted, const Params& params);

  // Runs forwards, or backwards when exactly one of `inverse` and the step's
  // own inversion flag is set.
  Point apply(const Point& point, bool inverse) const;

  bool operator==(const Step&) const = default;
};

struct Op {
  std::vector<Step> steps;
  std::array<double, 4> area{-180.0, -90.0, 180.0, 90.0};  // west, south, east, north (degrees)
  double accuracy = -1.0;                                   // metres; -1: not stated
  bool flag_o = false;  // never displaces an earlier choice
  bool flag_u = false;  // ranks below operations of equal accuracy without it
  bool flag_b = false;  // ballpark: kept out of the graph and the WGS 84 choice
  bool flag_c = false;  // composite: likewise

  // Runs the steps in order, or backwards from the last with `inverse`.
  Point apply(const Point& point, bool inverse) const;

  // Value equality; a NaN anywhere makes two operations unequal.
  bool operator==(const Op&) const = default;
};

using OpRef = std::shared_ptr<const Op>;

// The ellipsoid that PROJ-style parameters describe (R; a with rf, b, f, es,
// e or ellps; ellps alone), or none.
std::optional<math::Ell> ellipsoid(const Params& params);

// The three steps of a +towgs84 / TOWGS84 shift: cart on `ell`, a
// position-vector small-angle Helmert from up to seven values (metres,
// arc-seconds, ppm; missing ones are 0), inverse cart on WGS 84.
std::vector<Step> towgs84_steps(const math::Ell& ell, const std::vector<double>& values);

}  // namespace gorvex::crs::datum
