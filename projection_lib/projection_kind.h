// ProjectionKind: the closed list of projection kinds with their payloads.
//
// The variant names (projection_kind_name) are an interface: the EPSG
// catalogue reads a kind's label as its debug text up to the first blank.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kxprojection {

// X(tag value, variant name). The order is the tag order.
#define KX_PROJECTION_KINDS(X)              \
  X(0, Geographic)                          \
  X(1, Geocentric)                          \
  X(2, Geostationary)                       \
  X(3, Vertical)                            \
  X(4, Mercator)                            \
  X(5, WebMercator)                         \
  X(6, TransverseMercator)                  \
  X(7, TransverseMercatorSouthOrientated)   \
  X(8, Utm)                                 \
  X(9, LambertConformalConic)               \
  X(10, AlbersEqualAreaConic)               \
  X(11, AzimuthalEquidistant)               \
  X(12, TwoPointEquidistant)                \
  X(13, LambertAzimuthalEqualArea)          \
  X(14, Krovak)                             \
  X(15, HotineObliqueMercator)              \
  X(16, CentralConic)                       \
  X(17, Lagrange)                           \
  X(18, Loximuthal)                         \
  X(19, Euler)                              \
  X(20, Tissot)                             \
  X(21, MurdochI)                           \
  X(22, MurdochII)                          \
  X(23, MurdochIII)                         \
  X(24, PerspectiveConic)                   \
  X(25, VitkovskyI)                         \
  X(26, ToblerMercator)                     \
  X(27, WinkelII)                           \
  X(28, KavrayskiyV)                        \
  X(29, Stereographic)                      \
  X(30, ObliqueStereographic)               \
  X(31, PolarStereographic)                 \
  X(32, Orthographic)                       \
  X(33, Sinusoidal)                         \
  X(34, Mollweide)                          \
  X(35, MbtFps)                             \
  X(36, MbtS)                               \
  X(37, Mbtfpp)                             \
  X(38, Mbtfpq)                             \
  X(39, Nell)                               \
  X(40, EqualEarth)                         \
  X(41, CylindricalEqualArea)               \
  X(42, Equirectangular)                    \
  X(43, Robinson)                           \
  X(44, Gnomonic)                           \
  X(45, Aitoff)                             \
  X(46, VanDerGrinten)                      \
  X(47, WinkelTripel)                       \
  X(48, Hammer)                             \
  X(49, Hatano)                             \
  X(50, EckertI)                            \
  X(51, EckertII)                           \
  X(52, EckertIII)                          \
  X(53, EckertIV)                           \
  X(54, EckertV)                            \
  X(55, MillerCylindrical)                  \
  X(56, GallStereographic)                  \
  X(57, GallPeters)                         \
  X(58, Behrmann)                           \
  X(59, HoboDyer)                           \
  X(60, WagnerI)                            \
  X(61, WagnerII)                           \
  X(62, WagnerIII)                          \
  X(63, WagnerIV)                           \
  X(64, WagnerV)                            \
  X(65, NaturalEarth)                       \
  X(66, NaturalEarthII)                     \
  X(67, WagnerVI)                           \
  X(68, EckertVI)                           \
  X(69, TransverseCylindricalEqualArea)     \
  X(70, Polyconic)                          \
  X(71, Cassini)                            \
  X(72, Bonne)                              \
  X(73, BonneSouthOrientated)               \
  X(74, Craster)                            \
  X(75, PutninsP4p)                         \
  X(76, Fahey)                              \
  X(77, Times)                              \
  X(78, Patterson)                          \
  X(79, PutninsP3)                          \
  X(80, PutninsP3p)                         \
  X(81, PutninsP5)                          \
  X(82, PutninsP5p)                         \
  X(83, PutninsP1)                          \
  X(84, PutninsP2)                          \
  X(85, PutninsP6)                          \
  X(86, PutninsP6p)                         \
  X(87, QuarticAuthalic)                    \
  X(88, Foucaut)                            \
  X(89, WinkelI)                            \
  X(90, WerenskioldI)                       \
  X(91, Collignon)                          \
  X(92, NellHammer)                         \
  X(93, KavrayskiyVII)                      \
  X(94, NewZealandMapGrid)                  \
  X(95, EquidistantConic)                   \
  X(96, Laborde)                            \
  /* The historic and interrupted world maps (globulars, lenticulars,  \
     interrupted pseudocylindricals) and the small cylindricals. */    \
  X(97, VanDerGrintenII)                    \
  X(98, VanDerGrintenIII)                   \
  X(99, VanDerGrintenIV)                    \
  X(100, FoucautSinusoidal)                 \
  X(101, Boggs)                             \
  X(102, Denoyer)                           \
  X(103, GinzburgVIII)                      \
  X(104, CentralCylindrical)                \
  X(105, TransverseCentralCylindrical)      \
  X(106, CompactMiller)                     \
  X(107, MbtFpsII)                          \
  X(108, UrmaevFlatPolarSinusoidal)         \
  X(109, UrmaevV)                           \
  X(110, WagnerVII)                         \
  X(111, Larrivee)                          \
  X(112, Laskowski)                         \
  X(113, August)                            \
  X(114, Apian)                             \
  X(115, Bacon)                             \
  X(116, Ortelius)                          \
  X(117, Nicolosi)                          \
  X(118, GoodeHomolosine)                   \
  X(119, InterruptedGoodeHomolosine)        \
  X(120, InterruptedGoodeHomolosineOcean)   \
  X(121, InterruptedMollweide)              \
  X(122, InterruptedMollweideOcean)         \
  /* Perspective, modified-stereographic and other special-purpose methods: */ \
  X(123, NearSidedPerspective)              \
  X(124, TiltedPerspective)                 \
  X(125, Airy)                              \
  X(126, RectangularPolyconic)              \
  X(127, MillerOblatedStereographic)        \
  X(128, LeeOblatedStereographic)           \
  X(129, Gs48)                              \
  X(130, Gs50)                              \
  X(131, AlaskaStereographic)               \
  X(132, OblatedEqualArea)                  \
  X(133, ObliqueCylindricalEqualArea)       \
  X(134, BipolarConic)                      \
  X(135, LambertConformalConicAlternative)  \
  X(136, ImwPolyconic)                      \
  X(137, Bertin1953)                        \
  X(138, Roussilhe)                         \
  X(139, SpaceObliqueMercatorLandsat)      \
  /* Conformal world maps by elliptic integrals (Guyou, Peirce, Adams): */ \
  X(140, AdamsHemisphere)                   \
  X(141, AdamsWorldSquareI)                 \
  X(142, AdamsWorldSquareII)                \
  X(143, Guyou)                             \
  X(144, PeirceQuincuncial)

