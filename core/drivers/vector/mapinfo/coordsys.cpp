#include "core/drivers/vector/mapinfo/coordsys.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/number_format.h"
#include "base/text.h"
#include "core/crs/wkt1_writer.h"
#include "core/drivers/vector/mapinfo/text.h"

namespace gorvex::drivers::mapinfo {

namespace {

constexpr std::array<DatumRow, 14> kDatums{{
    {104, "WGS_1984", "WGS 84", 6378137, 298.257223563, 4326},
    {157, "WGS_1984", "WGS 84", 6378137, 298.257223563, 4326},
    {74, "North_American_Datum_1983", "GRS 1980", 6378137, 298.257222101, 4269},
    {62, "North_American_Datum_1927", "Clarke 1866", 6378206.4, 294.978698213898, 4267},
    {116, "Geocentric_Datum_of_Australia_1994", "GRS 1980", 6378137, 298.257222101, 4283},
    {115, "European_Terrestrial_Reference_System_1989", "GRS 1980", 6378137, 298.257222101, 4258},
    {28, "European_Datum_1950", "International 1924", 6378388, 297, 4230},
    {79, "OSGB_1936", "Airy 1830", 6377563.396, 299.3249646, 4277},
    {33, "Reseau_Geodesique_Francais_1993", "GRS 1980", 6378137, 298.257222101, 4171},
    {117, "New_Zealand_Geodetic_Datum_2000", "GRS 1980", 6378137, 298.257222101, 4167},
    {158, "CH1903+", "Bessel 1841", 6377397.155, 299.1528128, 4150},
    {1003, "CH1903", "Bessel 1841", 6377397.155, 299.1528128, 4149},
    {92, "South_American_Datum_1969", "GRS 1967 Modified", 6378160, 298.25, 4618},
    {146, "System_of_the_Unified_Trigonometrical_Cadastral_Network", "Bessel 1841", 6377397.155, 299.1528128, 4156},
}};

// Names a datum goes by (WKT1, ESRI without its "D_", WKT2, our catalogue),
// normalised; matched whole, never as a piece of a longer text.
struct DatumName {
  std::string_view name;
  int number;
};
constexpr DatumName kDatumNames[] = {
    {"wgs1984", 104}, {"wgs84", 104}, {"worldgeodeticsystem1984", 104}, {"worldgeodeticsystem1984ensemble", 104},
    {"northamericandatum1983", 74}, {"northamerican1983", 74}, {"nad83", 74},
    {"northamericandatum1927", 62}, {"northamerican1927", 62}, {"nad27", 62},
    {"geocentricdatumofaustralia1994", 116}, {"gda1994", 116}, {"gda94", 116},
    {"europeanterrestrialreferencesystem1989", 115}, {"europeanterrestrialreferencesystem1989ensemble", 115},
    {"etrs1989", 115}, {"etrs89", 115},
    {"europeandatum1950", 28}, {"european1950", 28}, {"ed50", 28},
    {"osgb1936", 79}, {"osgb36", 79}, {"ordnancesurveyofgreatbritain1936", 79},
    {"reseaugeodesiquefrancais1993", 33}, {"reseaugeodesiquefrancais1993v1", 33}, {"rgf1993", 33}, {"rgf93", 33},
    {"rgf93v1", 33},
    {"newzealandgeodeticdatum2000", 117}, {"nzgd2000", 117},
    {"ch1903+", 158}, {"ch1903", 1003},
    {"southamericandatum1969", 92}, {"southamerican1969", 92}, {"sad69", 92},
    {"systemoftheunifiedtrigonometricalcadastralnetwork", 146}, {"sjtsk", 146},
    {"systemjednotnetrigonometrickesitekatastralni", 146},
};

// MapInfo's ellipsoid numbers of datum 9999 clauses.
struct EllipsoidRow {
  int number;
  std::string_view name;
  double semi_major;
  double inverse_flattening;
};
constexpr EllipsoidRow kEllipsoids[] = {
    {0, "GRS 1980", 6378137, 298.257222101},         {1, "WGS 72", 6378135, 298.26},
    {2, "Australian", 6378160, 298.25},              {3, "Krassovsky", 6378245, 298.3},
    {5, "International 1924", 6378388, 297},         {7, "Clarke 1866", 6378206.4, 294.978698213898},
    {9, "Airy 1830", 6377563.396, 299.3249646},      {10, "Bessel 1841", 6377397.155, 299.1528128},
    {11, "Everest 1830", 6377276.345, 300.8017},     {22, "Helmert 1906", 6378200, 298.3},
    {28, "WGS 84", 6378137, 298.257223563},
};

struct UnitRow {
  std::string_view mapinfo;
  std::string_view wkt;
  double metres;
};

constexpr std::array<UnitRow, 8> kUnits{{
    {"m", "metre", 1},
    {"km", "kilometre", 1000},
    {"ft", "foot", 0.3048},
    {"survey ft", "US survey foot", 0.304800609601219},
    {"mi", "Statute mile", 1609.344},
    {"yd", "yard", 0.9144},
    {"cm", "centimetre", 0.01},
    {"mm", "millimetre", 0.001},
}};

struct ProjectionRow {
  int number;
  std::string_view wkt;
  std::vector<std::string_view> parameters;
};

const std::vector<ProjectionRow>& projections() {
  static const std::vector<ProjectionRow> rows{
      {8, "Transverse_Mercator",
       {"central_meridian", "latitude_of_origin", "scale_factor", "false_easting", "false_northing"}},
      {3, "Lambert_Conformal_Conic_2SP",
       {"central_meridian", "latitude_of_origin", "standard_parallel_1", "standard_parallel_2", "false_easting",
        "false_northing"}},
      {9, "Albers_Conic_Equal_Area",
       {"longitude_of_center", "latitude_of_center", "standard_parallel_1", "standard_parallel_2", "false_easting",
        "false_northing"}},
      {10, "Mercator_1SP", {"central_meridian"}},
      {31, "Oblique_Stereographic",
       {"central_meridian", "latitude_of_origin", "scale_factor", "false_easting", "false_northing"}},
      {25, "Hotine_Oblique_Mercator_Azimuth_Center",
       {"longitude_of_center", "latitude_of_center", "false_easting", "false_northing"}},
      {20, "Oblique_Stereographic",
       {"central_meridian", "latitude_of_origin", "scale_factor", "false_easting", "false_northing"}},
      {29, "Lambert_Azimuthal_Equal_Area", {"longitude_of_center", "latitude_of_center"}},
      // Krovak Oblique Conformal Conic (JTSK): the S-JTSK grid counting
      // easting and northing (EPSG's North Orientated form), at the scale
      // 0.9999 of its pseudo standard parallel, which the clause does not
      // hold.
      {32, "Krovak",
       {"longitude_of_center", "latitude_of_center", "pseudo_standard_parallel_1", "azimuth", "false_easting",
        "false_northing"}},
      {4, "Lambert_Azimuthal_Equal_Area", {"longitude_of_center", "latitude_of_center"}},
      // The world and small-scale projections, with the parameters in the
      // order the clauses hold them; those without a false easting and
      // northing have none (0).
      {2, "Cylindrical_Equal_Area", {"central_meridian", "standard_parallel_1"}},
      {6, "Equidistant_Conic",
       {"longitude_of_center", "latitude_of_center", "standard_parallel_1", "standard_parallel_2", "false_easting",
        "false_northing"}},
      {11, "Miller_Cylindrical", {"longitude_of_center"}},
      {12, "Robinson", {"longitude_of_center"}},
      {13, "Mollweide", {"central_meridian"}},
      {14, "Eckert_IV", {"central_meridian"}},
      {15, "Eckert_VI", {"central_meridian"}},
      {16, "Sinusoidal", {"longitude_of_center"}},
      {17, "Gall_Stereographic", {"central_meridian"}},
      {26, "Mercator_2SP", {"central_meridian", "standard_parallel_1"}},
      {27, "Polyconic", {"central_meridian", "latitude_of_origin", "false_easting", "false_northing"}},
      {30, "Cassini_Soldner", {"central_meridian", "latitude_of_origin", "false_easting", "false_northing"}},
  };
  return rows;
}

// Lower case without spaces and underscores: the form names are compared in.
std::string normalised(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == ' ' || c == '_') continue;
    out += kxbase::ascii_lower(c);
  }
  return out;
}

