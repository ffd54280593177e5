#include "projection_lib/proj_string/parser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "base/text.h"
#include "projection_lib/epsg/registry.h"
#include "projection_lib/proj_string/crs_record.h"
#include "projection_lib/proj_string/datum_resolution.h"
#include "projection_lib/proj_string/grid_list.h"
#include "projection_lib/proj_string/tokenizer.h"
#include "projection_lib/projections/hotine_oblique_mercator.h"

namespace kxprojection {

namespace proj_string {

namespace {

using T = ProjectionTag;

struct Name {
  std::string_view proj;
  ProjectionTag tag;
};

// "+proj=" names of the kinds that take no payload and no further key.
constexpr auto kPlainNames = std::to_array<Name>({
    {"longlat", T::Geographic}, {"latlong", T::Geographic}, {"lonlat", T::Geographic},
    {"latlon", T::Geographic}, {"geog", T::Geographic}, {"geographic", T::Geographic},
    {"geocent", T::Geocentric}, {"geocentric", T::Geocentric}, {"ecef", T::Geocentric},
    {"cart", T::Geocentric}, {"webmerc", T::WebMercator}, {"wmerc", T::WebMercator},
    {"web_mercator", T::WebMercator}, {"tmerc", T::TransverseMercator},
    {"tmerc_ellps", T::TransverseMercator}, {"tmerc_so", T::TransverseMercatorSouthOrientated},
    {"aeqd", T::AzimuthalEquidistant}, {"laea", T::LambertAzimuthalEqualArea},
    {"krovak", T::Krovak}, {"ortho", T::Orthographic}, {"gnom", T::Gnomonic},
    {"oblique_stereographic", T::ObliqueStereographic}, {"sterea", T::ObliqueStereographic},
    {"ostere", T::ObliqueStereographic}, {"tob_mer", T::ToblerMercator},
    {"tobmerc", T::ToblerMercator}, {"wintri", T::WinkelTripel}, {"kav_v", T::KavrayskiyV}, {"kav5", T::KavrayskiyV},
    {"kavrayskiy_v", T::KavrayskiyV}, {"kav_vii", T::KavrayskiyVII},
    {"kavrayskiy_vii", T::KavrayskiyVII}, {"kav7", T::KavrayskiyVII}, {"sinu", T::Sinusoidal},
    {"nzmg", T::NewZealandMapGrid},
    {"moll", T::Mollweide}, {"mbtfps", T::MbtFps}, {"mbt_s", T::MbtS}, {"mbtfpp", T::Mbtfpp},
    {"mbtfpq", T::Mbtfpq}, {"nell", T::Nell}, {"nell_h", T::NellHammer},
    {"eqearth", T::EqualEarth}, {"robin", T::Robinson}, {"robin_s", T::Robinson},
    {"aitoff", T::Aitoff}, {"vandg", T::VanDerGrinten}, {"vandg1", T::VanDerGrinten},
    {"van_der_grinten", T::VanDerGrinten}, {"hatano", T::Hatano}, {"eck1", T::EckertI}, {"eck2", T::EckertII}, {"eck3", T::EckertIII},
    {"eck4", T::EckertIV}, {"eck5", T::EckertV}, {"eck6", T::EckertVI}, {"wag1", T::WagnerI},
    {"wag2", T::WagnerII}, {"wag4", T::WagnerIV}, {"wag5", T::WagnerV},
    {"wag6", T::WagnerVI}, {"mill", T::MillerCylindrical}, {"miller", T::MillerCylindrical},
    {"gall", T::GallStereographic}, {"gall_stere", T::GallStereographic},
    {"gall_peters", T::GallPeters},
    {"gallpeters", T::GallPeters}, {"cea_gall_peters", T::GallPeters},
    {"behrmann", T::Behrmann}, {"hobodyer", T::HoboDyer}, {"hobo_dyer", T::HoboDyer},
    {"natearth", T::NaturalEarth}, {"natural_earth", T::NaturalEarth},
    {"natearth2", T::NaturalEarthII}, {"natural_earth2", T::NaturalEarthII},
    {"patterson", T::Patterson}, {"times", T::Times}, {"fahey", T::Fahey},
    {"tcea", T::TransverseCylindricalEqualArea}, {"poly", T::Polyconic}, {"cass", T::Cassini},
    {"bonne", T::Bonne}, {"bonne_so", T::BonneSouthOrientated},
    {"bonne_south", T::BonneSouthOrientated}, {"crast", T::Craster}, {"putp4p", T::PutninsP4p},
    {"putp1", T::PutninsP1}, {"putp2", T::PutninsP2}, {"putp3", T::PutninsP3},
    {"putp3p", T::PutninsP3p}, {"putp5", T::PutninsP5}, {"putp5p", T::PutninsP5p},
    {"putp6", T::PutninsP6}, {"putp6p", T::PutninsP6p}, {"qua_aut", T::QuarticAuthalic},
    {"fouc", T::Foucaut}, {"weren", T::WerenskioldI},
    {"collg", T::Collignon},
    // The historic, interrupted and small cylindrical world maps.
    {"vandg2", T::VanDerGrintenII}, {"vandg3", T::VanDerGrintenIII}, {"vandg4", T::VanDerGrintenIV},
    {"boggs", T::Boggs}, {"denoy", T::Denoyer}, {"gins8", T::GinzburgVIII},
    {"cc", T::CentralCylindrical}, {"tcc", T::TransverseCentralCylindrical}, {"comill", T::CompactMiller},
    {"mbt_fps", T::MbtFpsII}, {"wag7", T::WagnerVII}, {"larr", T::Larrivee}, {"lask", T::Laskowski},
    {"august", T::August}, {"apian", T::Apian}, {"bacon", T::Bacon}, {"ortel", T::Ortelius},
    {"nicol", T::Nicolosi}, {"goode", T::GoodeHomolosine}, {"igh", T::InterruptedGoodeHomolosine},
    {"igh_o", T::InterruptedGoodeHomolosineOcean}, {"imoll", T::InterruptedMollweide},
    {"imoll_o", T::InterruptedMollweideOcean},
});

// Names with a payload or a rule of their own.
struct PayloadName {
  std::string_view proj;
  ProjectionTag tag;
  // Messages of a missing lat_1 / lat_2; empty: built by missing_param;
  // "-": the parallel is not required.
  std::string_view lat1_reason;
  std::string_view lat2_reason;
};

constexpr auto kTwoParallelNames = std::to_array<PayloadName>({
    {"lcc", T::LambertConformalConic, "LCC requires +lat_1=", "-"},
    {"aea", T::AlbersEqualAreaConic, "Albers Equal-Area requires +lat_1=",
     "Albers Equal-Area requires +lat_2="},
    {"pconic", T::PerspectiveConic, "Perspective Conic requires +lat_1=",
     "Perspective Conic requires +lat_2="},
    {"euler", T::Euler, "Euler conic requires +lat_1=", "Euler conic requires +lat_2="},
    {"tissot", T::Tissot, "Tissot conic requires +lat_1=", "Tissot conic requires +lat_2="},
    {"murd1", T::MurdochI, "", ""},
    {"murd2", T::MurdochII, "", ""},
    {"murd3", T::MurdochIII, "", ""},
    {"vitk1", T::VitkovskyI, "", ""},
    {"ccon", T::CentralConic, "", "-"},
    {"lagrng", T::Lagrange, "", "-"},
});

struct Common {
  double lon0 = 0, lat0 = 0, fe = 0, fn = 0, scale = 1;
  std::optional<double> lat_1, lat_2, lat_ts;
};

bool has_key(const KeyMap& keys, std::string_view key) { return keys.count(std::string(key)) != 0; }

std::optional<std::string_view> value_of(const KeyMap& keys, std::string_view key) {
  const auto it = keys.find(std::string(key));
  if (it == keys.end() || !it->second) return std::nullopt;
  return std::string_view(*it->second);
}

ProjectionError unsupported(std::string_view proj) {
  return ProjectionError::unsupported_projection("PROJ +proj=" + std::string(proj) +
                                                 " is not supported by kxprojection");
}

// UTM zone: an optional "+" and decimal digits, at most 255.
std::optional<unsigned> read_zone(const KeyMap& keys) {
  const auto value = value_of(keys, "zone");
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  unsigned zone = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    zone = zone * 10 + static_cast<unsigned>(c - '0');
    if (zone > 255) return std::nullopt;
  }
  return zone;
}

// The required parallel, or the error for its absence.
ProjResult<double> required(const std::optional<double>& value, std::string_view param,
                            std::string_view reason, std::string_view proj) {
  if (value) return *value;
  if (reason.empty()) return kxbase::Err(missing_param(param, proj));
  return kxbase::Err(ProjectionError::invalid_param(param, reason));
}

bool is_polar(double lat0) { return std::fabs(std::fabs(lat0) - 90.0) < 1e-10; }

// The perspective, modified-stereographic and other special-purpose methods,
// with their parameters as PROJ reads them; nothing for another name.
std::optional<ProjResult<ProjectionKind>> special_purpose_kind(const std::string& proj, const KeyMap& keys,
                                                               Common& c) {
  if (proj == "nsper" || proj == "tpers") {
    const std::optional<double> h = parse_f64(keys, "h");
    if (!h) return kxbase::Err(missing_param("h", proj));
    if (!(*h > 0)) return kxbase::Err(ProjectionError::invalid_param("h", "must be > 0"));
    ProjectionKind k = ProjectionKind::plain(proj == "nsper" ? T::NearSidedPerspective : T::TiltedPerspective);
    k.satellite_height = *h;
    if (proj == "tpers") {
      k.tilt = parse_angle(keys, "tilt").value_or(0.0);
      k.azimuth = parse_angle(keys, "azi").value_or(0.0);
    }
    return k;
  }
  if (proj == "airy") {
    // The limiting parallel defaults to the equator (as PROJ reads a text
    // without it), the cut at 90° from the centre to on.
    ProjectionKind k = ProjectionKind::plain(T::Airy);
    k.lat1 = parse_angle(keys, "lat_b").value_or(0.0);
    k.flag = has_key(keys, "no_cut");
    return k;
  }
  if (proj == "rpoly") {
    ProjectionKind k = ProjectionKind::plain(T::RectangularPolyconic);
    k.lat_ts = c.lat_ts;
    return k;
  }
  // The modified-stereographic grids and Bertin's map fix their own centre.
  static constexpr Name kFixedCentre[] = {
      {"mil_os", T::MillerOblatedStereographic}, {"lee_os", T::LeeOblatedStereographic}, {"gs48", T::Gs48},
      {"gs50", T::Gs50}, {"alsk", T::AlaskaStereographic}, {"bertin1953", T::Bertin1953}};
  for (const Name& n : kFixedCentre) {
    if (n.proj == proj) return ProjectionKind::plain(n.tag);
  }
  if (proj == "oea") {
    ProjectionKind k = ProjectionKind::plain(T::OblatedEqualArea);
    const std::optional<double> m = parse_f64(keys, "m"), n = parse_f64(keys, "n");
    if (!m || !(*m > 0)) return kxbase::Err(ProjectionError::invalid_param("m", "+proj=oea requires +m= > 0"));
    if (!n || !(*n > 0)) return kxbase::Err(ProjectionError::invalid_param("n", "+proj=oea requires +n= > 0"));
    k.shape_m = *m;
    k.shape_n = *n;
    k.azimuth = parse_angle(keys, "theta").value_or(0.0);
    return k;
  }
  if (proj == "ocea") {
    // A point and an azimuth (+alpha, the point at +lonc, +lat_0), else the
    // two points (+lon_1, +lat_1, +lon_2, +lat_2) of the central line.
    ProjectionKind k = ProjectionKind::plain(T::ObliqueCylindricalEqualArea);
    if (has_key(keys, "alpha")) {
      k.flag = true;
      k.azimuth = parse_angle(keys, "alpha").value_or(0.0);
      c.lon0 = parse_angle(keys, "lonc").value_or(0.0);
      return k;
    }
    k.lat1 = c.lat_1.value_or(0.0);
    k.lat2 = c.lat_2.value_or(0.0);
    k.lon1 = parse_angle(keys, "lon_1").value_or(0.0);
    k.lon2 = parse_angle(keys, "lon_2").value_or(0.0);
    return k;
  }
  if (proj == "bipc") {
    ProjectionKind k = ProjectionKind::plain(T::BipolarConic);
    k.flag = has_key(keys, "ns");
    return k;
  }
  if (proj == "rouss") return ProjectionKind::plain(T::Roussilhe);
  if (proj == "lsat") {
    // The satellite (1-5) and its path, both whole numbers; the path fixes
    // the central meridian (checked at construction).
    ProjectionKind k = ProjectionKind::plain(T::SpaceObliqueMercatorLandsat);
    const std::optional<double> land = parse_f64(keys, "lsat"), path = parse_f64(keys, "path");
    if (!land) return kxbase::Err(missing_param("lsat", proj));
    if (!path) return kxbase::Err(missing_param("path", proj));
    k.shape_m = *land;
    k.shape_n = *path;
    return k;
  }
  if (proj == "lcca") {
    if (!has_key(keys, "lat_0")) return kxbase::Err(missing_param("lat_0", proj));
    return ProjectionKind::plain(T::LambertConformalConicAlternative);
  }
  if (proj == "imw_p") {
    if (!c.lat_1) return kxbase::Err(missing_param("lat_1", proj));
    if (!c.lat_2) return kxbase::Err(missing_param("lat_2", proj));
    ProjectionKind k = ProjectionKind::plain(T::ImwPolyconic);
    k.lat1 = *c.lat_1;
    k.lat2 = *c.lat_2;
    k.lon1 = parse_angle(keys, "lon_1").value_or(0.0);
    return k;
  }
  return std::nullopt;
}

// The conformal world maps by elliptic integrals; the Peirce quincuncial's
// layout (+shape) and scroll (+scrollx, +scrolly) as PROJ reads them, with
// its refusals: a layout PROJ does not name, a scroll beyond one period in
// the layout that scrolls, and (for a layout named square or diamond, which
// PROJ reads as its WKT methods "Peirce Quincuncial (Square)" and
// "(Diamond)", defined with the origin at the pole and unit scale) another
// origin latitude or scale.
std::optional<ProjResult<ProjectionKind>> elliptic_world_kind(const std::string& proj, const KeyMap& keys,
                                                              const Common& c) {
  static constexpr Name kPlain[] = {{"adams_hemi", T::AdamsHemisphere},
                                    {"adams_ws1", T::AdamsWorldSquareI},
                                    {"adams_ws2", T::AdamsWorldSquareII},
                                    {"guyou", T::Guyou}};
  for (const Name& n : kPlain) {
    if (n.proj == proj) return ProjectionKind::plain(n.tag);
  }
  if (proj != "peirce_q") return std::nullopt;
  ProjectionKind k = ProjectionKind::plain(T::PeirceQuincuncial);
  static constexpr std::pair<std::string_view, PeirceLayout> kShapes[] = {
      {"diamond", PeirceLayout::Diamond},         {"square", PeirceLayout::Square},
      {"nhemisphere", PeirceLayout::NorthHemisphere}, {"shemisphere", PeirceLayout::SouthHemisphere},
      {"horizontal", PeirceLayout::Horizontal},   {"vertical", PeirceLayout::Vertical}};
  const std::optional<std::string_view> shape = value_of(keys, "shape");
  if (has_key(keys, "shape")) {
    const auto* found = std::find_if(std::begin(kShapes), std::end(kShapes),
                                     [&](const auto& s) { return shape && s.first == *shape; });
    if (found == std::end(kShapes)) {
      return kxbase::Err(ProjectionError::invalid_param("shape", "peirce_q: invalid value for 'shape' parameter"));
    }
    k.layout = static_cast<uint8_t>(found->second);
    if (found->second == PeirceLayout::Diamond || found->second == PeirceLayout::Square) {
      if (has_key(keys, "lat_0") && std::fabs(c.lat0 - 90) > 1e-9) {
        return kxbase::Err(
            ProjectionError::invalid_param("lat_0", "peirce_q square and diamond layouts take +lat_0=90"));
      }
      if (c.scale != 1) {
        return kxbase::Err(ProjectionError::invalid_param("k_0", "peirce_q square and diamond layouts take +k_0=1"));
      }
    }
  }
  k.shape_m = parse_f64(keys, "scrollx").value_or(0.0);
  k.shape_n = parse_f64(keys, "scrolly").value_or(0.0);
  if (k.layout == static_cast<uint8_t>(PeirceLayout::Horizontal) && !(std::fabs(k.shape_m) <= 1)) {
    return kxbase::Err(ProjectionError::invalid_param(
        "scrollx", "peirce_q: Invalid value for scrollx: |scrollx| should between -1 and 1"));
  }
  if (k.layout == static_cast<uint8_t>(PeirceLayout::Vertical) && !(std::fabs(k.shape_n) <= 1)) {
    return kxbase::Err(ProjectionError::invalid_param(
        "scrolly", "peirce_q: Invalid value for scrolly: |scrolly| should between -1 and 1"));
  }
  return k;
}

// The kind for `proj`, adjusting the common parameters where the kind fixes
// them (UTM, UPS, Mercator scale from lat_ts).
ProjResult<ProjectionKind> select_kind(const std::string& proj, const KeyMap& keys,
                                       const Ellipsoid& ellipsoid, Common& c) {
  for (const PayloadName& n : kTwoParallelNames) {
    if (n.proj != proj) continue;
    // Lagrange's parallel of no distortion defaults to the equator.
    if (n.tag == T::Lagrange && !has_key(keys, "lat_1")) c.lat_1 = 0.0;
    KX_ASSIGN_OR_RETURN(double lat1, required(c.lat_1, "lat_1", n.lat1_reason, proj));
    if (n.lat2_reason == "-") {
      if (n.tag == T::LambertConformalConic) {
        // One standard parallel and no latitude of origin: the cone's origin
        // is on the parallel, as PROJ's own projection takes it.
        if (!c.lat_2 && !has_key(keys, "lat_0")) c.lat0 = lat1;
        return ProjectionKind::lambert_conformal_conic(lat1, c.lat_2);
      }
      if (n.tag == T::Lagrange) return ProjectionKind::lagrange(lat1, parse_f64(keys, "w").value_or(2.0));
      return ProjectionKind::one_parallel(n.tag, lat1);
    }
    KX_ASSIGN_OR_RETURN(double lat2, required(c.lat_2, "lat_2", n.lat2_reason, proj));
    return ProjectionKind::two_parallels(n.tag, lat1, lat2);
  }
  if (proj == "eqdc") {
    // Both standard parallels default to the equator, as PROJ reads them;
    // the pair must not be symmetric about it (checked at construction).
    return ProjectionKind::two_parallels(T::EquidistantConic, c.lat_1.value_or(0.0), c.lat_2.value_or(0.0));
  }
  if (proj == "labrd") return ProjectionKind::laborde(parse_angle(keys, "azi").value_or(0.0));
  if (proj == "merc") {
    // A true-scale parallel sets the equator's scale unless k_0 is given;
    // the kind keeps it, whose sign the scale loses and writers give back.
    const bool by_parallel = c.lat_ts && !has_key(keys, "k_0") && !has_key(keys, "k");
    if (by_parallel) {
      c.scale = mercator_scale_at_parallel(ellipsoid, *c.lat_ts);
    }
    // Web Mercator projects on the 6378137 m sphere whatever its record
    // says, so only that sphere at unit scale may select it.
    if (ellipsoid.f == 0 && ellipsoid.a == 6378137.0 && c.scale == 1.0) {
      return ProjectionKind::plain(T::WebMercator);
    }
    if (by_parallel) return ProjectionKind::with_lat_ts(T::Mercator, *c.lat_ts);
    return ProjectionKind::plain(T::Mercator);
  }
  if (proj == "utm") {
    const std::optional<unsigned> zone = read_zone(keys);
    if (!zone) {
      return kxbase::Err(ProjectionError::invalid_param("zone", "UTM requires +zone=N where N is 1..=60"));
    }
    if (*zone < 1 || *zone > 60) {
      return kxbase::Err(ProjectionError::invalid_param(
          "zone", "UTM zone " + std::to_string(*zone) + " is out of range 1..=60"));
    }
    const bool south = has_key(keys, "south");
    c.lon0 = static_cast<double>((static_cast<int>(*zone) - 1) * 6 - 180 + 3);
    c.lat0 = 0;
    c.fe = 500000;
    c.fn = south ? 10000000 : 0;
    c.scale = 0.9996;
    return ProjectionKind::utm(static_cast<uint8_t>(*zone), south);
  }
  if (proj == "ups") {
    // The universal polar stereographic grid fixes its own origin and scale.
    const bool north = !has_key(keys, "south");
    c.lon0 = 0;
    c.lat0 = north ? 90 : -90;
    c.fe = 2000000;
    c.fn = 2000000;
    c.scale = 0.994;
    return ProjectionKind::polar_stereographic(north, std::nullopt);
  }
  if (proj == "stere") {
    if (is_polar(c.lat0)) return ProjectionKind::polar_stereographic(c.lat0 >= 0, c.lat_ts);
    return ProjectionKind::plain(T::Stereographic);
  }
  if (proj == "eqc" || proj == "eqrect" || proj == "equirectangular" || proj == "plate_carree") {
    return ProjectionKind::with_lat_ts(T::Equirectangular, c.lat_ts.value_or(0.0));
  }
  if ((proj == "bonne" || proj == "bonne_so" || proj == "bonne_south") && c.lat_1) {
    // Bonne on its standard parallel lat_1, ellipsoidal on an ellipsoid (the
    // spherical form is its limit on a sphere). Without lat_1 the kind stays
    // the spherical Bonne on 45°.
    ProjectionKind k = ProjectionKind::with_lat_ts(T::Bonne, *c.lat_1);
    if (proj != "bonne") k.tag = T::BonneSouthOrientated;
    return k;
  }
  if (proj == "cea") return ProjectionKind::with_lat_ts(T::CylindricalEqualArea, c.lat_ts.value_or(0.0));
  // The world projections with a standard parallel, each under the key and
  // with the default PROJ gives it: Wagner III and Winkel I on lat_ts (0),
  // Winkel II on lat_1 (0), Winkel tripel on lat_1 (acos(2/π) when absent).
  if (proj == "wag3") return ProjectionKind::with_lat_ts(T::WagnerIII, c.lat_ts.value_or(0.0));
  if (proj == "wink1") return ProjectionKind::with_lat_ts(T::WinkelI, c.lat_ts.value_or(0.0));
  if (proj == "wink2") return ProjectionKind::with_lat_ts(T::WinkelII, c.lat_1.value_or(0.0));
  if (proj == "wintri" && c.lat_1) return ProjectionKind::with_lat_ts(T::WinkelTripel, *c.lat_1);
  if (proj == "hammer" || proj == "hammer_eckert") {
    // Hammer–Wagner: W compresses longitudes (0.5, the Hammer–Aitoff, when
    // absent; 0.25 Eckert–Greifendorff), by magnitude. The shape factor M
    // is not carried: a text asking for one other than 1 is refused rather
    // than drawn with M = 1.
    ProjectionKind k = ProjectionKind::plain(T::Hammer);
    const std::optional<double> w = parse_f64(keys, "w");
    if (w) k.w = std::fabs(*w);
    if (w && !(k.w > 0)) return kxbase::Err(ProjectionError::invalid_param("w", "must be > 0"));
    if (const std::optional<double> m = parse_f64(keys, "m"); m && std::fabs(*m) != 1) {
      return kxbase::Err(ProjectionError::unsupported_projection("PROJ +proj=hammer with +M other than 1 is not supported"));
    }
    return k;
  }
  // The world maps shaped by +n (and Urmaev V's +q and +alpha), with PROJ's
  // defaults and ranges: Foucaut's sinusoidal n in [0, 1] (0 when absent),
  // the Urmaev forms n in (0, 1] and required.
  if (proj == "fouc_s" || proj == "urmfps" || proj == "urm5") {
    const bool foucaut = proj == "fouc_s";
    ProjectionKind k = ProjectionKind::plain(foucaut ? T::FoucautSinusoidal
                                                     : proj == "urmfps" ? T::UrmaevFlatPolarSinusoidal : T::UrmaevV);
    const std::optional<double> n = parse_f64(keys, "n");
    if (!n && !foucaut) return kxbase::Err(ProjectionError::invalid_param("n", "is required"));
    k.n = n.value_or(0.0);
    if (foucaut ? !(k.n >= 0 && k.n <= 1) : !(k.n > 0 && k.n <= 1)) {
      return kxbase::Err(ProjectionError::invalid_param("n", foucaut ? "must be in [0, 1]" : "must be in (0, 1]"));
    }
    if (proj == "urm5") {
      k.q = parse_f64(keys, "q").value_or(0.0);
      k.azimuth = parse_angle(keys, "alpha").value_or(0.0);
    }
    return k;
  }
  if (proj == "loxim") return ProjectionKind::one_parallel(T::Loximuthal, c.lat_1.value_or(0.0));
  if (proj == "tpeqd") {
    return ProjectionKind::two_point_equidistant(
        parse_angle(keys, "lon_1").value_or(0.0), c.lat_1.value_or(0.0),
        parse_angle(keys, "lon_2").value_or(0.0), c.lat_2.value_or(0.0));
  }
  if (proj == "omerc" || proj == "hotine") {
    std::optional<double> azimuth = parse_angle(keys, "alpha");
    if (!azimuth) azimuth = parse_angle(keys, "azimuth");
    ProjectionKind k = ProjectionKind::hotine_oblique_mercator(azimuth.value_or(0.0), parse_angle(keys, "gamma"));
    k.no_rot = has_key(keys, "no_rot");
    return k;
  }
  if (proj == "somerc") {
    // The Swiss oblique cylinder touches along the east-west line through
    // the centre: an oblique Mercator of azimuth 90° with the grid aligned.
    return ProjectionKind::hotine_oblique_mercator(90.0, 90.0);
  }
  if (proj == "leac") {
    // Lambert's equal-area conic is the Albers cone with its second parallel
    // on the pole (+south: the south pole); the first defaults to the equator.
    return ProjectionKind::two_parallels(T::AlbersEqualAreaConic, c.lat_1.value_or(0.0),
                                         has_key(keys, "south") ? -90.0 : 90.0);
  }
  if (proj == "geos") {
    const auto sweep = value_of(keys, "sweep");
    const bool sweep_x = sweep && sweep->size() == 1 && ((*sweep)[0] == 'x' || (*sweep)[0] == 'X');
    return ProjectionKind::geostationary(parse_f64(keys, "h").value_or(35786023.0), sweep_x);
  }
  if (auto special = special_purpose_kind(proj, keys, c)) return std::move(*special);
  if (auto elliptic = elliptic_world_kind(proj, keys, c)) return std::move(*elliptic);
  for (const Name& n : kPlainNames) {
    if (n.proj == proj) return ProjectionKind::plain(n.tag);
  }
  return kxbase::Err(unsupported(proj));
}

// The code after an EPSG prefix: its leading ASCII digits, when they fit
// an unsigned 32-bit number.
std::optional<uint32_t> leading_code(std::string_view rest) {
  size_t n = 0;
  uint64_t code = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
    code = code * 10 + static_cast<uint64_t>(rest[n] - '0');
    if (code > 0xFFFFFFFFull) return std::nullopt;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return static_cast<uint32_t>(code);
}

std::optional<uint32_t> epsg_shortcut(std::string_view t) {
  if (kxbase::ascii_istarts_with(t, "+init=epsg:")) {
    if (auto code = leading_code(t.substr(11))) return code;
  }
  if (kxbase::ascii_istarts_with(t, "epsg:")) {
    if (auto code = leading_code(t.substr(5))) return code;
  }
  if (!t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos) {
    if (auto code = leading_code(t)) return code;
  }
  return std::nullopt;
}

// +axis: coordinates are always easting (or longitude) first, so an order
// of north before east is not applied. Axes pointing west and south negate
// both coordinates: with the false origin at zero that is the
// south-orientated variant of the kinds that have one. Any other
// orientation is refused rather than returned with coordinates of the
// wrong sign.
ProjResult<void> apply_axis(const KeyMap& keys, const std::string& proj, ProjectionKind& kind,
                            Common& c) {
  const auto axis = value_of(keys, "axis");
  if (!axis) return {};
  const std::string a = kxbase::ascii_lower(axis->substr(0, 2));
  if (a == "en" || a == "ne") return {};
  if (a == "ws" && (kind.tag == T::TransverseMercator || kind.tag == T::Bonne) && c.fe == 0 &&
      c.fn == 0) {
    // Bonne keeps its standard parallel.
    const std::optional<double> lat_ts = kind.lat_ts;
    kind = ProjectionKind::plain(kind.tag == T::TransverseMercator ? T::TransverseMercatorSouthOrientated
                                                                  : T::BonneSouthOrientated);
    if (kind.tag == T::BonneSouthOrientated) kind.lat_ts = lat_ts;
    return {};
  }
  // Krovak's own (southing, westing) grid, as the S-JTSK codes count it.
  if (a == "sw" && kind.tag == T::Krovak && c.fe == 0 && c.fn == 0) {
    kind = kind.oriented(GridAxes::SouthWest);
    return {};
  }
  return kxbase::Err(ProjectionError::invalid_param(
      "axis", "axis order '" + std::string(*axis) + "' is not supported for +proj=" + proj));
}

// The sphere a radius option (+R_A, +R_V, +R_a, +R_g, +R_h, +R_lat_a=φ,
// +R_lat_g=φ) puts in place of the ellipsoid, with PROJ's formulas: the
// authalic and equal-volume radii by their series in e², the means of a and
// b, and the means of the principal radii of curvature at a latitude. The
// keys differ only in case (R_A, R_a), so they are read from the text as
// written; the first in that order wins, and +R itself leaves nothing to do.
std::optional<Ellipsoid> reduced_sphere(std::string_view text, const Ellipsoid& e) {
  if (e.e2 == 0) return std::nullopt;
  std::optional<std::string_view> found[7];
  constexpr std::string_view kKeys[7] = {"R_A", "R_V", "R_a", "R_g", "R_h", "R_lat_a", "R_lat_g"};
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    size_t end = at;
    while (end < text.size() && !(text[end] == ' ' || text[end] == '\t' || text[end] == '\n' || text[end] == '\r')) ++end;
    std::string_view token = text.substr(at, end - at);
    at = end;
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    const size_t eq = token.find('=');
    const std::string_view key = token.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : token.substr(eq + 1);
    for (int i = 0; i < 7; ++i) {
      if (key == kKeys[i] && !found[i]) found[i] = value;
    }
  }
  const double a = e.a, es = e.e2, b = e.b;
  const auto sphere = [](double r) {
    Ellipsoid s = Ellipsoid::sphere(r);
    s.name = "Custom";
    return s;
  };
  if (found[0]) return sphere(a * (1 - es * (1.0 / 6 + es * (17.0 / 360 + es * 67.0 / 3024))));
  if (found[1]) return sphere(a * (1 - es * (1.0 / 6 + es * (5.0 / 72 + es * 55.0 / 1296))));
  if (found[2]) return sphere((a + b) / 2);
  if (found[3]) return sphere(std::sqrt(a * b));
  if (found[4]) return sphere(2 * a * b / (a + b));
  for (int i = 5; i < 7; ++i) {
    if (!found[i]) continue;
    const std::optional<double> lat = parse_angle_str(*found[i]);
    if (!lat || !(std::fabs(*lat) <= 90)) return std::nullopt;
    const double s2 = std::pow(std::sin(*lat * 0.017453292519943295), 2);
    const double m = a * (1 - es) / std::pow(1 - es * s2, 1.5), n = a / std::sqrt(1 - es * s2);
    return sphere(i == 5 ? (m + n) / 2 : std::sqrt(m * n));
  }
  return std::nullopt;
}

}  // namespace