enum class ProjectionTag : uint8_t {
#define KX_TAG_ENUM_(n, name) name = n,
  KX_PROJECTION_KINDS(KX_TAG_ENUM_)
#undef KX_TAG_ENUM_
};

inline constexpr int kProjectionKindCount = 145;

// The variant name, exactly as written above ("PolarStereographic").
std::string_view projection_kind_name(ProjectionTag tag);
// The tag of a variant name (exact, case-sensitive), or nothing.
std::optional<ProjectionTag> projection_tag_from_name(std::string_view name);

// Where a grid's two output axes point. Most grids count easting and
// northing; EPSG defines a few methods with reflected or swapped axes, and
// those are the same projection with its output turned:
//   EastNorth  (x, y) as the projection gives them
//   WestNorth  (westing, northing): x reflected about the false easting
//              ("Lambert Conic Conformal (West Orientated)")
//   SouthWest  (southing, westing): both reflected about the false origin,
//              then swapped (the S-JTSK "Krovak" grids)
// The layouts of the Peirce quincuncial map (PROJ's +shape): the whole
// sphere in a square standing on its corner or on its side, one hemisphere
// only, or the two hemispheres side by side or one above the other.
enum class PeirceLayout : uint8_t { Diamond, Square, NorthHemisphere, SouthHemisphere, Horizontal, Vertical };

enum class GridAxes : uint8_t { EastNorth, WestNorth, SouthWest };

std::string_view grid_axes_name(GridAxes axes);