std::optional<crs::SpatialRef> from_code(uint32_t code) {
  auto r = crs::SpatialRef::from_epsg(code);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// The value text after `at`: from the first comma to the next comma or the
// end, closing brackets and then white space removed at its end.
std::optional<double> value_after(std::string_view text, size_t at, bool second_comma_only) {
  const size_t c1 = text.find(',', at);
  if (c1 == std::string_view::npos) return std::nullopt;
  const size_t c2 = text.find(',', c1 + 1);
  std::string_view v = text.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1);
  (void)second_comma_only;
  while (!v.empty() && v.back() == ']') v.remove_suffix(1);
  return parse_number(kxbase::ascii_trim(v));
}

double unit_factor(std::string_view wkt) {
  const size_t at = wkt.rfind("UNIT[");
  if (at == std::string_view::npos) return 1;
  return value_after(wkt, at, true).value_or(1);
}

std::optional<double> parameter(std::string_view lower_wkt, std::string_view name) {
  const std::string key = "parameter[\"" + std::string(name) + "\"";
  const size_t at = lower_wkt.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  return value_after(lower_wkt, at + key.size(), false);
}

std::vector<std::string_view> aliases(std::string_view name) {
  if (name == "central_meridian") return {"central_meridian", "longitude_of_center", "longitude_of_origin"};
  if (name == "longitude_of_center") return {"longitude_of_center", "central_meridian", "longitude_of_origin"};
  if (name == "latitude_of_origin") return {"latitude_of_origin", "latitude_of_center"};
  if (name == "latitude_of_center") return {"latitude_of_center", "latitude_of_origin", "standard_parallel_1"};
  return {name};
}