ProjectionError missing_param(std::string_view param, std::string_view proj) {
  return ProjectionError::invalid_param(
      param, "+proj=" + std::string(proj) + " requires +" + std::string(param) + "=");
}

ProjResult<CrsDefinition> parse_definition(std::string_view text) {
  const KeyMap keys = tokenize(text);
  const auto proj_value = value_of(keys, "proj");
  if (!proj_value) {
    return kxbase::Err(ProjectionError::unsupported_projection("PROJ string has no +proj= key"));
  }
  const std::string proj(*proj_value);
  if (proj.empty()) return kxbase::Err(unsupported(proj));

  KX_ASSIGN_OR_RETURN(Ellipsoid ellipsoid, resolve_ellipsoid(keys));
  KX_ASSIGN_OR_RETURN(Datum named, resolve_datum(keys, ellipsoid));
  KX_ASSIGN_OR_RETURN(const Datum datum, apply_nadgrids(keys, std::move(named)));
  // The datum keeps its ellipsoid for shifts; the projection runs on the
  // sphere a radius option asks for.
  if (auto sphere = reduced_sphere(text, ellipsoid)) ellipsoid = *sphere;

  Common c;
  if (auto v = parse_angle(keys, "lon_0")) {
    c.lon0 = *v;
  } else if (auto lonc = parse_angle(keys, "lonc")) {
    c.lon0 = *lonc;
  }
  c.lat0 = parse_angle(keys, "lat_0").value_or(0.0);
  c.fe = parse_f64(keys, "x_0").value_or(0.0);
  c.fn = parse_f64(keys, "y_0").value_or(0.0);
  if (auto k0 = parse_f64(keys, "k_0")) {
    c.scale = *k0;
  } else if (auto k = parse_f64(keys, "k")) {
    c.scale = *k;
  }
  c.lat_1 = parse_angle(keys, "lat_1");
  c.lat_2 = parse_angle(keys, "lat_2");
  c.lat_ts = parse_angle(keys, "lat_ts");

  KX_ASSIGN_OR_RETURN(ProjectionKind kind, select_kind(proj, keys, ellipsoid, c));
  KX_RETURN_IF_ERROR(apply_axis(keys, proj, kind, c));
  KX_ASSIGN_OR_RETURN(const double metres_per_unit, resolve_linear_unit(keys));
  KX_ASSIGN_OR_RETURN(const double pm, resolve_prime_meridian(keys));

  const bool projected = kind.tag != T::Geographic && kind.tag != T::Geocentric;
  if (pm != 0 && !projected) {
    // A geographic CRS keeps longitudes as given; longitudes counted from
    // another meridian would be read as Greenwich longitudes.
    return kxbase::Err(ProjectionError::unsupported_projection(
        "PROJ +pm= on a geographic or geocentric CRS is not supported"));
  }
  if (projected && kind.tag != T::WebMercator) {
    c.lon0 += pm;
    if (kind.tag == T::TwoPointEquidistant) {
      kind.lon1 += pm;
      kind.lon2 += pm;
    }
  }

  CrsDefinition def{
      .name = {},
      .datum = datum,
      .params =
          ProjectionParams{
              .datum = datum,
              .kind = kind,
              .ellipsoid = ellipsoid,
              .lon0 = c.lon0,
              .lat0 = c.lat0,
              .false_easting = c.fe,
              .false_northing = c.fn,
              .scale = c.scale,
          },
  };
  // +no_uoff: the false origin belongs to the natural origin (variant A);
  // the kind counts from the projection centre, so the origin moves by the
  // centre's offset along the central line.
  // Unrotated, u counts from the natural origin whatever +no_uoff says.
  if (kind.tag == T::HotineObliqueMercator && (proj == "omerc" || proj == "hotine") && !kind.no_rot &&
      (has_key(keys, "no_uoff") || has_key(keys, "no_off"))) {
    const XY offset = projections::hotine_variant_a_offset(def.params);
    def.params.false_easting += offset.x;
    def.params.false_northing += offset.y;
  }
  // Miller and Van der Grinten are methods of the authalic sphere. A text
  // that gives them a latitude of origin or a scale, which the methods do
  // not have, the reference reads as a bare formula instead and projects on
  // the semi-major axis; so do we, to give the same coordinates.
  if ((proj == "mill" || proj == "vandg") && !has_key(keys, "lat_0") && !has_key(keys, "k_0") && !has_key(keys, "k")) {
    def.params = on_authalic_sphere_if_spherical_only(std::move(def.params));
  }
  def.params = in_linear_unit(std::move(def.params), metres_per_unit);
  if (proj == "utm") {
    def.name = std::string(datum.name) + " / UTM zone " + std::to_string(kind.zone) +
               (kind.south ? "S" : "N");
  } else if (const auto title = value_of(keys, "title")) {
    def.name = std::string(*title);
  } else {
    def.name = std::string(datum.name) + " / " + kxbase::ascii_upper(proj);
  }
  return def;
}

