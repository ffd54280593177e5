// Datum catalogue and geodetic context of WKT texts.
//
// The shift of a WKT datum comes from its TOWGS84 node when the text has
// one (position-vector rotations, as in OGC WKT1), else from the catalogue
// by name. The catalogue rows are the library's stored datums
// (datum::known_datum), so every reader shares one set of shift values.
#include "projection_lib/wkt/geodetic_context.h"

#include "projection_lib/proj_string/datum_resolution.h"

#include <array>
#include <cmath>
#include <string>

namespace kxprojection::wkt {

namespace {

constexpr double kDegree = 0.017453292519943295;
constexpr double kPi = 3.141592653589793;

struct CatalogueKey {
  std::string_view key;     // normalised name
  std::string_view stored;  // name of the stored datum
};

// Normalised datum names: the customary short names, the OGC WKT1 and EPSG
// names, and the ESRI names with their "D_" prefix removed.
constexpr auto kCatalogue = std::to_array<CatalogueKey>({
    {"wgs84", "WGS 84"},
    {"wgs1984", "WGS 84"},
    {"dwgs1984", "WGS 84"},
    {"worldgeodeticsystem1984", "WGS 84"},
    {"nad83", "NAD 83"},
    {"northamericandatum1983", "NAD 83"},
    {"dnorthamericandatum1983", "NAD 83"},
    {"northamerican1983", "NAD 83"},
    {"nad83csrs", "NAD83 (CSRS)"},
    {"northamericandatum1983csrs", "NAD83 (CSRS)"},
    {"northamerican1983csrs", "NAD83 (CSRS)"},
    {"nad83canadianspatialreferencesystem", "NAD83 (CSRS)"},
    {"nad83harn", "NAD83(HARN)"},
    {"northamerican1983harn", "NAD83(HARN)"},
    {"nad83highaccuracyreferencenetwork", "NAD83(HARN)"},
    {"nad83nsrs2007", "NAD83(NSRS2007)"},
    {"nad1983nsrs2007", "NAD83(NSRS2007)"},
    {"nad83nationalspatialreferencesystem2007", "NAD83(NSRS2007)"},
    {"nad27", "NAD 27"},
    {"northamericandatum1927", "NAD 27"},
    {"dnorthamericandatum1927", "NAD 27"},
    {"northamerican1927", "NAD 27"},
    {"puertorico1927", "Puerto Rico 1927"},
    {"puertorico", "Puerto Rico 1927"},
    {"stcroix", "St. Croix"},
    {"cape", "Cape"},
    {"katanga1955", "Katanga 1955"},
    {"ed50", "ED 50"},
    {"europeandatum1950", "ED 50"},
    {"european1950", "ED 50"},
    {"belge1972", "Belge 1972"},
    {"reseaunationalbelge1972", "Belge 1972"},
    {"etrs89", "ETRS 89"},
    {"etrs1989", "ETRS 89"},
    {"europeanterrestrialreferencesystem1989", "ETRS 89"},
    {"dhdn", "DHDN"},
    {"deutscheshauptdreiecksnetz", "DHDN"},
    {"amersfoort", "Amersfoort"},
    {"sjtsk", "S-JTSK"},
    {"systemofunifiedtrigonometricalcadastralnetwork", "S-JTSK"},
    {"systemoftheunifiedtrigonometricalcadastralnetwork", "S-JTSK"},
    {"systemjednotnetrigonometrickesitekatastralni", "S-JTSK"},
    {"ch1903", "CH1903"},
    {"ch1903plus", "CH1903+"},
    {"osgb36", "OSGB36"},
    {"osgb1936", "OSGB36"},
    {"ordnancesurveyofgreatbritain1936", "OSGB36"},
    {"tm65", "TM65"},
    {"pulkovo194258", "Pulkovo 1942(58)"},
    {"pulkovo194283", "Pulkovo 1942(83)"},
    {"newbeijing", "New Beijing"},
    {"xian1980", "Xian 1980"},
    {"cgcs2000", "CGCS2000"},
    {"china2000", "CGCS2000"},
    {"chinageodeticcoordinatesystem2000", "CGCS2000"},
    {"gda94", "GDA94"},
    {"gda1994", "GDA94"},
    {"geocentricdatumofaustralia1994", "GDA94"},
    {"gda2020", "GDA2020"},
    {"geocentricdatumofaustralia2020", "GDA2020"},
    {"jgd2000", "JGD2000"},
    {"japanesegeodeticdatum2000", "JGD2000"},
    {"jgd2011", "JGD2011"},
    {"japanesegeodeticdatum2011", "JGD2011"},
    {"nzgd2000", "NZGD2000"},
    {"newzealandgeodeticdatum2000", "NZGD2000"},
    {"sirgas2000", "SIRGAS2000"},
    {"sistemadereferenciageocentricoparalasamericas2000", "SIRGAS2000"},
    {"rdn2008", "RDN2008"},
    {"retedinamicanazionale2008", "RDN2008"},
    {"svy21", "SVY21"},
    {"vn2000", "VN-2000"},
    {"vietnam2000", "VN-2000"},
    {"etrf89", "ETRS 89"},
    {"europeanterrestrialreferenceframe1989", "ETRS 89"},
    {"tm1965", "TM65"},
    {"ireland1965", "TM65"},
    {"pulkovo1942adj1958", "Pulkovo 1942(58)"},
    {"pulkovo1942adj1983", "Pulkovo 1942(83)"},
});

std::optional<Datum> lookup(std::string_view key) {
  for (const CatalogueKey& k : kCatalogue) {
    if (k.key == key) return datum::known_datum(k.stored);
  }
  return std::nullopt;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The number of a unit node among `values` (ANGLEUNIT or UNIT), if any.
std::optional<double> unit_factor(const std::vector<WktValue>& values,
                                  std::initializer_list<std::string_view> keywords) {
  const WktNode* unit = WktNode::child(values, keywords);
  if (unit == nullptr) return std::nullopt;
  const double* n = unit->first_number();
  if (n == nullptr || !(*n > 0) || !std::isfinite(*n)) return std::nullopt;
  return *n;
}

// The shift of a TOWGS84 node: 3 numbers, or 7 and more; all zeros is no
// shift. Any other count is ignored.
std::optional<DatumTransform> towgs84_shift(const WktNode& datum_node) {
  const WktNode* node = WktNode::child(datum_node.values, {"TOWGS84"});
  if (node == nullptr) return std::nullopt;
  std::array<double, 7> p{};
  size_t count = 0;
  for (const WktValue& v : node->values) {
    if (!v.is_number()) continue;
    if (count < 7) p[count] = v.number();
    ++count;
  }
  if (count != 3 && count < 7) return std::nullopt;
  bool zero = true;
  for (double x : p) zero = zero && x == 0;
  if (zero) return DatumTransform::none();
  if (count == 3) return DatumTransform::three_parameter(p[0], p[1], p[2]);
  return DatumTransform::helmert7(p[0], p[1], p[2], p[3], p[4], p[5], p[6],
                                  HelmertConvention::PositionVector);
}

// The same figure: semi-major axes within a millimetre and flattenings
// within 1e-9 (a difference below a millimetre in the semi-minor axis).
bool same_figure(const Ellipsoid& x, const Ellipsoid& y) {
  return std::fabs(x.a - y.a) < 1e-3 && std::fabs(x.f - y.f) < 1e-9;
}

}  // namespace

std::optional<Datum> catalogue_datum(std::string_view datum_name) {
  // "CH1903+" is not "CH1903": spell the plus out before normalising.
  if (datum_name.find('+') != std::string_view::npos) {
    std::string spelled;
    for (char c : datum_name) spelled += c == '+' ? std::string("plus") : std::string(1, c);
    if (auto d = catalogue_datum(spelled)) return d;
  }
  std::string key = normalized(datum_name);
  if (auto d = lookup(key)) return d;
  // ESRI writes datums as "D_<name>".
  if (starts_with(datum_name, "D_") || starts_with(datum_name, "d_")) {
    if (auto d = lookup(normalized(datum_name.substr(2)))) return d;
  }
  // WKT2 datum ensembles ("World Geodetic System 1984 ensemble").
  if (ends_with(key, "ensemble")) {
    if (auto d = lookup(std::string_view(key).substr(0, key.size() - 8))) return d;
  }
  return std::nullopt;
}

ProjResult<GeodeticContext> parse_geodetic_context(const std::vector<WktValue>& values) {
  const WktNode* datum_node = WktNode::child(values, {"DATUM", "GEODETICDATUM", "ENSEMBLE"});
  if (datum_node == nullptr) {
    return kxbase::Err(ProjectionError::unsupported_projection("WKT missing DATUM/GEODETICDATUM"));
  }
  const std::string* datum_text = datum_node->first_text();
  const std::string datum_name = datum_text != nullptr ? *datum_text : "Custom";

  const WktNode* ell_node = WktNode::child(datum_node->values, {"SPHEROID", "ELLIPSOID"});
  if (ell_node == nullptr) {
    return kxbase::Err(ProjectionError::unsupported_projection("WKT datum missing SPHEROID/ELLIPSOID"));
  }
  std::optional<double> a, rf;
  for (const WktValue& v : ell_node->values) {
    if (!v.is_number()) continue;
    if (!a) {
      a = v.number();
    } else {
      rf = v.number();
      break;
    }
  }
  if (!a) {
    return kxbase::Err(ProjectionError::unsupported_projection("WKT ellipsoid missing semi-major axis"));
  }
  // WKT2 may give the axis in another length unit.
  const double a_metres = *a * unit_factor(ell_node->values, {"LENGTHUNIT", "UNIT"}).value_or(1.0);
  const double inverse_flattening = rf.value_or(0.0);
  // A figure no ellipsoid has would give numbers for every point.
  if (!(std::isfinite(a_metres) && a_metres > 0)) {
    return kxbase::Err(ProjectionError::invalid_param("SPHEROID", "semi-major axis must be a positive number"));
  }
  if (!(std::isfinite(inverse_flattening) && (inverse_flattening == 0 || inverse_flattening > 1))) {
    return kxbase::Err(
        ProjectionError::invalid_param("SPHEROID", "inverse flattening must be 0 (a sphere) or greater than 1"));
  }

  Ellipsoid ellipsoid;
  if (std::fabs(inverse_flattening) < 1e-15) {
    ellipsoid = Ellipsoid::sphere(a_metres);
  } else {
    // The numbers define the figure; a known name only supplies the stored
    // constants when it names that same figure.
    ellipsoid = Ellipsoid::from_a_inv_f("Custom", a_metres, inverse_flattening);
    const std::string* name = ell_node->first_text();
    if (name != nullptr) {
      if (auto named = Ellipsoid::from_name(*name); named && same_figure(*named, ellipsoid)) {
        ellipsoid = *named;
      }
    }
  }

  const std::optional<double> crs_unit = unit_factor(values, {"ANGLEUNIT", "UNIT"});
  const double u = crs_unit.value_or(kDegree);
  double prime_meridian = 0;
  if (const WktNode* pm = WktNode::child(values, {"PRIMEM", "PRIMEMERIDIAN"})) {
    if (const double* p = pm->first_number()) {
      // WKT2 gives the meridian its own unit; without one (WKT1 always)
      // the value is in degrees whatever the CRS's angular unit: NTF (Paris)
      // writes PRIMEM["Paris",2.33722917] beside UNIT["grad",...].
      if (const auto own = unit_factor(pm->values, {"ANGLEUNIT", "UNIT"})) {
        prime_meridian = *p * *own * 180.0 / kPi;
      } else {
        prime_meridian = *p;
      }
    }
  }

  std::optional<Datum> datum = catalogue_datum(datum_name);
  const std::optional<DatumTransform> towgs84 = towgs84_shift(*datum_node);
  if (datum) {
    // A catalogue shift is defined on the datum's own ellipsoid; a text on
    // another figure keeps its own ellipsoid for the shift.
    if (!same_figure(datum->ellipsoid, ellipsoid)) datum->ellipsoid = ellipsoid;
    if (towgs84) datum->transform = *towgs84;
  } else {
    datum = Datum{towgs84.value_or(DatumTransform::none()), "Custom", ellipsoid};
  }
  return GeodeticContext{*datum, ellipsoid, u, prime_meridian};
}

}  // namespace kxprojection::wkt
