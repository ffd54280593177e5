// The registration table: which implementation each ProjectionKind builds.
//
// One line per built kind: X(ProjectionTag, factory). A kind missing from
// the list fails to construct with UnsupportedProjection. Several tags may
// share one factory (Utm and TransverseMercator build the same object).
#include <algorithm>
#include <array>
#include <string>

#include "projection_lib/projections/axis_oriented.h"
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
  X(EquidistantConic, make_equidistant_conic)                            \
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
  X(Laborde, make_laborde)                                               \
  X(Krovak, make_krovak)                                                 \
  X(TwoPointEquidistant, make_two_point_equidistant)                     \
  X(Sinusoidal, make_sinusoidal)                                         \
  X(EckertI, make_eckert_i)                                              \
  X(EckertII, make_eckert_ii)                                            \
  X(EckertIII, make_eckert_iii)                                          \
  X(EckertIV, make_eckert_iv)                                            \
  X(EckertV, make_eckert_v)                                              \
  X(EckertVI, make_eckert_vi)                                            \
  X(PutninsP1, make_putnins_p1)                                          \
  X(PutninsP2, make_putnins_p2)                                          \
  X(PutninsP3, make_putnins_p3)                                          \
  X(PutninsP3p, make_putnins_p3p)                                        \
  X(PutninsP4p, make_putnins_p4p)                                        \
  X(PutninsP5, make_putnins_p5)                                          \
  X(PutninsP5p, make_putnins_p5p)                                        \
  X(PutninsP6, make_putnins_p6)                                          \
  X(PutninsP6p, make_putnins_p6p)                                        \
  X(WerenskioldI, make_werenskiold_i)                                    \
  X(WagnerI, make_wagner_i)                                              \
  X(WagnerII, make_wagner_ii)                                            \
  X(WagnerIII, make_wagner_iii)                                          \
  X(WagnerIV, make_wagner_iv)                                            \
  X(WagnerV, make_wagner_v)                                              \
  X(WagnerVI, make_wagner_vi)                                            \
  X(KavrayskiyV, make_kavrayskiy_v)                                      \
  X(MbtS, make_mbt_s)                                                    \
  X(QuarticAuthalic, make_quartic_authalic)                              \
  X(Foucaut, make_foucaut)                                               \
  X(Mbtfpp, make_mbtfpp)                                                 \
  X(MbtFps, make_mbt_fps)                                                \
  X(Mbtfpq, make_mbtfpq)                                                 \
  X(KavrayskiyVII, make_kavrayskiy_vii)                                  \
  X(Fahey, make_fahey)                                                   \
  X(Loximuthal, make_loximuthal)                                         \
  X(Collignon, make_collignon)                                           \
  X(Craster, make_craster)                                               \
  X(Mollweide, make_mollweide)                                           \
  X(Nell, make_nell)                                                     \
  X(NellHammer, make_nell_hammer)                                        \
  X(Hatano, make_hatano)                                                 \
  X(EqualEarth, make_equal_earth)                                        \
  X(NaturalEarth, make_natural_earth)                                    \
  X(NaturalEarthII, make_natural_earth_ii)                               \
  X(Robinson, make_robinson)                                             \
  X(Patterson, make_patterson)                                           \
  X(Times, make_times)                                                   \
  X(ToblerMercator, make_tobler_mercator)                                \
  X(Aitoff, make_aitoff)                                                 \
  X(WinkelTripel, make_winkel_tripel)                                    \
  X(Hammer, make_hammer)                                                 \
  X(WinkelI, make_winkel_i)                                              \
  X(WinkelII, make_winkel_ii)                                            \
  X(VanDerGrinten, make_van_der_grinten)                                 \
  X(Lagrange, make_lagrange)                                             \
  X(Euler, make_euler)                                                   \
  X(MurdochI, make_murdoch_i)                                            \
  X(MurdochII, make_murdoch_ii)                                          \
  X(MurdochIII, make_murdoch_iii)                                        \
  X(VitkovskyI, make_vitkovsky_i)                                        \
  X(Tissot, make_tissot)                                                 \
  X(NewZealandMapGrid, make_new_zealand_map_grid)                        \
  /* The historic, interrupted and small cylindrical world maps. */      \
  X(VanDerGrintenII, make_van_der_grinten_ii)                            \
  X(VanDerGrintenIII, make_van_der_grinten_iii)                          \
  X(VanDerGrintenIV, make_van_der_grinten_iv)                            \
  X(FoucautSinusoidal, make_foucaut_sinusoidal)                          \
  X(Boggs, make_boggs)                                                   \
  X(Denoyer, make_denoyer)                                               \
  X(GinzburgVIII, make_ginzburg_viii)                                    \
  X(CentralCylindrical, make_central_cylindrical)                        \
  X(TransverseCentralCylindrical, make_transverse_central_cylindrical)   \
  X(CompactMiller, make_compact_miller)                                  \
  X(MbtFpsII, make_mbt_fps_ii)                                           \
  X(UrmaevFlatPolarSinusoidal, make_urmaev_flat_polar_sinusoidal)        \
  X(UrmaevV, make_urmaev_v)                                              \
  X(WagnerVII, make_wagner_vii)                                          \
  X(Larrivee, make_larrivee)                                             \
  X(Laskowski, make_laskowski)                                           \
  X(August, make_august)                                                 \
  X(Apian, make_apian)                                                   \
  X(Bacon, make_bacon)                                                   \
  X(Ortelius, make_ortelius)                                             \
  X(Nicolosi, make_nicolosi)                                             \
  X(GoodeHomolosine, make_goode_homolosine)                              \
  X(InterruptedGoodeHomolosine, make_interrupted_goode)                  \
  X(InterruptedGoodeHomolosineOcean, make_interrupted_goode_ocean)       \
  X(InterruptedMollweide, make_interrupted_mollweide)                    \
  X(InterruptedMollweideOcean, make_interrupted_mollweide_ocean) \
  /* Perspective, modified-stereographic and other special-purpose methods: */ \
  X(NearSidedPerspective, make_near_sided_perspective)                   \
  X(TiltedPerspective, make_tilted_perspective)                          \
  X(Airy, make_airy)                                                     \
  X(RectangularPolyconic, make_rectangular_polyconic)                   \
  X(MillerOblatedStereographic, make_miller_oblated_stereographic)       \
  X(LeeOblatedStereographic, make_lee_oblated_stereographic)             \
  X(Gs48, make_gs48)                                                     \
  X(Gs50, make_gs50)                                                     \
  X(AlaskaStereographic, make_alaska_stereographic)                      \
  X(OblatedEqualArea, make_oblated_equal_area)                           \
  X(ObliqueCylindricalEqualArea, make_oblique_cylindrical_equal_area)    \
  X(BipolarConic, make_bipolar_conic)                                    \
  X(LambertConformalConicAlternative, make_lambert_conformal_conic_alternative) \
  X(ImwPolyconic, make_imw_polyconic)                                    \
  X(Bertin1953, make_bertin1953)                                         \
  X(Roussilhe, make_roussilhe)                                           \
  X(SpaceObliqueMercatorLandsat, make_space_oblique_mercator_landsat)    \
  /* Conformal world maps by elliptic integrals (Guyou, Peirce, Adams): */ \
  X(AdamsHemisphere, make_adams_hemisphere)                              \
  X(AdamsWorldSquareI, make_adams_world_square_i)                        \
  X(AdamsWorldSquareII, make_adams_world_square_ii)                      \
  X(Guyou, make_guyou)                                                   \
  X(PeirceQuincuncial, make_peirce_quincuncial)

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

