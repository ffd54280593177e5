// Sound payloads of the perspective, modified-stereographic and other
// special-purpose kinds, and the centres of those that fix their own, for
// the tests that go through every kind.
#pragma once

#include <optional>

#include "projection_lib/projection.h"

namespace kxprojection::testing {

// A kind of `tag` with parameters that construct, or nothing for a tag
// outside this group.
inline std::optional<ProjectionKind> special_purpose_kind(ProjectionTag tag) {
  using T = ProjectionTag;
  ProjectionKind k = ProjectionKind::plain(tag);
  switch (tag) {
    case T::NearSidedPerspective:
      k.satellite_height = 3e6;
      return k;
    case T::TiltedPerspective:
      k.satellite_height = 3e6;
      k.tilt = 20;
      k.azimuth = 30;
      return k;
    case T::OblatedEqualArea:
      k.shape_m = 1;
      k.shape_n = 2;
      k.azimuth = 30;
      return k;
    case T::ObliqueCylindricalEqualArea:
      k.lon1 = 10, k.lat1 = 20, k.lon2 = 40, k.lat2 = 50;
      return k;
    case T::ImwPolyconic:
      k.lat1 = 30, k.lat2 = 45;
      return k;
    case T::SpaceObliqueMercatorLandsat:
      k.shape_m = 5, k.shape_n = 30;
      return k;
    case T::Airy:
    case T::RectangularPolyconic:
    case T::MillerOblatedStereographic:
    case T::LeeOblatedStereographic:
    case T::Gs48:
    case T::Gs50:
    case T::AlaskaStereographic:
    case T::BipolarConic:
    case T::LambertConformalConicAlternative:
    case T::Bertin1953:
    case T::Roussilhe:
      return k;
    default:
      return std::nullopt;
  }
}

// (lon, lat) of the centre a kind fixes whatever the CRS's origin (their
// maps are regional: far from it the forward folds and the inverse finds
// another point), or nothing.
inline std::optional<XY> fixed_centre(ProjectionTag tag) {
  using T = ProjectionTag;
  switch (tag) {
    case T::MillerOblatedStereographic: return XY{20, 18};
    case T::LeeOblatedStereographic: return XY{-165, -10};
    case T::Gs48: return XY{-96, 39};
    case T::Gs50: return XY{-120, 45};
    case T::AlaskaStereographic: return XY{-152, 64};
    case T::Bertin1953: return XY{16.5, 42};
    // The path's track crosses the equator near 82° W.
    case T::SpaceObliqueMercatorLandsat: return XY{-98, 40};
    default: return std::nullopt;
  }
}

}  // namespace kxprojection::testing
