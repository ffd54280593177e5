// OGC WKT1 export and the WKT1 method table.
#include "projection_lib/epsg/ogc_wkt.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "base/number_format.h"
#include "projection_lib/crs.h"
#include "projection_lib/datum_name.h"
#include "projection_lib/epsg/known_codes.h"
#include "projection_lib/epsg/metadata.h"
#include "projection_lib/epsg/registry.h"
#include "projection_lib/projections/hotine_oblique_mercator.h"

namespace kxprojection::epsg {

namespace wkt_text {

namespace {

// Fixed decimals where they hold the value exactly; otherwise the shortest
// text that reads back as the same double, so no figure loses digits.
std::string fixed_or_exact(double v, int decimals) {
  std::string text = kxbase::format_fixed(v, decimals);
  if (!std::isfinite(v) || std::strtod(text.c_str(), nullptr) == v) return text;
  return kxbase::format_shortest(v);
}

}  // namespace

std::string f3(double v) { return fixed_or_exact(v, 3); }
std::string f9(double v) { return fixed_or_exact(v, 9); }
std::string f12(double v) { return fixed_or_exact(v, 12); }

double inverse_flattening(double f) { return std::fabs(f) < 1e-15 ? 0.0 : 1.0 / f; }

std::string written_name(std::string_view name) {
  // WKT writes a quote inside a string twice; a bare one would end it.
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out;
}

const Ellipsoid& text_ellipsoid(const Crs& crs) {
  const Ellipsoid& datum = crs.datum().ellipsoid;
  const Ellipsoid& projection = crs.projection().params().ellipsoid;
  switch (crs.kind()) {
    case ProjectionTag::Geographic:
    case ProjectionTag::Geocentric:
    case ProjectionTag::Vertical:
    case ProjectionTag::WebMercator:  // spherical formulas on the datum's ellipsoid, by definition
      return datum;
    default:
      break;
  }
  // A projection made on an ellipsoid of another shape (an authalic sphere,
  // the grid's own ellipsoid under a WGS 84 datum record) is described by
  // that ellipsoid. One of the same shape in another unit is the datum's.
  return std::fabs(projection.f - datum.f) > 1e-15 ? projection : datum;
}

std::string datum_node(const Crs& crs, double a_to_metre) {
  const Ellipsoid& e = text_ellipsoid(crs);
  std::string out = "DATUM[\"";
  out += written_name(written_datum_name(crs.datum()));
  out += "\",SPHEROID[\"";
  out += written_name(e.name);
  out += "\",";
  out += f3(e.a * a_to_metre);
  out += ',';
  out += f9(inverse_flattening(e.f));
  out += "]]";
  return out;
}

std::string parameter_nodes(const WktMethod& method) {
  std::string out;
  for (const auto& [name, value] : method.parameters) {
    out += ",PARAMETER[\"";
    out += name;
    out += "\",";
    out += f12(value);
    out += ']';
  }
  return out;
}

}  // namespace wkt_text

namespace {

using T = ProjectionTag;

// The kinds written with only central_meridian, false_easting and
// false_northing; the method name is the same in both flavours.
struct SimpleKind {
  T tag;
  std::string_view method;
};

constexpr SimpleKind kSimpleKinds[] = {
    {T::WinkelII, "Winkel_II"},
    {T::KavrayskiyV, "Kavrayskiy_V"},
    {T::Sinusoidal, "Sinusoidal"},
    {T::Mollweide, "Mollweide"},
    {T::MbtFps, "Mcbryde_Thomas_Flat_Pole_Sine"},
    {T::MbtS, "Mcbryde_Thomas_Flat_Polar_Sine"},
    {T::Mbtfpp, "Mcbryde_Thomas_Flat_Polar_Parabolic"},
    {T::Mbtfpq, "Flat_Polar_Quartic"},  // ESRI's name, which GDAL and PROJ read
    {T::Nell, "Nell"},
    {T::EqualEarth, "Equal_Earth"},
    {T::Robinson, "Robinson"},
    {T::Aitoff, "Aitoff"},
    {T::VanDerGrinten, "Van_der_Grinten_I"},
    {T::WinkelTripel, "Winkel_Tripel"},
    {T::Hammer, "Hammer_Aitoff"},
    {T::Hatano, "Hatano_Asymmetrical_Equal_Area"},
    {T::EckertI, "Eckert_I"},
    {T::EckertII, "Eckert_II"},
    {T::EckertIII, "Eckert_III"},
    {T::EckertIV, "Eckert_IV"},
    {T::EckertV, "Eckert_V"},
    {T::EckertVI, "Eckert_VI"},
    {T::MillerCylindrical, "Miller_Cylindrical"},
    {T::GallStereographic, "Gall_Stereographic"},
    {T::WagnerI, "Wagner_I"},
    {T::WagnerII, "Wagner_II"},
    {T::WagnerIII, "Wagner_III"},
    {T::WagnerIV, "Wagner_IV"},
    {T::WagnerV, "Wagner_V"},
    {T::WagnerVI, "Wagner_VI"},
    {T::NaturalEarth, "Natural_Earth"},
    {T::NaturalEarthII, "Natural_Earth_II"},
    {T::Craster, "Craster_Parabolic"},
    {T::PutninsP1, "Putnins_P1"},
    {T::PutninsP2, "Putnins_P2"},
    {T::PutninsP3, "Putnins_P3"},
    {T::PutninsP3p, "Putnins_P3p"},
    {T::PutninsP4p, "Putnins_P4p"},
    {T::PutninsP5, "Putnins_P5"},
    {T::PutninsP5p, "Putnins_P5p"},
    {T::PutninsP6, "Putnins_P6"},
    {T::PutninsP6p, "Putnins_P6p"},
    {T::Fahey, "Fahey"},
    {T::Times, "Times"},
    {T::Patterson, "Patterson"},
    {T::QuarticAuthalic, "Quartic_Authalic"},
    {T::Foucaut, "Foucaut"},
    {T::WinkelI, "Winkel_I"},
    {T::WerenskioldI, "Werenskiold_I"},
    {T::Collignon, "Collignon"},
    {T::NellHammer, "Nell_Hammer"},
    {T::KavrayskiyVII, "Kavrayskiy_VII"},
    {T::WagnerVII, "Wagner_VII"},
    {T::CompactMiller, "Compact_Miller"},
};

// Krovak's fixed cone axis azimuth (30°17'17.30311") and pseudo standard
// parallel (EPSG 9819).
constexpr double kKrovakAzimuth = 30.2881397527778;
constexpr double kKrovakPseudoParallel = 78.5;

}  // namespace

WktMethod wkt_method(const ProjectionParams& p, WktFlavour flavour, bool hotine_natural_origin) {
  const bool esri = flavour == WktFlavour::Esri;
  const ProjectionKind& k = p.kind;
  double fe = p.false_easting, fn = p.false_northing;
  const double cm = p.lon0, lo = p.lat0, sc = p.scale;
  const auto pick = [esri](std::string_view ogc, std::string_view esri_name) {
    return esri ? esri_name : ogc;
  };
  const auto conic = [&](std::string_view name, double lat1, double lat2) {
    return WktMethod{name,
                     {{"standard_parallel_1", lat1},
                      {"standard_parallel_2", lat2},
                      {"latitude_of_origin", lo},
                      {"central_meridian", cm},
                      {"false_easting", fe},
                      {"false_northing", fn}}};
  };
  const auto one_parallel = [&](std::string_view name, double lat1) {
    return WktMethod{name,
                     {{"standard_parallel_1", lat1},
                      {"central_meridian", cm},
                      {"false_easting", fe},
                      {"false_northing", fn}}};
  };
  const auto origin_scale = [&](std::string_view name) {
    return WktMethod{name,
                     {{"latitude_of_origin", lo},
                      {"central_meridian", cm},
                      {"scale_factor", sc},
                      {"false_easting", fe},
                      {"false_northing", fn}}};
  };
  const auto origin = [&](std::string_view name) {
    return WktMethod{name,
                     {{"latitude_of_origin", lo},
                      {"central_meridian", cm},
                      {"false_easting", fe},
                      {"false_northing", fn}}};
  };
  const auto center = [&](std::string_view name) {
    return WktMethod{name,
                     {{"latitude_of_center", lo},
                      {"central_meridian", cm},
                      {"false_easting", fe},
                      {"false_northing", fn}}};
  };
  const auto transverse = [&](std::string_view name) {
    return WktMethod{name,
                     {{"central_meridian", cm},
                      {"latitude_of_origin", lo},
                      {"scale_factor", sc},
                      {"false_easting", fe},
                      {"false_northing", fn}}};
  };
  switch (k.tag) {
    case T::TransverseMercator:
    case T::Utm:
      return transverse("Transverse_Mercator");
    case T::TransverseMercatorSouthOrientated:
      // Plain Transverse_Mercator would mirror every coordinate; WKT1 readers
      // of both flavours know the south-orientated method by this name.
      return transverse("Transverse_Mercator_South_Orientated");
    case T::Mercator:
      if (!esri && lo == 0.0) {
        // Mercator_1SP has its origin on the equator. PROJ-based readers
        // take a latitude_of_origin written "0.000000000000" (not "0") for
        // the two-parallel Mercator and drop the scale factor, so the
        // parameter is left out where it says nothing.
        return WktMethod{"Mercator_1SP",
                         {{"central_meridian", cm},
                          {"scale_factor", sc},
                          {"false_easting", fe},
                          {"false_northing", fn}}};
      }
      if (esri && lo == 0.0 && sc > 0.0 && sc <= 1.0) {
        // ESRI's Mercator has no scale factor: its readers ignore one. The
        // same projection is given by the standard parallel at which the
        // scale is true, sin²φ1 = (1 − k0²) / (1 − e²k0²) (Snyder, Map
        // Projections — A Working Manual, eq. 7-8 with the scale of 14-15).
        const double e2 = p.ellipsoid.e2;
        const double s2 = (1.0 - sc * sc) / (1.0 - e2 * sc * sc);
        // A parallel the definition gave keeps its sign (readers compare it).
        const double phi1 = k.lat_ts ? *k.lat_ts
                                     : std::asin(std::sqrt(std::clamp(s2, 0.0, 1.0))) * 180.0 / 3.141592653589793;
        return WktMethod{"Mercator",
                         {{"central_meridian", cm},
                          {"standard_parallel_1", phi1},
                          {"false_easting", fe},
                          {"false_northing", fn}}};
      }
      return transverse(pick("Mercator_1SP", "Mercator"));
    case T::WebMercator:
      if (esri) {
        return WktMethod{"Mercator_Auxiliary_Sphere",
                         {{"central_meridian", cm},
                          {"standard_parallel_1", 0.0},
                          {"false_easting", fe},
                          {"false_northing", fn}}};
      }
      // Plain Mercator_1SP on the WGS 84 ellipsoid is the ellipsoidal
      // Mercator, tens of kilometres from the spherical web Mercator; WKT1
      // readers know this method by its EPSG name.
      return WktMethod{"Popular_Visualisation_Pseudo_Mercator",
                       {{"central_meridian", cm},
                        {"latitude_of_origin", 0.0},
                        {"scale_factor", 1.0},
                        {"false_easting", fe},
                        {"false_northing", fn}}};
    case T::Geostationary:
      return WktMethod{"Geostationary_Satellite",
                       {{"central_meridian", cm},
                        {"latitude_of_origin", lo},
                        {"satellite_height", k.satellite_height},
                        {"false_easting", fe},
                        {"false_northing", fn}}};
    case T::LambertConformalConic:
      // One standard parallel (or two equal ones) with a scale factor other
      // than 1 is the 1SP form; written as 2SP it would lose the scale.
      if ((!k.lat2 || *k.lat2 == k.lat1) && sc != 1.0) {
        return WktMethod{pick("Lambert_Conformal_Conic_1SP", "Lambert_Conformal_Conic"),
                         {{"latitude_of_origin", lo},
                          {"central_meridian", cm},
                          {"scale_factor", sc},
                          {"false_easting", fe},
                          {"false_northing", fn}}};
      }
      return conic(pick("Lambert_Conformal_Conic_2SP", "Lambert_Conformal_Conic"), k.lat1,
                   k.lat2.value_or(k.lat1));
    case T::AlbersEqualAreaConic:
      return conic(pick("Albers_Conic_Equal_Area", "Albers"), k.lat1, k.lat2.value_or(k.lat1));
    case T::EquidistantConic:
      // The OGC flavour names the false origin as the method's centre.
      if (!esri) {
        return WktMethod{"Equidistant_Conic",
                         {{"latitude_of_center", lo},
                          {"longitude_of_center", cm},
                          {"standard_parallel_1", k.lat1},
                          {"standard_parallel_2", k.lat2.value_or(k.lat1)},
                          {"false_easting", fe},
                          {"false_northing", fn}}};
      }
      return conic("Equidistant_Conic", k.lat1, k.lat2.value_or(k.lat1));
    case T::Laborde:
      return WktMethod{"Laborde_Oblique_Mercator",
                       {{"latitude_of_center", lo},
                        {"longitude_of_center", cm},
                        {"azimuth", k.azimuth},
                        {"scale_factor", sc},
                        {"false_easting", fe},
                        {"false_northing", fn}}};
    case T::Euler: return conic("Euler", k.lat1, k.lat2.value_or(k.lat1));
    case T::Tissot: return conic("Tissot", k.lat1, k.lat2.value_or(k.lat1));
    case T::MurdochI: return conic("Murdoch_I", k.lat1, k.lat2.value_or(k.lat1));
    case T::MurdochII: return conic("Murdoch_II", k.lat1, k.lat2.value_or(k.lat1));
    case T::MurdochIII: return conic("Murdoch_III", k.lat1, k.lat2.value_or(k.lat1));
    case T::PerspectiveConic: return conic("Perspective_Conic", k.lat1, k.lat2.value_or(k.lat1));
    case T::VitkovskyI: return conic("Vitkovsky_I", k.lat1, k.lat2.value_or(k.lat1));
    case T::AzimuthalEquidistant: return center("Azimuthal_Equidistant");
    case T::LambertAzimuthalEqualArea: return center("Lambert_Azimuthal_Equal_Area");
    case T::TwoPointEquidistant:
      return WktMethod{"Two_Point_Equidistant",
                       {{"longitude_of_1st_point", k.lon1},
                        {"latitude_of_1st_point", k.lat1},
                        {"longitude_of_2nd_point", k.lon2},
                        {"latitude_of_2nd_point", k.lat2.value_or(k.lat1)},
                        {"false_easting", fe},
                        {"false_northing", fn}}};
    case T::Krovak: {
      WktMethod m{"Krovak",
                  {{"latitude_of_center", lo},
                   {"longitude_of_center", cm},
                   {"azimuth", kKrovakAzimuth},
                   {"pseudo_standard_parallel_1", kKrovakPseudoParallel},
                   {"scale_factor", sc},
                   {"false_easting", fe},
                   {"false_northing", fn}}};
      // ESRI's Krovak counts (southing, westing) unless its plane is
      // turned: x mirrored and the plane rotated a quarter turn gives the
      // east-north grid.
      if (esri && k.axes == GridAxes::EastNorth) {
        m.parameters.emplace_back("X_Scale", -1.0);
        m.parameters.emplace_back("Y_Scale", 1.0);
        m.parameters.emplace_back("XY_Plane_Rotation", 90.0);
      }
      return m;
    }
    case T::HotineObliqueMercator: {
      // Neither flavour has a method for the unrotated grid; written as a
      // rotated one it would put the data hundreds of kilometres away, so
      // it goes under a name no reader takes for another method.
      if (k.no_rot) return WktMethod{"custom_proj4", {}};
      std::string_view ogc_name = "Hotine_Oblique_Mercator_Azimuth_Center";
      std::string_view esri_name = "Rectified_Skew_Orthomorphic_Center";
      if (hotine_natural_origin) {
        const XY offset = projections::hotine_variant_a_offset(p);
        fe -= offset.x, fn -= offset.y;
        ogc_name = "Hotine_Oblique_Mercator";
        esri_name = "Rectified_Skew_Orthomorphic_Natural_Origin";
      }
      if (esri && k.rectified_grid_angle && *k.rectified_grid_angle != k.azimuth) {
        // ESRI's azimuth methods have no grid angle (it is the azimuth); a
        // grid rotated otherwise is its rectified skew orthomorphic method
        // with the rotation as XY_Plane_Rotation.
        return WktMethod{esri_name,
                         {{"latitude_of_center", lo},
                          {"longitude_of_center", cm},
                          {"azimuth", k.azimuth},
                          {"XY_Plane_Rotation", *k.rectified_grid_angle},
                          {"scale_factor", sc},
                          {"false_easting", fe},
                          {"false_northing", fn}}};
      }
      if (esri && hotine_natural_origin) ogc_name = "Hotine_Oblique_Mercator_Azimuth_Natural_Origin";
      return WktMethod{ogc_name,
                       {{"latitude_of_center", lo},
                        {"longitude_of_center", cm},
                        {"azimuth", k.azimuth},
                        {"rectified_grid_angle", k.rectified_grid_angle.value_or(k.azimuth)},
                        {"scale_factor", sc},
                        {"false_easting", fe},
                        {"false_northing", fn}}};
    }
    case T::CentralConic: return one_parallel("Central_Conic", k.lat1);
    case T::Loximuthal: {
      // Its central parallel as GDAL and PROJ read it (they take no
      // standard_parallel_1 from this method).
      WktMethod m = one_parallel("Loximuthal", k.lat1);
      m.parameters[0].first = "latitude_of_origin";
      return m;
    }
    // WKT1 readers take "Lambert_Cylindrical_Equal_Area" for the method
    // true at the equator whatever parallel it names; the method with a
    // standard parallel is "Cylindrical_Equal_Area" in both flavours.
    case T::CylindricalEqualArea:
      return one_parallel("Cylindrical_Equal_Area", k.lat_ts.value_or(0.0));
    case T::GallPeters:
      return one_parallel("Cylindrical_Equal_Area", 45.0);
    case T::Behrmann:
      return one_parallel("Cylindrical_Equal_Area", 30.0);
    case T::HoboDyer:
      return one_parallel("Cylindrical_Equal_Area", 37.5);
    case T::Bonne:
    case T::BonneSouthOrientated:
      // Without a standard parallel the kind is the spherical Bonne on 45°.
      return one_parallel("Bonne", k.lat_ts.value_or(45.0));
    case T::Equirectangular: {
      // ESRI's Plate_Carree has no standard parallel; a scaled one is its
      // Equidistant_Cylindrical. Neither has a latitude of origin that
      // readers of the ESRI flavour apply: northings count from the equator
      // there, so a grid whose origin is another parallel has the arc to it
      // (y = a·(φ − φ0), on the sphere of radius a) moved into its false
      // northing.
      double origin = lo;
      if (esri && lo != 0.0) {
        fn -= p.ellipsoid.a * lo * (3.14159265358979323846 / 180.0);
        origin = 0.0;
      }
      return WktMethod{pick("Equirectangular", k.lat_ts.value_or(0.0) != 0.0 ? "Equidistant_Cylindrical" : "Plate_Carree"),
                       {{"latitude_of_origin", origin},
                        {"central_meridian", cm},
                        {"standard_parallel_1", k.lat_ts.value_or(0.0)},
                        {"false_easting", fe},
                        {"false_northing", fn}}};
    }
    case T::Lagrange:
      return WktMethod{"Lagrange",
                       {{"latitude_of_origin", k.lat1},
                        {"W", k.w},
                        {"central_meridian", cm},
                        {"false_easting", fe},
                        {"false_northing", fn}}};
    case T::ToblerMercator:
      return WktMethod{"Tobler_Mercator",
                       {{"central_meridian", cm},
                        {"scale_factor", sc},
                        {"false_easting", fe},
                        {"false_northing", fn}}};
    // The world projections with a standard parallel name it as PROJ's
    // WKT1 writer and reader do (Wagner III's as its latitude of origin);
    // without one they are the simple kinds below, which read back with
    // the method's own default.
    case T::WinkelI:
    case T::WinkelII:
    case T::WinkelTripel:
      if (!k.lat_ts) break;
      return one_parallel(k.tag == T::WinkelI    ? "Winkel_I"
                          : k.tag == T::WinkelII ? "Winkel_II"
                                                 : "Winkel_Tripel",
                          *k.lat_ts);
    case T::Hammer:
      // The Hammer–Aitoff is W = 0.5; no WKT1 method holds another W, and
      // under the Hammer–Aitoff name the grid would be another one, so it
      // goes under a name no reader takes for another method.
      if (k.w > 0 && k.w != 0.5) return WktMethod{"custom_proj4", {}};
      break;
    case T::WagnerIII:
      if (!k.lat_ts) break;
      return WktMethod{"Wagner_III",
                       {{"latitude_of_origin", *k.lat_ts},
                        {"central_meridian", cm},
                        {"false_easting", fe},
                        {"false_northing", fn}}};
    case T::Stereographic: return origin_scale("Stereographic");
    case T::ObliqueStereographic: return origin_scale("Oblique_Stereographic");
    case T::TransverseCylindricalEqualArea: return origin_scale("Transverse_Cylindrical_Equal_Area");
    case T::Orthographic: return origin("Orthographic");
    case T::Gnomonic: return origin("Gnomonic");
    case T::Polyconic: return origin("Polyconic");
    case T::Cassini: return origin("Cassini");
    case T::NewZealandMapGrid: return origin("New_Zealand_Map_Grid");
    case T::PolarStereographic:
      if (k.lat_ts) {
        WktMethod m = origin(k.north ? "Stereographic_North_Pole" : "Stereographic_South_Pole");
        m.parameters.emplace_back("standard_parallel_1", *k.lat_ts);
        return m;
      } else {
        WktMethod m = origin("Polar_Stereographic_Variant_A");
        m.parameters.emplace_back("scale_factor", sc);
        return m;
      }
    // Goode's homolosine: ESRI names the whole and the interrupted maps
    // alike and tells them apart by an Option (0 whole, 1 land, 2 ocean
    // view); WKT1 has names for the first two only.
    case T::GoodeHomolosine:
    case T::InterruptedGoodeHomolosine:
    case T::InterruptedGoodeHomolosineOcean: {
      const double option = k.tag == T::GoodeHomolosine ? 0 : k.tag == T::InterruptedGoodeHomolosine ? 1 : 2;
      if (esri) {
        return WktMethod{"Goode_Homolosine",
                         {{"false_easting", fe}, {"false_northing", fn}, {"central_meridian", cm}, {"Option", option}}};
      }
      if (option == 2) return WktMethod{"custom_proj4", {}};
      return WktMethod{option == 0 ? "Goode_Homolosine" : "Interrupted_Goode_Homolosine",
                       {{"central_meridian", cm}, {"false_easting", fe}, {"false_northing", fn}}};
    }
    // Methods no WKT1 or ESRI method names: readers take them from their
    // PROJ text alone.
    case T::VanDerGrintenII:
    case T::VanDerGrintenIII:
    case T::VanDerGrintenIV:
    case T::FoucautSinusoidal:
    case T::Boggs:
    case T::Denoyer:
    case T::GinzburgVIII:
    case T::CentralCylindrical:
    case T::TransverseCentralCylindrical:
    case T::MbtFpsII:
    case T::UrmaevFlatPolarSinusoidal:
    case T::UrmaevV:
    case T::Larrivee:
    case T::Laskowski:
    case T::August:
    case T::Apian:
    case T::Bacon:
    case T::Ortelius:
    case T::Nicolosi:
    case T::InterruptedMollweide:
    case T::InterruptedMollweideOcean:
      return WktMethod{"custom_proj4", {}};
    case T::Geographic: return WktMethod{"Geographic", {}};
    case T::Geocentric: return WktMethod{"Geocentric", {}};
    case T::Vertical: return WktMethod{"Vertical", {}};
    default:
      break;
  }
  for (const SimpleKind& s : kSimpleKinds) {
    if (s.tag == k.tag) {
      return WktMethod{s.method, {{"central_meridian", cm}, {"false_easting", fe}, {"false_northing", fn}}};
    }
  }
  // Unreachable while the table above covers every kind.
  return WktMethod{projection_kind_name(k.tag), {}};
}

namespace {

struct VerticalAxis {
  uint32_t code;
  bool depth;
};

constexpr VerticalAxis kVerticalCodes[] = {
    {3855, false}, {5701, false}, {5702, false}, {5703, false}, {5711, false}, {5714, false},
    {5715, true},  {5773, false}, {6647, false}, {7839, false}, {7841, false}, {8228, false},
};

constexpr std::string_view kPrimem = "PRIMEM[\"Greenwich\",0.0]";

// Linear units of the catalogue with their EPSG factors to metres. A
// registry CRS of a code in one of these units works in that unit (its false
// origin and outputs are in it), so the text must say so: "metre" there
// would misplace every point by the unit's factor.
struct LinearUnit {
  std::string_view name;
  double to_metre;
};

constexpr LinearUnit kLinearUnits[] = {
    {"foot", 0.3048},
    {"US survey foot", 0.3048006096012192},
    {"Gold Coast foot", 0.3047997101815088},
    {"German legal metre", 1.0000135965},
    {"Indian yard", 0.9143985307444408},
    {"Clarke's foot", 0.3047972654},
    {"Clarke's link", 0.201166195164},
    {"British yard (Sears 1922)", 0.9143984146160287},
    {"link", 0.201168},
    {"British chain (Sears 1922 truncated)", 20.116756},
    {"Clarke's yard", 0.9143917962},
    {"kilometre", 1000.0},
    {"British chain (Sears 1922)", 20.116765121552632},
    {"British foot (Sears 1922)", 0.3047994715386762},
};

std::optional<LinearUnit> linear_unit_of(uint32_t code) {
  const std::string_view unit = epsg_axis_unit(code);
  for (const LinearUnit& u : kLinearUnits) {
    if (u.name == unit) return u;
  }
  return std::nullopt;
}

// No Earth ellipsoid has a semi-major axis of 10,000 km: a larger one is
// given in the CRS's own unit (the registry scales a few ellipsoids into
// feet) and is written in metres.
constexpr double kLargestMetreAxis = 1e7;

// A grid whose axes are turned is written as the ordinary east-north
// method with AXIS nodes. WKT1 readers take those as a change of sign of the
// method's easting and northing, false origin included, whereas a turned
// grid reflects about its false origin; so each reflected axis has its false
// origin written negated: W = FE − r·sinθ = −((−FE) + r·sinθ). The order of
// the nodes is the grid's own order of x and y.
struct TurnedGrid {
  ProjectionParams params;
  std::string_view axis_nodes;
};

TurnedGrid east_north_form(ProjectionParams p) {
  if (p.kind.tag == T::BonneSouthOrientated) {
    // EPSG's south-orientated Bonne: x westward, y southward, both from the
    // false origin, in that order.
    p.kind.tag = T::Bonne;
    p.false_easting = -p.false_easting;
    p.false_northing = -p.false_northing;
    return {std::move(p), ",AXIS[\"Westing\",WEST],AXIS[\"Southing\",SOUTH]"};
  }
  switch (p.kind.axes) {
    case GridAxes::EastNorth:
      // WKT1 readers take a bare "Krovak" for the (southing, westing) grid
      // of EPSG's method; the east-north grid says so with its axes.
      if (p.kind.tag == T::Krovak) {
        return {std::move(p), ",AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]"};
      }
      return {std::move(p), {}};
    case GridAxes::WestNorth:
      p.kind.axes = GridAxes::EastNorth;
      p.false_easting = -p.false_easting;
      return {std::move(p), ",AXIS[\"Westing\",WEST],AXIS[\"Northing\",NORTH]"};
    case GridAxes::SouthWest:
      p.kind.axes = GridAxes::EastNorth;
      p.false_easting = -p.false_easting;
      p.false_northing = -p.false_northing;
      return {std::move(p), ",AXIS[\"Southing\",SOUTH],AXIS[\"Westing\",WEST]"};
  }
  return {std::move(p), {}};
}

}  // namespace

double ogc_linear_unit_to_metre(uint32_t code) {
  const auto unit = linear_unit_of(code);
  return unit ? unit->to_metre : 1.0;
}

ProjResult<std::string> to_ogc_wkt(uint32_t code) {
  KX_ASSIGN_OR_RETURN(Crs crs, build_crs(code));
  using namespace wkt_text;
  const std::optional<LinearUnit> unit = linear_unit_of(code);
  const double a_to_metre =
      unit && crs.datum().ellipsoid.a > kLargestMetreAxis ? unit->to_metre : 1.0;
  std::string gt = "GEOGCS[\"";
  gt += is_unnamed_datum(crs.datum().name) ? "unknown" : written_name(crs.datum().name);
  gt += "\",";
  gt += datum_node(crs, a_to_metre);
  gt += ',';
  gt += kPrimem;
  gt += ",UNIT[\"degree\",0.0174532925199433]]";
  const std::string name = written_name(crs.name());

  for (const VerticalAxis& v : kVerticalCodes) {
    if (v.code != code) continue;
    const VerticalUnit height_unit = vertical_wkt_unit(code, false);
    std::string out = "VERT_CS[\"" + name + "\",VERT_DATUM[\"";
    out += written_name(crs.datum().name);
    out += "\",2005],UNIT[\"";
    out += height_unit.name;
    out += "\",";
    out += kxbase::format_shortest(height_unit.to_metre);
    out += v.depth ? "],AXIS[\"gravity-related depth\",DOWN]]" : "],AXIS[\"gravity-related height\",UP]]";
    return out;
  }
  // A geographic or geocentric CRS is written as one whatever its code: a
  // PROJCS with the method "Geographic" in metres would make readers take
  // degrees for metres.
  if (code == 7842 || crs.kind() == ProjectionTag::Geocentric) {
    return "GEOCCS[\"" + name + "\"," + datum_node(crs) + "," + std::string(kPrimem) +
           ",UNIT[\"metre\",1.0]]";
  }
  if (is_geographic_epsg(code) || crs.kind() == ProjectionTag::Geographic) return gt;
  const TurnedGrid grid = east_north_form(crs.projection().params());
  const WktMethod method = wkt_method(grid.params, WktFlavour::Ogc);
  std::string out = "PROJCS[\"" + name + "\"," + gt + ",PROJECTION[\"";
  out += method.name;
  out += "\"]";
  out += parameter_nodes(method);
  if (unit) {
    out += ",UNIT[\"";
    out += unit->name;
    out += "\",";
    out += kxbase::format_shortest(unit->to_metre);
    out += ']';
  } else {
    out += ",UNIT[\"metre\",1.0]";
  }
  out += grid.axis_nodes;
  out += ']';
  return out;
}

}  // namespace kxprojection::epsg
