// The registration table: which implementation each ProjectionKind builds.
//
// One line per built kind: X(ProjectionTag, factory). A kind missing from
// the list fails to construct with UnsupportedProjection. Several tags may
// share one factory (Utm and TransverseMercator build the same object).
#include <algorithm>
#include <array>
#include <string>

#include "projection_lib/projections/projection_support.h"

namespace kxprojection::projections {

#define KX_BUILT_PROJECTIONS(X)                                          \
  X(Geographic, make_geographic)                                         \
  X(Geocentric, make_geocentric)                                         \
  X(Vertical, make_vertical)                                             \
  X(WebMercator, make_web_mercator)                                      \
  X(TransverseMercator, make_transverse_mercator)                        \
  X(TransverseMercatorSouthOrientated, make_transverse_mercator_south)   \
  X(Utm, make_transverse_mercator)                                       \
  X(Cassini, make_cassini)                                               \
  X(Mercator, make_mercator)                                             \
  X(MillerCylindrical, make_miller_cylindrical)                          \
  X(GallStereographic, make_gall_stereographic)                          \
  X(LambertConformalConic, make_lambert_conformal_conic)                 \
  X(AlbersEqualAreaConic, make_albers_equal_area)                        \
  X(CentralConic, make_central_conic)                                    \
  X(PerspectiveConic, make_perspective_conic)                            \
  X(Polyconic, make_polyconic)                                           \
  X(Bonne, make_bonne)                                                   \
  X(BonneSouthOrientated, make_bonne_south)                              \
  X(CylindricalEqualArea, make_cylindrical_equal_area)                   \
  X(GallPeters, make_gall_peters)                                        \
  X(Behrmann, make_behrmann)                                             \
  X(HoboDyer, make_hobo_dyer)                                            \
  X(TransverseCylindricalEqualArea, make_transverse_cylindrical_equal_area) \
  X(Equirectangular, make_equirectangular)                               \
  X(Stereographic, make_stereographic)                                   \
  X(ObliqueStereographic, make_oblique_stereographic)                    \
  X(PolarStereographic, make_polar_stereographic)                        \
  X(LambertAzimuthalEqualArea, make_lambert_azimuthal_equal_area)        \
  X(AzimuthalEquidistant, make_azimuthal_equidistant)                    \
  X(Orthographic, make_orthographic)                                     \
  X(Gnomonic, make_gnomonic)                                             \
  X(Geostationary, make_geostationary)                                   \
  X(HotineObliqueMercator, make_hotine_oblique_mercator)                 \
  X(Krovak, make_krovak)                                                 \
  X(TwoPointEquidistant, make_two_point_equidistant)

// Declarations of the factories (each defined in its own file).
#define KX_DECLARE_FACTORY_(tag, factory) ProjResult<ImplPtr> factory(const ProjectionParams&);
KX_BUILT_PROJECTIONS(KX_DECLARE_FACTORY_)
#undef KX_DECLARE_FACTORY_

namespace {

std::array<Factory, kProjectionKindCount> build_table() {
  std::array<Factory, kProjectionKindCount> table{};
#define KX_TABLE_ENTRY_(tag, factory) table[static_cast<size_t>(ProjectionTag::tag)] = &factory;
  KX_BUILT_PROJECTIONS(KX_TABLE_ENTRY_)
#undef KX_TABLE_ENTRY_
  return table;
}

}  // namespace

ProjResult<void> check_parameters(const ProjectionParams& params);

ProjResult<ImplPtr> build_projection(const ProjectionParams& params) {
  KX_RETURN_IF_ERROR(check_parameters(params));
  static const std::array<Factory, kProjectionKindCount> table = build_table();
  const size_t index = static_cast<size_t>(params.kind.tag);
  if (index >= table.size() || table[index] == nullptr) {
    return kxbase::Err(ProjectionError::unsupported_projection(
        "projection kind " + std::string(params.kind.name()) + " is not implemented"));
  }
  return table[index](params);
}

}  // namespace kxprojection::projections