// A latitude a rounding step beyond a pole (-90.00000000000001 from a unit
// conversion in a definition text) is the pole: the formulas evaluated just
// past it flip to the other hemisphere or give NaN.
namespace {
double snap_to_pole(double lat) {
  return std::fabs(lat) > 90 && std::fabs(lat) <= 90 + 1e-9 ? std::copysign(90.0, lat) : lat;
}
}  // namespace

ProjResult<ImplPtr> build_projection(const ProjectionParams& params) {
  KX_RETURN_IF_ERROR(check_parameters(params));
  static const std::array<Factory, kProjectionKindCount> table = build_table();
  const size_t index = static_cast<size_t>(params.kind.tag);
  if (index >= table.size() || table[index] == nullptr) {
    return kxbase::Err(ProjectionError::unsupported_projection(
        "projection kind " + std::string(params.kind.name()) + " is not implemented"));
  }
  // The record kept by the Projection stays as given; the formulas see the
  // latitudes snapped.
  ProjectionParams snapped = params;
  snapped.lat0 = snap_to_pole(snapped.lat0);
  snapped.kind.lat1 = snap_to_pole(snapped.kind.lat1);
  if (snapped.kind.lat2) snapped.kind.lat2 = snap_to_pole(*snapped.kind.lat2);
  if (snapped.kind.lat_ts) snapped.kind.lat_ts = snap_to_pole(*snapped.kind.lat_ts);
  KX_ASSIGN_OR_RETURN(ImplPtr impl, table[index](snapped));
  return make_grid_axes(std::move(impl), params.false_easting, params.false_northing,
                        params.kind.axes);
}

}  // namespace kxprojection::projections