std::optional<uint32_t> registry_code(std::string_view text) {
  const KeyMap keys = tokenize(trim_white_space(text));
  const auto is = [&](std::string_view key, std::string_view want) {
    const auto v = value_of(keys, key);
    return v && kxbase::ascii_lower(*v) == want;
  };
  const auto number_is = [&](std::string_view key, double want, bool required) {
    if (!has_key(keys, key)) return !required;
    const auto v = parse_f64(keys, key);
    return v && *v == want;
  };
  if (!is("proj", "merc") || !is("nadgrids", "@null")) return std::nullopt;
  if (!number_is("a", 6378137.0, true) || !number_is("b", 6378137.0, true)) return std::nullopt;
  if (!(number_is("k", 1.0, true) || number_is("k_0", 1.0, true))) return std::nullopt;
  for (std::string_view key : {"lat_ts", "lon_0", "x_0", "y_0"})
    if (!number_is(key, 0.0, false)) return std::nullopt;
  if (has_key(keys, "units") && !is("units", "m")) return std::nullopt;
  // Any other key (a datum, a shift, another unit, an axis) makes another CRS.
  for (const auto& [key, value] : keys) {
    static constexpr std::string_view kKnown[] = {"proj", "a", "b", "k", "k_0", "lat_ts", "lon_0", "x_0",
                                                  "y_0", "units", "nadgrids", "wktext", "no_defs", "type"};
    if (std::find(std::begin(kKnown), std::end(kKnown), key) == std::end(kKnown)) return std::nullopt;
  }
  if (has_key(keys, "type") && !is("type", "crs")) return std::nullopt;
  return 3857;
}

ProjResult<Crs> parse_proj_string(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (const auto code = epsg_shortcut(trimmed)) return epsg::build_crs(*code);
  KX_ASSIGN_OR_RETURN(CrsDefinition def, parse_definition(trimmed));
  return Crs::create(def.name, def.datum, std::move(def.params));
}

}  // namespace proj_string

namespace epsg {

ProjResult<Crs> from_proj_string(std::string_view text) { return proj_string::parse_proj_string(text); }

}  // namespace epsg

}  // namespace kxprojection
