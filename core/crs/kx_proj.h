// KxProj: the projection-library fallback behind a definition.
//
// Used for projection names without an own implementation (PROJ strings) and
// for WKT texts the own reader cannot convert. The kxprojection Crs applies its
// own central meridian and false origin, works in degrees and answers in the
// text's linear unit; the results are scaled here to units of the semi-major
// axis, as every projection object answers, so that the definition's division
// by to_meter gives the unit back exactly once.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/crs/proj.h"
#include "projection_lib/crs.h"

namespace gorvex::crs {

// A definition maps longitude and latitude to two planar or angular
// coordinates. Geocentric (X, Y, Z) and vertical CRSs have no such mapping:
// the library's forward gives no usable point for them. Such a CRS stays a
// valid label of a dataset, but nothing is transformed into or out of it.
inline const char* no_plane_reason(kxprojection::ProjectionTag kind) {
  if (kind == kxprojection::ProjectionTag::Geocentric) return "a geocentric CRS is not supported for 2D coordinates";
  if (kind == kxprojection::ProjectionTag::Vertical) return "a vertical CRS has no horizontal coordinates";
  return nullptr;
}

class KxProj final : public Proj {
 public:
  KxProj(kxprojection::Crs crs, double a, double to_meter) : crs_(std::move(crs)), a_(a), to_meter_(to_meter) {}

  std::string debug() const override {
    return "KxProj { crs: " + crs_.name() + ", a: " + std::to_string(a_) + ", to_meter: " + std::to_string(to_meter_) +
           " }";
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    auto r = crs_.forward(lam * kRadToDeg, phi * kRadToDeg);
    if (!r.ok()) return std::nullopt;
    return Xy{r.value().x * to_meter_ / a_, r.value().y * to_meter_ / a_};
  }

  std::optional<Xy> inv(double x, double y) const override {
    auto r = crs_.inverse(x * a_ / to_meter_, y * a_ / to_meter_);
    if (!r.ok()) return std::nullopt;
    return Xy{r.value().x * kDegToRad, r.value().y * kDegToRad};
  }

 private:
  kxprojection::Crs crs_;
  double a_;
  double to_meter_;
};

}  // namespace gorvex::crs
