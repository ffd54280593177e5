// Crs: a datum, a projection and a name.
//
// Converts between geographic degrees and its own projected coordinates and
// transforms coordinates into another Crs through WGS 84. Read-only after
// construction; may be used from several threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "projection_lib/datum.h"
#include "projection_lib/grid_shift.h"
#include "projection_lib/projection.h"
#include "projection_lib/transform.h"

namespace kxprojection {

class Crs {
 public:
  // Builds the projection from `params` (its error returned unchanged) and
  // stores `datum` as the CRS datum. The datum inside `params` stays in the
  // projection and is not compared with `datum`.
  static ProjResult<Crs> create(std::string_view name, Datum datum, ProjectionParams params);

  // "WGS 84 / Web Mercator (EPSG:3857)".
  static Crs web_mercator();

  // The WKT entry point (defined with the WKT builder).
  static ProjResult<Crs> from_wkt(std::string_view wkt);
  // The built-in EPSG registry (epsg/registry.h).
  static ProjResult<Crs> from_epsg(uint32_t code);

  const Datum& datum() const { return datum_; }
  const Projection& projection() const { return projection_; }
  const std::string& name() const { return name_; }
  ProjectionTag kind() const { return projection_.params().kind.tag; }

  // Degrees to projected coordinates and back; no datum step.
  ProjResult<XY> forward(double lon, double lat) const;
  ProjResult<XY> inverse(double x, double y) const;

  ProjResult<XY> transform_to(const Crs& target, double x, double y) const;
  ProjResult<XY> transform_to_with_policy(const Crs& target, TransformPolicy policy, double x,
                                          double y) const;
  ProjResult<XY> transform_to_with_context(const Crs& target,
                                           const std::optional<TransformEpochContext>& context,
                                           double x, double y) const;
  ProjResult<XY> transform_to_with_operation(const Crs& target, uint32_t operation_code,
                                             const std::optional<TransformEpochContext>& context,
                                             double x, double y) const;
  ProjResult<XY> transform_to_with_preferred_operation(
      const Crs& target, const std::optional<TransformEpochContext>& context, double x,
      double y) const;
  ProjResult<XY> transform_to_with_preferred_operation_and_policy(
      const Crs& target, const std::optional<TransformEpochContext>& context,
      const PreferredOperationPolicy& policy, double x, double y) const;
  // The core of the family: inverse, datum steps through WGS 84, forward.
  ProjResult<std::pair<XY, TransformTrace>> transform_to_with_trace_and_context(
      const Crs& target, TransformPolicy policy,
      const std::optional<TransformEpochContext>& context, double x, double y) const;

  // (min lon, min lat, max lon, max lat) in degrees: the catalogue's area
  // for the name's EPSG code, else the world for a geographic CRS, else
  // nothing.
  std::optional<std::array<double, 4>> area_of_use() const;

 private:
  Crs(Datum datum, Projection projection, std::string name)
      : datum_(datum), projection_(std::move(projection)), name_(std::move(name)) {}
  Datum datum_;
  Projection projection_;
  std::string name_;
};

namespace crs {

// The code of the last "(EPSG:<digits>)" suffix of a CRS name: an optional
// "+", ASCII digits only, at most 4294967295.
std::optional<uint32_t> epsg_code_from_crs_name(std::string_view name);

// Identical definitions, or WGS 84 paired with "NAD83(NSRS2007)",
// "NAD83(HARN)" or "NAD 83".
bool datums_are_ballpark_equivalent(const Datum& a, const Datum& b);

}  // namespace crs

}  // namespace kxprojection