// A kind with its payload. Payload angles are degrees. Only the fields of
// the tag's own payload are meaningful; build values with the factories so
// that the right fields are filled:
//   Geostationary                 satellite_height, sweep_x
//   Utm                           zone, south (construction does not read them)
//   LambertConformalConic         lat1, lat2 (optional: absent means lat1)
//   AlbersEqualAreaConic, Euler, Tissot, MurdochI/II/III, PerspectiveConic,
//   VitkovskyI, EquidistantConic  lat1, lat2 (always present)
//   TwoPointEquidistant           lon1, lat1, lon2, lat2
//   HotineObliqueMercator         azimuth, rectified_grid_angle (optional),
//                                 no_rot (the (u, v) plane left unrotated)
//   Laborde                       azimuth (of the initial line at the centre)
//   CentralConic, Loximuthal      lat1
//   Lagrange                      lat1, w
//   PolarStereographic            north, lat_ts (optional)
//   CylindricalEqualArea, Equirectangular   lat_ts (always present)
//   Bonne, BonneSouthOrientated   lat_ts (optional): the standard parallel
//                                 of the ellipsoidal form; absent, the
//                                 spherical form on 45°
//   FoucautSinusoidal, UrmaevFlatPolarSinusoidal   n
//   UrmaevV                       n, q, azimuth (PROJ's alpha)
//   NearSidedPerspective          satellite_height (h above the sphere)
//   TiltedPerspective             satellite_height, tilt, azimuth
//   Airy                          lat1 (lat_b, the limiting parallel),
//                                 flag (no_cut: points beyond 90° kept)
//   RectangularPolyconic          lat_ts (optional)
//   OblatedEqualArea              shape_m, shape_n, azimuth (theta)
//   ObliqueCylindricalEqualArea   flag false: lon1, lat1, lon2, lat2 (two
//                                 points on the central line); flag true:
//                                 azimuth (alpha) through (lon0, lat0)
//   BipolarConic                  flag (ns: the plane left unskewed)
//   ImwPolyconic                  lat1, lat2, lon1 (0: by the sheet's latitude)
//   SpaceObliqueMercatorLandsat   shape_m (the satellite, 1-5), shape_n (the path)
//   PeirceQuincuncial             layout (PeirceLayout), shape_m, shape_n
//                                 (scrollx, scrolly: fractions of the width
//                                 or height the two-square layouts scroll)
// Any kind may also carry `axes` (default EastNorth); see GridAxes.
struct ProjectionKind {
  ProjectionTag tag = ProjectionTag::Geographic;
  double satellite_height = 0;
  bool sweep_x = false;
  uint8_t zone = 0;
  bool south = false;
  bool north = false;
  double lon1 = 0;
  double lat1 = 0;
  double lon2 = 0;
  std::optional<double> lat2;
  double w = 0;
  double azimuth = 0;
  std::optional<double> rectified_grid_angle;
  // Hotine: x along the central line and y across it (u, v), not turned
  // to the grid angle; no registry grid and no GeoTIFF key counts so.
  bool no_rot = false;
  std::optional<double> lat_ts;
  // The special-purpose methods at the end of the list (see above).
  double tilt = 0;
  double shape_m = 0;
  double shape_n = 0;
  bool flag = false;
  GridAxes axes = GridAxes::EastNorth;
  // The shape constants of the world maps that PROJ gives as +n and +q.
  double n = 0;
  double q = 0;
  // PeirceQuincuncial: how the sphere is laid out (see PeirceLayout).
  uint8_t layout = 0;

  // A kind without payload (or with its payload left zero).
  static ProjectionKind plain(ProjectionTag tag);
  static ProjectionKind geostationary(double satellite_height, bool sweep_x);
  static ProjectionKind utm(uint8_t zone, bool south);
  static ProjectionKind lambert_conformal_conic(double lat1, std::optional<double> lat2);
  // AlbersEqualAreaConic, Euler, Tissot, MurdochI..III, PerspectiveConic, VitkovskyI,
  // EquidistantConic.
  static ProjectionKind two_parallels(ProjectionTag tag, double lat1, double lat2);
  static ProjectionKind two_point_equidistant(double lon1, double lat1, double lon2, double lat2);
  static ProjectionKind hotine_oblique_mercator(double azimuth,
                                                std::optional<double> rectified_grid_angle);
  static ProjectionKind laborde(double azimuth);
  // CentralConic, Loximuthal.
  static ProjectionKind one_parallel(ProjectionTag tag, double lat1);
  static ProjectionKind lagrange(double lat1, double w);
  static ProjectionKind polar_stereographic(bool north, std::optional<double> lat_ts);
  // CylindricalEqualArea, Equirectangular.
  static ProjectionKind with_lat_ts(ProjectionTag tag, double lat_ts);

  // This kind with its output axes turned as `grid_axes` says.
  ProjectionKind oriented(GridAxes grid_axes) const;

  std::string_view name() const { return projection_kind_name(tag); }
  // "Name" for kinds without payload; otherwise "Name { field: value, ... }"
  // with the payload fields in table order (optional ones as Some(v)/None),
  // and "axes: WestNorth" / "axes: SouthWest" last when the axes are turned.
  std::string debug() const;

  bool operator==(const ProjectionKind&) const = default;
};

}  // namespace kxprojection
