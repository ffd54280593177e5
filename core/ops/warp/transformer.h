// The pixel-to-pixel transformer of the warp engine and its row
// interpolator.
//
// GenImgProj carries a destination pixel position to a source pixel position
// (destination geotransform, destination CRS -> source CRS, inverse source
// geotransform) and back. Approx transforms a whole row of destination
// positions at once: it transforms the two ends and the middle exactly and
// interpolates the rest linearly while the error at the middle stays within
// max_error source pixels, splitting the row in two otherwise.
//
// A geographic source knows no antimeridian of its own: a grid may run from
// 170 to 190 degrees or from 0 to 360. Longitudes reaching the source from
// the destination are therefore moved by whole turns into the 360-degree
// span centred on the source's own extent whenever they fall outside it, so
// that 185 and -175 are the same column of such a grid.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/crs/spatial_ref.h"
#include "core/crs/transformer.h"
#include "core/error.h"

namespace gorvex::ops::warp {

using Geotransform = std::array<double, 6>;
inline constexpr Geotransform kIdentityGeotransform{0, 1, 0, 0, 0, 1};

// The inverse of a geotransform; none when it cannot be inverted. A rotated
// grid is refused when |g1·g5 − g2·g4| < 1e-15, a grid without rotation only
// when g1 or g5 is zero.
std::optional<Geotransform> invert_geotransform(const Geotransform& g);

// (g0 + g1·x + g2·y, g3 + g4·x + g5·y).
inline std::array<double, 2> apply_geotransform(const Geotransform& g, double x, double y) {
  return {g[0] + g[1] * x + g[2] * y, g[3] + g[4] * x + g[5] * y};
}

class GenImgProj {
 public:
  // InvalidData "the source geotransform is not invertible"; the errors of
  // Transformer::make unchanged. The CRS steps exist only when both CRSs are
  // set and differ (same_as). The source's size in pixels places the span
  // that longitudes are wrapped into when the source CRS is geographic.
  static Result<GenImgProj> make(const Geotransform& src_gt, uint64_t src_width, uint64_t src_height,
                                 const crs::SpatialRef& src_srs, const crs::SpatialRef& dst_srs);

  // Installs the destination grid (identity until then: destination pixel
  // coordinates are destination CRS coordinates). A non-invertible grid gets
  // the identity as its inverse.
  void set_destination(const Geotransform& dst_gt);

  // One point; to_source: destination pixel -> source pixel, else the
  // reverse. None when the CRS step fails or gives a non-finite coordinate.
  std::optional<std::array<double, 2>> point(double x, double y, bool to_source) const;
  // point(to_source) over a batch, in place; ok[i] = 0 leaves a point as it was.
  void transform(std::span<double> xs, std::span<double> ys, std::span<uint8_t> ok) const;

  // A destination CRS position -> source CRS position (longitudes wrapped
  // into the source's span); none where the CRS step fails or gives a
  // non-finite coordinate.
  std::optional<std::array<double, 2>> to_source_crs(double x, double y) const;

  bool has_crs_step() const { return forward_.has_value(); }
  const std::optional<crs::Transformer>& forward() const { return forward_; }
  const std::optional<crs::Transformer>& inverse() const { return inverse_; }
  const Geotransform& src_gt() const { return src_gt_; }
  const Geotransform& src_inv() const { return src_inv_; }
  const Geotransform& dst_gt() const { return dst_gt_; }

 private:
  std::optional<crs::Transformer> forward_;  // source CRS -> destination CRS
  std::optional<crs::Transformer> inverse_;  // destination CRS -> source CRS
  Geotransform src_gt_{};
  Geotransform src_inv_{};
  Geotransform dst_gt_ = kIdentityGeotransform;
  Geotransform dst_inv_ = kIdentityGeotransform;
  // Longitudes of a geographic source: its extent [west, east] and the
  // length of a turn in its units; wrapping is off when turn is 0.
  double west_ = 0, east_ = 0, turn_ = 0;
  // The length of a turn of a geographic destination's longitudes (0 for a
  // projected one), for the check that a point maps back where it came from.
  double dst_turn_ = 0;
};

class Approx {
 public:
  Approx(const GenImgProj& gen, double max_error) : gen_(&gen), max_error_(max_error) {}

  // Destination pixel -> source pixel for a row of points, in place; ok[i]
  // says whether point i was transformed (a failed point keeps its input).
  // Rows of fewer than 6 points, rows whose points do not share one y and a
  // max_error of 0 are transformed exactly point by point.
  void transform(std::span<double> xs, std::span<double> ys, std::span<uint8_t> ok) const;

  const GenImgProj& gen() const { return *gen_; }
  double max_error() const { return max_error_; }

 private:
  void internal(double* xs, double* ys, uint8_t* ok, size_t n, const double sx[3], const double sy[3]) const;
  void exact_one(double* xs, double* ys, uint8_t* ok, size_t i) const;

  const GenImgProj* gen_;
  double max_error_;
};

}  // namespace gorvex::ops::warp