std::optional<double> parameter_any(std::string_view lower_wkt, std::string_view name) {
  for (std::string_view n : aliases(name))
    if (auto v = parameter(lower_wkt, n)) return v;
  return std::nullopt;
}

// The name of the CRS's geodetic datum (WKT1 DATUM, WKT2 DATUM, ENSEMBLE or
// TRF), normalised; empty when there is none.
std::string datum_name(std::string_view norm) {
  size_t best = std::string_view::npos, skip = 0;
  for (std::string_view key : {std::string_view("datum[\""), std::string_view("ensemble[\""),
                               std::string_view("trf[\"")}) {
    const size_t at = norm.find(key);
    if (at < best) best = at, skip = key.size();
  }
  if (best == std::string_view::npos) return {};
  const size_t start = best + skip;
  const size_t end = norm.find('"', start);
  return std::string(norm.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// The datum number of a normalised datum name: the whole name, with an ESRI
// "D_" in front or not. A TOWGS84 node or a name that merely contains
// "wgs84" ("...using towgs84=...") matches nothing.
std::optional<int> datum_number_of_name(std::string name) {
  if (name.starts_with("d") && !name.starts_with("datum")) {
    for (const DatumName& d : kDatumNames)
      if (name.substr(1) == d.name) return d.number;
  }
  for (const DatumName& d : kDatumNames)
    if (name == d.name) return d.number;
  return std::nullopt;
}

const EllipsoidRow* ellipsoid_row(double a, double rf) {
  for (const EllipsoidRow& e : kEllipsoids)
    if (std::fabs(e.semi_major - a) < 1e-3 && std::fabs(e.inverse_flattening - rf) < 1e-6) return &e;
  return nullptr;
}

// A WKT1 text of the CRS for the projection and parameter names: its own
// when it is one, else one built from the definition.
std::optional<std::string> wkt1_text(const crs::SpatialRef& srs, const kxprojection::Crs* kxp) {
  std::optional<std::string> w = srs.to_wkt();
  const std::string_view t = w ? kxbase::ascii_trim(*w) : std::string_view();
  if (t.starts_with("PROJCS[") || t.starts_with("GEOGCS[")) return w;
  if (kxp)
    if (auto built = crs::wkt::build(*kxp, srs.epsg)) return built;
  return w;
}

// The datum part of a clause: a datum number matched by the datum's whole
// name (the text's, then the catalogue's), else 9999 with the ellipsoid
// number and the shift to WGS 84 as MapInfo states it (coordinate frame
// rotations, scale in ppm, prime meridian).
std::optional<std::string> datum_clause(std::string_view norm, const kxprojection::Crs* kxp) {
  if (auto n = datum_number_of_name(datum_name(norm))) return std::to_string(*n);
  if (!kxp) return std::nullopt;
  const kxprojection::Datum& d = kxp->datum();
  if (auto n = datum_number_of_name(normalised(d.name))) return std::to_string(*n);
  const auto& e = d.ellipsoid;
  const EllipsoidRow* row = e.f > 0 ? ellipsoid_row(e.a, 1.0 / e.f) : nullptr;
  if (!row) return std::nullopt;
  kxprojection::HelmertParams h;
  using K = kxprojection::DatumTransformKind;
  if (d.transform.kind == K::ThreeParameter || d.transform.kind == K::Helmert) {
    h = d.transform.helmert;
    // MapInfo turns the frame: its rotations are the position-vector ones negated.
    if (h.convention == kxprojection::HelmertConvention::PositionVector) h.rx = -h.rx, h.ry = -h.ry, h.rz = -h.rz;
  } else if (d.transform.kind == K::Molodensky) {
    h.tx = d.transform.dx, h.ty = d.transform.dy, h.tz = d.transform.dz;
  } else if (d.transform.kind != K::None) {
    return std::nullopt;  // a grid shift has no clause
  } else if (row->number == 28) {
    return std::string("104");
  }
  std::string out = "9999, " + std::to_string(row->number);
  for (double v : {h.tx, h.ty, h.tz, h.rx, h.ry, h.rz, h.ds}) out += ", " + number_text(v + 0.0);
  return out + ", 0";  // Greenwich: the definitions here count longitudes from it
}

std::string non_earth(const std::optional<kxvector::BBox>& b) {
  const double x0 = b ? b->min_x : 0, y0 = b ? b->min_y : 0, x1 = b ? b->max_x : 1, y1 = b ? b->max_y : 1;
  return "NonEarth Units \"m\" Bounds (" + number_text(x0) + ", " + number_text(y0) + ") (" + number_text(x1) +
         ", " + number_text(y1) + ")";
}

bool near(double a, double b) { return std::fabs(a - b) <= 1e-10; }

// Do the last two AXIS nodes of a lower-case WKT1 text say east, then north?
bool counts_east_north(std::string_view lower) {
  const size_t second = lower.rfind("axis[");
  if (second == std::string_view::npos || second == 0) return false;
  const size_t first = lower.rfind("axis[", second - 1);
  if (first == std::string_view::npos) return false;
  const std::string_view a = lower.substr(first, second - first), b = lower.substr(second);
  return a.find(",east]") != std::string_view::npos && b.starts_with("axis[") &&
         b.substr(0, b.find(']') + 1).find(",north]") != std::string_view::npos;
}

}  // namespace

const DatumRow* datum_row(int number) {
  for (const DatumRow& row : kDatums)
    if (row.number == number) return &row;
  return nullptr;
}

std::string number_text(double v) { return kxbase::format_shortest(v); }

std::string geogcs(const DatumRow& row) {
  return "GEOGCS[\"" + std::string(row.name) + "\",DATUM[\"" + std::string(row.name) + "\",SPHEROID[\"" +
         std::string(row.ellipsoid) + "\"," + number_text(row.semi_major) + "," +
         number_text(row.inverse_flattening) + "]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";
}

std::optional<crs::SpatialRef> coordsys_to_srs(std::string_view clause) {
  const std::string lower = ascii_lower(clause);
  const size_t p = lower.find("projection");
  if (p == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(lower).substr(p + 10);
  if (size_t q = rest.find("projection"); q != std::string_view::npos) rest = rest.substr(0, q);
  if (size_t q = rest.find("bounds"); q != std::string_view::npos) rest = rest.substr(0, q);
  if (size_t q = rest.find("affine"); q != std::string_view::npos) rest = rest.substr(0, q);
  const std::vector<std::string_view> items = split(rest, ',');
  if (items.size() < 2) return std::nullopt;
  const auto proj = parse_unsigned(kxbase::ascii_trim(items[0]));
  const auto datum = parse_unsigned(kxbase::ascii_trim(items[1]));
  if (!proj || !datum || *datum > 0x7FFFFFFF) return std::nullopt;
  const uint64_t number = *proj % 1000;
  // Datum 9999: an ellipsoid number, the shift to WGS 84 (rotations of the
  // coordinate frame convention) and a prime meridian follow.
  std::string geog_text;
  size_t first = 2;
  const DatumRow* row = nullptr;
  if (*datum == 9999) {
    if (items.size() < 11) return std::nullopt;
    std::vector<double> v;
    for (size_t i = 2; i < 11; ++i) {
      auto x = parse_number(kxbase::ascii_trim(items[i]));
      if (!x) return std::nullopt;
      v.push_back(*x);
    }
    const EllipsoidRow* e = nullptr;
    for (const EllipsoidRow& r : kEllipsoids)
      if (r.number == v[0]) e = &r;
    if (!e) return std::nullopt;
    geog_text = "GEOGCS[\"unnamed\",DATUM[\"MapInfo_9999\",SPHEROID[\"" + std::string(e->name) + "\"," +
                number_text(e->semi_major) + "," + number_text(e->inverse_flattening) + "],TOWGS84[" +
                number_text(v[1]) + "," + number_text(v[2]) + "," + number_text(v[3]) + "," + number_text(-v[4] + 0.0) +
                "," + number_text(-v[5] + 0.0) + "," + number_text(-v[6] + 0.0) + "," + number_text(v[7]) +
                "]],PRIMEM[\"Greenwich\"," + number_text(v[8]) + "],UNIT[\"degree\",0.0174532925199433]]";
    if (number == 1) return crs::SpatialRef::from_wkt(geog_text);
    first = 11;
  } else {
    row = datum_row(static_cast<int>(*datum));
    if (!row) return std::nullopt;
    if (number == 1) return from_code(row->epsg);
    if (number == 10 && row->number == 157) return from_code(3857);
    geog_text = geogcs(*row);
  }
  if (items.size() < first + 1) return std::nullopt;
  std::string_view unit_text = kxbase::ascii_trim(items[first]);
  while (!unit_text.empty() && unit_text.front() == '"') unit_text.remove_prefix(1);
  while (!unit_text.empty() && unit_text.back() == '"') unit_text.remove_suffix(1);
  const UnitRow* unit = nullptr;
  for (const UnitRow& u : kUnits)
    if (u.mapinfo == unit_text) unit = &u;
  if (!unit) return std::nullopt;
  std::vector<double> values;
  for (size_t i = first + 1; i < items.size(); ++i)
    if (auto v = parse_number(kxbase::ascii_trim(items[i]))) values.push_back(*v);
  const ProjectionRow* prow = nullptr;
  for (const ProjectionRow& r : projections())
    if (static_cast<uint64_t>(r.number) == number) {
      prow = &r;
      break;
    }
  if (!prow || values.size() < prow->parameters.size()) return std::nullopt;

  if (row && number == 8 && unit->metres == 1 && values[1] == 0 && values[2] == 0.9996 && values[3] == 500000) {
    const double zone = (values[0] + 183) / 6;
    if (zone == std::floor(zone) && zone >= 1 && zone <= 60) {
      const uint32_t z = static_cast<uint32_t>(zone);
      if (row->number == 104) return from_code(values[4] == 0 ? 32600 + z : 32700 + z);
      if (row->number == 74 && values[4] == 0 && z <= 23) return from_code(26900 + z);
    }
  }
  if (row && number == 3 && row->number == 33 && near(values[0], 3) && near(values[1], 46.5) && near(values[2], 44) &&
      (near(values[3], 49) || near(values[3], 49.00000000001) || near(values[3], 49.00000000002)))
    return from_code(2154);

  std::string wkt = "PROJCS[\"unnamed\"," + geog_text + ",PROJECTION[\"" + std::string(prow->wkt) + "\"]";
  for (size_t i = 0; i < prow->parameters.size(); ++i)
    wkt += ",PARAMETER[\"" + std::string(prow->parameters[i]) + "\"," + number_text(values[i]) + "]";
  // The Swiss oblique cylindrical projection is the centre-based Hotine
  // oblique Mercator along the parallel of the centre, at true scale.
  if (number == 25)
    wkt += ",PARAMETER[\"azimuth\",90],PARAMETER[\"rectified_grid_angle\",90],PARAMETER[\"scale_factor\",1]";
  if (std::find(prow->parameters.begin(), prow->parameters.end(), "false_easting") == prow->parameters.end())
    wkt += ",PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0]";
  if (number == 32) wkt += ",PARAMETER[\"scale_factor\",0.9999]";
  wkt += ",UNIT[\"" + std::string(unit->wkt) + "\"," + number_text(unit->metres) + "]";
  if (number == 32) wkt += ",AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]";
  wkt += "]";
  return crs::SpatialRef::from_wkt(wkt);
}

std::string srs_to_coordsys(const crs::SpatialRef& srs, const std::optional<kxvector::BBox>& bounds) {
  if (srs.epsg) {
    const uint32_t code = *srs.epsg;
    if (code == 2154) return "Earth Projection 3, 33, \"m\", 3, 46.5, 44, 49, 700000, 6600000";
    if (code == 3857) return "Earth Projection 10, 157, \"m\", 0";
    for (const DatumRow& row : kDatums)
      if (row.epsg == code && row.number != 157) return "Earth Projection 1, " + std::to_string(row.number);
  }
  auto kxp = srs.to_kxp();
  const std::optional<std::string> wkt = wkt1_text(srs, kxp.ok() ? &kxp.value() : nullptr);
  if (!wkt) return non_earth(bounds);
  const std::string norm = normalised(*wkt);
  const std::optional<std::string> datum = datum_clause(norm, kxp.ok() ? &kxp.value() : nullptr);
  if (!datum) return non_earth(bounds);
  // The clauses here count longitudes from Greenwich: a CRS on another
  // prime meridian (S-JTSK (Ferro), NTF (Paris)) would be written with
  // its longitudes taken for Greenwich ones.
  if (const size_t at = norm.find("primem[\""); at != std::string::npos) {
    const std::optional<double> pm = value_after(norm, at, false);
    if (!pm || *pm != 0) return non_earth(bounds);
  }
  if (norm.starts_with("geogcs[")) return "Earth Projection 1, " + *datum;
  const ProjectionRow* prow = nullptr;
  for (const ProjectionRow& r : projections()) {
    if (norm.find("projection[\"" + normalised(r.wkt)) != std::string::npos ||
        (r.number == 3 && norm.find("projection[\"lambertconformalconic\"") != std::string::npos) ||
        (r.number == 31 && norm.find("projection[\"doublestereographic\"") != std::string::npos)) {
      prow = &r;
      break;
    }
  }
  if (!prow) return non_earth(bounds);

  const double factor = unit_factor(*wkt);
  const UnitRow* unit = nullptr;
  for (const UnitRow& u : kUnits)
    if (std::fabs(u.metres - factor) < 1e-9 * std::max(1.0, u.metres)) {
      unit = &u;
      break;
    }
  if (!unit) return non_earth(bounds);

  const std::string lower = ascii_lower(*wkt);
  std::string out = "Earth Projection " + std::to_string(prow->number) + ", " + *datum + ", \"" +
                    std::string(unit->mapinfo) + "\"";
  for (std::string_view name : prow->parameters) {
    std::optional<double> v = parameter_any(lower, name);
    if (!v) {
      if (name == "scale_factor") v = 1;
      else if (name == "false_easting" || name == "false_northing" || name == "latitude_of_origin" ||
               name == "latitude_of_center")
        v = 0;
      else return non_earth(bounds);
    }
    out += ", " + number_text(*v);
  }
  // The clauses of projections 4, 10 and 29 hold no false easting or
  // northing (and Mercator no scale factor): a CRS that needs them cannot be
  // written without moving every coordinate, so it goes out as NonEarth.
  if (prow->parameters.size() <= 2) {
    for (std::string_view name : {"false_easting", "false_northing"})
      if (auto v = parameter(lower, name); v && *v != 0) return non_earth(bounds);
    if (prow->number == 10)
      if (auto v = parameter(lower, "scale_factor"); v && *v != 1) return non_earth(bounds);
  }
  // Projection 32 is the grid counting easting and northing at S-JTSK's
  // scale: the southing/westing grids and other scales have no clause.
  if (prow->number == 32) {
    if (auto v = parameter(lower, "scale_factor"); !v || !near(*v, 0.9999)) return non_earth(bounds);
    if (!counts_east_north(lower)) return non_earth(bounds);
  }
  // Projection 25 is the Hotine form along the centre's parallel at true
  // scale only.
  if (prow->number == 25) {
    for (std::string_view name : {"azimuth", "rectified_grid_angle"})
      if (auto v = parameter(lower, name); !v || !near(*v, 90)) return non_earth(bounds);
    if (auto v = parameter(lower, "scale_factor"); v && !near(*v, 1)) return non_earth(bounds);
  }
  return out;
}

}  // namespace gorvex::drivers::mapinfo
