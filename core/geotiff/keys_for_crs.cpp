// GeoKeys for a CRS of the projection engine: a user-defined projected (or
// geographic) system with the GeoTIFF 1.0 projection method codes.
#include "core/geotiff/geokeys.h"

#include <cctype>
#include <cmath>
#include <string>


#include "base/text.h"
#include "core/crs/wkt1.h"
#include "core/geotiff/crs_link.h"
#include "projection_lib/datum_name.h"
#include "projection_lib/epsg/esri_wkt.h"
#include "projection_lib/proj_string/datum_resolution.h"
#include "projection_lib/epsg/identify.h"
#include "projection_lib/projections/hotine_oblique_mercator.h"

namespace gorvex::geokeys {

using kxprojection::ProjectionTag;

namespace {

// The EPSG geographic CRS of the CRS's datum, when the catalogue holds one
// with the same figures and shift (ED50 under a custom TM is 4230).
std::optional<uint16_t> geographic_code(const kxprojection::Crs& crs) {
  using namespace kxprojection;
  const Datum& d = crs.datum();
  // A datum known by its figure alone is no registry datum, whatever figure
  // it shares with one.
  if (d.name.empty() || d.name == "Custom") return std::nullopt;
  ProjectionParams p{.datum = d, .kind = ProjectionKind::plain(ProjectionTag::Geographic), .ellipsoid = d.ellipsoid,
                     .lon0 = 0, .lat0 = 0, .false_easting = 0, .false_northing = 0, .scale = 1};
  auto geographic = Crs::create("", d, p);
  if (!geographic.ok()) return std::nullopt;
  auto code = epsg::identify_epsg_from_crs(geographic.value());
  if (!code || *code > 65535) return std::nullopt;
  return static_cast<uint16_t>(*code);
}

// The geographic CRS of a named datum realisation, when the CRS's datum is
// that catalogue datum (same figure and shift). Identification by figure
// alone cannot tell NAD83(HARN) from NAD83(2011) or NAD 83: all sit on GRS
// 1980 without a shift.
std::optional<uint16_t> geographic_code_by_datum(const kxprojection::Datum& d) {
  static constexpr std::pair<std::string_view, uint16_t> kNamed[] = {
      {"NAD83(HARN)", 4152}, {"NAD83(NSRS2007)", 4759}, {"NAD83 (CSRS)", 4617}, {"GDA94", 4283},
      {"GDA2020", 7844},     {"NZGD2000", 4167},        {"JGD2000", 4612},      {"JGD2011", 6668},
      {"SIRGAS2000", 4674},  {"CGCS2000", 4490},        {"OSGB36", 4277},       {"DHDN", 4314},
      {"Amersfoort", 4289},  {"CH1903", 4149},          {"CH1903+", 4150},      {"ED 50", 4230},
      {"S-JTSK", 4156},      {"Belge 1972", 4313},      {"TM65", 4299},
  };
  for (const auto& [name, code] : kNamed) {
    if (d.name != name) continue;
    const auto known = kxprojection::datum::known_datum(name);
    if (known && known->ellipsoid == d.ellipsoid && known->transform == d.transform) return code;
  }
  return std::nullopt;
}

// EPSG ellipsoids by figure: the code and the registry name readers give a
// user-defined datum on them.
struct EpsgEllipsoid {
  uint16_t code;
  std::string_view name;
  double a, rf;
};
constexpr EpsgEllipsoid kEllipsoids[] = {
    {7030, "WGS 84", 6378137, 298.257223563},
    {7019, "GRS 1980", 6378137, 298.257222101},
    {7004, "Bessel 1841", 6377397.155, 299.1528128},
    {7022, "International 1924", 6378388, 297},
    {7008, "Clarke 1866", 6378206.4, 294.978698213898},
    {7001, "Airy 1830", 6377563.396, 299.3249646},
    {7002, "Airy Modified 1849", 6377340.189, 299.3249646},
    {7003, "Australian Natl & S. Amer. 1969", 6378160, 298.25},
    {7024, "Krassowsky 1940", 6378245, 298.3},
    {7043, "WGS 72", 6378135, 298.26},
    {7012, "Clarke 1880 (RGS)", 6378249.145, 293.465},
    {7011, "Clarke 1880 (IGN)", 6378249.2, 293.466021293627},
    {7015, "Everest 1830 (1937 Adjustment)", 6377276.345, 300.8017},
    {7020, "Helmert 1906", 6378200, 298.3},
    {7036, "GRS 1967", 6378160, 298.247167427},
};

const EpsgEllipsoid* epsg_ellipsoid(const kxprojection::Ellipsoid& e) {
  if (!(e.f > 0)) return nullptr;
  for (const EpsgEllipsoid& row : kEllipsoids)
    if (std::fabs(row.a - e.a) < 1e-4 && std::fabs(row.rf - 1.0 / e.f) < 1e-7) return &row;
  return nullptr;
}

#include "core/geotiff/geokey_codes.inc"

// The ProjLinearUnitsGeoKey code of a unit of `metres` per unit: the EPSG
// unit of that size the readers know, else none (the size is then written
// as a user-defined unit).
std::optional<uint16_t> linear_unit_code(double metres) {
  for (const UnitRow& r : kLinearUnits)
    if (std::fabs(metres / r.value - 1.0) <= 1e-11) return r.code;
  return std::nullopt;
}

// The node of a WKT text, when it parses as one.
std::optional<crs::wkt1::Node> top_node(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  return crs::wkt1::node(text, pos);
}

}  // namespace

std::optional<uint16_t> stated_geographic(std::string_view wkt, const kxprojection::Crs& crs) {
  const std::optional<crs::wkt1::Node> top = top_node(wkt);
  if (!top) return std::nullopt;
  const crs::wkt1::Node* base = nullptr;
  for (std::string_view k : {"GEOGCS", "BASEGEOGCRS", "BASEGEODCRS"})
    if ((base = top->child(k))) break;
  if (!base) return std::nullopt;
  const std::optional<uint32_t> code = base->epsg();
  if (!code || *code > 65535) return std::nullopt;
  // The code replaces the text's own datum: it must be a geographic CRS on
  // the same figure, counted from Greenwich (the GeoKeys' longitudes are).
  const std::optional<std::string> registry = geotiff::crs_link::registry_wkt(*code);
  if (!registry) return std::nullopt;
  const std::optional<crs::wkt1::Node> geog = top_node(*registry);
  if (!geog || !kxbase::ascii_iequals(geog->keyword, "GEOGCS")) return std::nullopt;
  const crs::wkt1::Node* primem = geog->child("PRIMEM");
  if (!primem || primem->num(1).value_or(1) != 0) return std::nullopt;
  const crs::wkt1::Node* datum = geog->child("DATUM");
  const crs::wkt1::Node* spheroid = datum ? datum->child("SPHEROID") : nullptr;
  if (!spheroid) return std::nullopt;
  const auto a = spheroid->num(1), rf = spheroid->num(2);
  const kxprojection::Ellipsoid& e = crs.datum().ellipsoid;
  if (!a || !rf || std::fabs(*a - e.a) > 1e-3) return std::nullopt;
  const double theirs = *rf == 0 ? 0 : 1.0 / *rf;
  if (std::fabs(theirs - e.f) > 1e-12) return std::nullopt;
  return static_cast<uint16_t>(*code);
}

void state_angular_unit(GeoKeyValues& keys, std::string_view wkt) {
  const std::optional<crs::wkt1::Node> top = top_node(wkt);
  if (!top || !kxbase::ascii_iequals(top->keyword, "GEOGCS")) return;
  const crs::wkt1::Node* unit = top->child("UNIT");
  const std::optional<double> radians = unit ? unit->num(1) : std::nullopt;
  constexpr double kDegree = 0.017453292519943295;
  if (!radians || !(*radians > 0) || !std::isfinite(*radians) || std::fabs(*radians / kDegree - 1.0) <= 1e-9) return;
  bool user_defined = false;
  for (const auto& [id, v] : keys.shorts) user_defined |= id == 2048 && v == 32767;
  if (!user_defined) return;
  uint16_t code = 32767;
  for (const UnitRow& r : kAngularUnits) {
    if (std::fabs(*radians / r.value - 1.0) <= 1e-9) {
      code = r.code;
      break;
    }
  }
  bool stated = false;
  for (auto& [id, v] : keys.shorts) {
    if (id != 2054) continue;
    v = code;
    stated = true;
  }
  if (!stated) keys.shorts.emplace_back(2054, code);
  if (code == 32767) keys.doubles.emplace_back(2055, *radians);
}

std::optional<GeoKeyValues> keys_for_crs(const kxprojection::Crs& crs, std::string_view citation,
                                         bool hotine_natural_origin, std::string_view datum_name,
                                         std::optional<uint16_t> geographic) {
  const auto& p = crs.projection().params();
  const auto& kind = p.kind;
  GeoKeyValues k;
  const std::string_view datum = crs.datum().name;
  uint16_t geog = geographic.value_or(0);
  const bool plain = crs.datum().transform.kind == kxprojection::DatumTransformKind::None;
  if (geog) {
  } else if (plain && (datum == "WGS84" || datum == "WGS 84")) geog = 4326;
  else if (plain && (datum == "NAD83" || datum == "NAD 83")) geog = 4269;
  else if (plain && (datum == "NAD27" || datum == "NAD 27")) geog = 4267;
  else if (plain && datum == "ETRS89") geog = 4258;
  else if (auto named = geographic_code_by_datum(crs.datum())) geog = *named;
  else if (auto code = geographic_code(crs)) geog = *code;
  std::vector<std::pair<uint16_t, double>> ellipsoid;
  std::vector<std::pair<uint16_t, uint16_t>> geog_shorts;
  std::optional<std::string> geog_citation;
  if (geog) {
    geog_shorts.emplace_back(2048, geog);
  } else {
    const auto& e = crs.datum().ellipsoid;
    const EpsgEllipsoid* known = epsg_ellipsoid(e);
    geog_shorts = {{2048, 32767}, {2050, 32767}, {2054, 9102}, {2056, known ? known->code : uint16_t{32767}}};
    // A datum known by its figures alone carries the name the registry's
    // tools give it ("Unknown based on Bessel 1841 ellipsoid using
    // towgs84=..."), which readers take from this citation.
    const auto ellipsoid_name = kxprojection::proj_string::proj_ellipsoid_name(e);
    if (ellipsoid_name)
      geog_citation = "GCS Name = unknown|Datum = " +
                      (datum_name.empty() ? kxprojection::written_datum_name(crs.datum()) : std::string(datum_name)) +
                      "|Ellipsoid = " + std::string(*ellipsoid_name) + "|Primem = Greenwich||";
    ellipsoid.emplace_back(2057, e.a);
    if (e.f > 0) ellipsoid.emplace_back(2059, 1.0 / e.f);
    else ellipsoid.emplace_back(2058, e.b);
    // The shift to WGS 84 (GeogTOWGS84, position vector), or readers lose
    // the datum.
    const auto& t = crs.datum().transform;
    if (t.kind == kxprojection::DatumTransformKind::ThreeParameter ||
        t.kind == kxprojection::DatumTransformKind::Helmert) {
      auto h = t.helmert;
      if (h.convention == kxprojection::HelmertConvention::CoordinateFrame) h.rx = -h.rx, h.ry = -h.ry, h.rz = -h.rz;
      const bool seven = h.rx != 0 || h.ry != 0 || h.rz != 0 || h.ds != 0;
      for (double v : {h.tx, h.ty, h.tz}) ellipsoid.emplace_back(2062, v);
      if (seven)
        for (double v : {h.rx, h.ry, h.rz, h.ds}) ellipsoid.emplace_back(2062, v);
    } else if (t.kind == kxprojection::DatumTransformKind::Molodensky) {
      for (double v : {t.dx, t.dy, t.dz}) ellipsoid.emplace_back(2062, v);
    }
  }
  if (kind.tag == ProjectionTag::Geographic) {
    k.shorts = geog_shorts;
    k.shorts.emplace_back(1024, 2);
    k.doubles = ellipsoid;
    k.ascii.emplace_back(1026, std::string(citation));
    if (geog_citation) k.ascii.emplace_back(2049, *geog_citation);
    return k;
  }
  const double lat0 = p.lat0, lon0 = p.lon0, fe = p.false_easting, fn = p.false_northing, sc = p.scale;
  // The keys state one figure for the datum and the projection: a grid
  // projected on a figure of its own (the authalic sphere of +R_A under the
  // datum's ellipsoid) would be read as projected on the ellipsoid.
  if (std::fabs(p.ellipsoid.f - crs.datum().ellipsoid.f) > 1e-15) return std::nullopt;
  // GeoKeys have no turned grids (west- or south-orientated axes).
  if (kind.axes != kxprojection::GridAxes::EastNorth) return std::nullopt;
  // A CRS in feet holds its false origin in feet: ProjLinearUnits names the
  // unit, which the false easting and northing are counted in. The engine
  // keeps the unit as the ratio of the datum's ellipsoid to the
  // projection's (which is stated in the unit). A ratio close to 1 that
  // is no unit is a projection on a sphere of its own (authalic), in metres.
  double unit = 1.0;
  if (const double ratio = crs.datum().ellipsoid.a / p.ellipsoid.a;
      std::isfinite(ratio) && ratio > 0 && (linear_unit_code(ratio) || std::fabs(ratio - 1.0) > 0.01))
    unit = ratio;
  if (const double esri = kxprojection::epsg::esri_linear_unit_to_metre(crs); std::fabs(esri / unit - 1.0) <= 1e-11)
    unit = esri;
  uint16_t code = 0;
  std::vector<std::pair<uint16_t, double>> m;
  const std::vector<std::pair<uint16_t, double>> merc{{3081, lat0}, {3080, lon0}, {3092, sc}, {3082, fe}, {3083, fn}};
  switch (kind.tag) {
    case ProjectionTag::Mercator: code = 7; m = merc; break;
    case ProjectionTag::TransverseMercator: code = 1; m = merc; break;
    case ProjectionTag::Utm:
      code = 1;
      m = {{3081, 0}, {3080, kind.zone * 6.0 - 183}, {3092, 0.9996}, {3082, 500000 / unit}, {3083, kind.south ? 10000000 / unit : 0.0}};
      break;
    case ProjectionTag::LambertConformalConic:
      if (kind.lat2) {
        code = 8;
        m = {{3078, kind.lat1}, {3079, *kind.lat2}, {3085, lat0}, {3084, lon0}, {3086, fe}, {3087, fn}};
      } else {
        code = 9;
        m = merc;
      }
      break;
    case ProjectionTag::AlbersEqualAreaConic:
      code = 11;
      m = {{3078, kind.lat1}, {3079, kind.lat2.value_or(kind.lat1)}, {3081, lat0}, {3080, lon0}, {3082, fe}, {3083, fn}};
      break;
    case ProjectionTag::EquidistantConic:
      code = 13;
      m = {{3078, kind.lat1}, {3079, kind.lat2.value_or(kind.lat1)}, {3081, lat0}, {3080, lon0}, {3082, fe}, {3083, fn}};
      break;
    case ProjectionTag::Laborde:
      code = 4;
      m = {{3089, lat0}, {3088, lon0}, {3094, kind.azimuth}, {3093, sc}, {3082, fe}, {3083, fn}};
      break;
    case ProjectionTag::AzimuthalEquidistant: code = 12; m = {{3089, lat0}, {3088, lon0}, {3082, fe}, {3083, fn}}; break;
    case ProjectionTag::LambertAzimuthalEqualArea: code = 10; m = {{3089, lat0}, {3088, lon0}, {3082, fe}, {3083, fn}}; break;
    case ProjectionTag::Stereographic:
      // At a pole the stereographic is the polar one, which readers expect
      // under its own method with the scale at the natural origin.
      if (std::fabs(std::fabs(lat0) - 90.0) < 1e-12) {
        code = 15;
        m = {{3081, lat0}, {3095, lon0}, {3092, sc}, {3082, fe}, {3083, fn}};
      } else {
        code = 14;
        m = {{3089, lat0}, {3088, lon0}, {3092, sc}, {3082, fe}, {3083, fn}};
      }
      break;
    case ProjectionTag::ObliqueStereographic: code = 16; m = merc; break;
    case ProjectionTag::PolarStereographic:
      code = 15;
      if (kind.lat_ts) m = {{3081, *kind.lat_ts}, {3095, lon0}, {3082, fe}, {3083, fn}};
      else m = {{3081, kind.north ? 90.0 : -90.0}, {3095, lon0}, {3092, sc}, {3082, fe}, {3083, fn}};
      break;
    case ProjectionTag::HotineObliqueMercator: {
      // No key turns the grid off: an unrotated grid is not stated here.
      if (kind.no_rot) return std::nullopt;
      // The kind counts from the projection centre (the centre variant,
      // 9815). A CRS defined by its natural origin (variant A) goes out as
      // such (method 3), its false origin moved back there, so readers see
      // the method it was given in.
      double e = fe, n = fn;
      if (hotine_natural_origin) {
        const auto offset = kxprojection::projections::hotine_variant_a_offset(p);
        e -= offset.x, n -= offset.y;
      }
      code = hotine_natural_origin ? 3 : 9815;
      m = {{3089, lat0},         {3088, lon0}, {3094, kind.azimuth}, {3096, kind.rectified_grid_angle.value_or(kind.azimuth)},
           {3093, sc}, {3082, e}, {3083, n}};
      break;
    }
    case ProjectionTag::NewZealandMapGrid: code = 26; m = {{3081, lat0}, {3080, lon0}, {3082, fe}, {3083, fn}}; break;
    case ProjectionTag::Sinusoidal: code = 24; m = {{3088, lon0}, {3082, fe}, {3083, fn}}; break;
    case ProjectionTag::Equirectangular:
      code = 17;
      m = {{3078, kind.lat_ts.value_or(0)}, {3081, lat0}, {3088, lon0}, {3082, fe}, {3083, fn}};
      break;
    default: return std::nullopt;
  }
  const uint16_t unit_code = linear_unit_code(unit).value_or(uint16_t{32767});
  k.shorts = geog_shorts;
  k.shorts.insert(k.shorts.end(), {{1024, 1}, {3072, 32767}, {3074, 32767}, {3075, code}, {3076, unit_code}});
  k.doubles = ellipsoid;
  k.doubles.insert(k.doubles.end(), m.begin(), m.end());
  if (unit_code == 32767) k.doubles.emplace_back(3077, unit);
  k.ascii.emplace_back(1026, std::string(citation));
  if (geog_citation) k.ascii.emplace_back(2049, *geog_citation);
  return k;
}

}  // namespace gorvex::geokeys
