// Def: the core's CRS definition -- how geographic positions on its datum
// become the CRS's coordinates and back, plus the datum facts that routing
// needs (operations to WGS 84, EPSG datum and geographic CRS codes).
//
// Built from PROJ strings by Def::from_proj. Immutable once built; the
// projection object and the operations are shared by reference counting, so
// copies are cheap and a Def may be used from many threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/crs/datum.h"
#include "core/crs/math.h"
#include "core/crs/proj.h"
#include "core/error.h"

namespace gorvex::crs {

// A box in a definition's own units and axis order: xmin, ymin, xmax, ymax.
using Box = std::array<double, 4>;

struct Def {
  std::vector<datum::OpRef> ops;  // this datum to WGS 84, in the order given
  std::optional<uint32_t> datum;  // EPSG datum code
  std::optional<uint32_t> geog;   // EPSG geographic CRS code
  ProjRef proj;                   // none: a geographic definition
  math::Ell ell = math::wgs84();
  double lam0 = 0.0;  // radians, from the prime meridian
  double phi0 = 0.0;  // radians
  double x0 = 0.0;    // metres
  double y0 = 0.0;    // metres
  double to_meter = 1.0;
  double to_deg = 1.0;
  double pm = 0.0;  // radians east of Greenwich
  // Radians: a geographic definition answers longitudes in
  // [lon_wrap - pi, lon_wrap + pi) (+lon_wrap, e.g. 0..360 grids); none
  // wraps them into [-pi, pi].
  std::optional<double> lon_wrap;
  std::array<char, 2> axis{'e', 'n'};

  // Reads a PROJ string; every failure is an Error::Crs.
  static Result<Def> from_proj(std::string_view text);

  // The definition that a WKT text's own conversion gives (no EPSG table, no
  // kxprojection fallback); none when the text cannot be read or converted.
  static std::optional<Def> wkt_conversion(std::string_view text);

  // Do two definitions map positions alike (nine samples around the first
  // one's centre, 5 cm)?
  static bool same_conversion(const Def& first, const Def& second);

  bool is_geographic() const { return proj == nullptr; }

  // Radians east of Greenwich on this datum -> the CRS's units and axis order.
  std::optional<std::array<double, 2>> project(double lon, double lat) const;
  // The inverse; the longitude is wrapped into [-pi, pi].
  std::optional<std::array<double, 2>> unproject(double x, double y) const;

  // Where an operation's area of use lies in this definition's coordinates:
  // 0, 1 or 2 boxes (two when the area crosses 180 degrees).
  std::vector<Box> areas(const datum::Op& op) const;
};

// A longitude wrapped into [-pi, pi]; values within pi + 1e-12 are kept.
double wrap_lon(double lam);

}  // namespace gorvex::crs
