// Ellipsoid and datum tables of the PROJ reader.
//
// Where the customary short names mean a different figure than the
// one-row-fits-all reading, the row follows the name's published
// definition: "clrk80" is Clarke 1880 (modified, 1/f 293.4663),
// "evrstss" Everest (Sabah and Sarawak) and "bess_nam" Bessel (Namibia);
// "nzgd49" lies on the International 1924 ellipsoid.
#include "base/text.h"
#include "projection_lib/proj_string/datum_resolution.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>

namespace kxprojection::proj_string {

namespace {

using kxbase::ascii_lower;

// The value of a key that is present with a non-empty value.
std::optional<std::string_view> value_of(const KeyMap& keys, std::string_view key) {
  const auto it = keys.find(std::string(key));
  if (it == keys.end() || !it->second || it->second->empty()) return std::nullopt;
  return std::string_view(*it->second);
}

// A named ellipsoid: `table_name` is a row of Ellipsoid::from_name, or
// empty for the rows built here from a and 1/f.
struct EllipsoidKey {
  std::string_view key;
  std::string_view name;
  bool in_named_table;
  double a;
  double rf;
};

constexpr auto kEllipsoidKeys = std::to_array<EllipsoidKey>({
    {"wgs84", "WGS 84", true, 0, 0},
    {"wgs_84", "WGS 84", true, 0, 0},
    {"wgs72", "WGS 72", true, 0, 0},
    {"wgs_72", "WGS 72", true, 0, 0},
    {"grs80", "GRS 80", true, 0, 0},
    {"grs1980", "GRS 80", true, 0, 0},
    {"grs_1980", "GRS 80", true, 0, 0},
    {"grs67", "GRS 67", true, 0, 0},
    {"grs1967", "GRS 67", true, 0, 0},
    {"grs75", "GRS 75", false, 6378140, 298.257},
    {"iau76", "IAU 1976", true, 0, 0},
    {"iau_1976", "IAU 1976", true, 0, 0},
    {"sgs85", "SGS 1985", false, 6378136, 298.257},
    {"ans", "Australian National Spheroid", true, 0, 0},
    {"intl", "International 1924", true, 0, 0},
    {"international", "International 1924", true, 0, 0},
    {"hayford", "International 1924", true, 0, 0},
    {"new_intl", "New International 1967", false, 6378157.5, 298.2496},
    {"krass", "Krassowsky 1940", true, 0, 0},
    {"krassowsky", "Krassowsky 1940", true, 0, 0},
    {"krassovsky", "Krassowsky 1940", true, 0, 0},
    {"helmert", "Helmert 1906", true, 0, 0},
    {"bessel", "Bessel 1841", true, 0, 0},
    {"bess_nam", "Bessel Namibia", false, 6377483.865280419, 299.1528128},
    {"airy", "Airy 1830", true, 0, 0},
    {"mod_airy", "Airy 1830 Modified", true, 0, 0},
    {"airy_mod", "Airy 1830 Modified", true, 0, 0},
    {"clrk66", "Clarke 1866", true, 0, 0},
    {"clrk1866", "Clarke 1866", true, 0, 0},
    {"clarke1866", "Clarke 1866", true, 0, 0},
    {"clrk80", "Clarke 1880 mod.", false, 6378249.145, 293.4663},
    {"clrk80rgs", "Clarke 1880 (RGS)", true, 0, 0},
    {"clarke1880rgs", "Clarke 1880 (RGS)", true, 0, 0},
    {"clrk80ign", "Clarke 1880 (IGN)", false, 6378249.2, 293.4660212936269},
    {"everest", "Everest 1830", true, 0, 0},
    {"evrst30", "Everest 1830", true, 0, 0},
    {"evrstss", "Everest (Sabah and Sarawak)", false, 6377298.556, 300.8017},
    {"fischer", "Fischer 1960", true, 0, 0},
    {"wgs66", "WGS 66", false, 6378145, 298.25},
});

// Every ellipsoid name PROJ strings take after +ellps=, with PROJ's figures:
// a name missing here would otherwise fall to WGS 84 and identify a CRS on
// another ellipsoid as a WGS 84 code. v >= 0 is the inverse flattening (0
// for a sphere), v < 0 minus the semi-minor axis.
constexpr auto kProjEllipsoids = std::to_array<ProjEllipsoid>({
    {"MERIT", "MERIT 1983", 6378137.0, 298.257},
    {"SGS85", "SGS 85", 6378136.0, 298.257},
    {"GRS80", "GRS 1980", 6378137.0, 298.257222101},
    {"IAU76", "IAU 1976", 6378140.0, 298.257},
    {"airy", "Airy 1830", 6377563.396, -6356256.91},
    {"APL4.9", "APL 4.9", 6378137.0, 298.25},
    {"NWL9D", "NWL 9D", 6378145.0, 298.25},
    {"mod_airy", "Airy Modified 1849", 6377340.189, -6356034.446},
    {"andrae", "Andrae 1876", 6377104.43, 300.0},
    {"danish", "Danish 1876", 6377019.2563, 300.0},
    {"aust_SA", "GRS 1967 Modified", 6378160.0, 298.25},
    {"GRS67", "GRS 1967", 6378160.0, 298.247167427},
    {"GSK2011", "GSK-2011", 6378136.5, 298.2564151},
    {"bessel", "Bessel 1841", 6377397.155, 299.1528128},
    {"bess_nam", "Bessel Namibia (GLM)", 6377483.865, 299.1528128},
    {"clrk66", "Clarke 1866", 6378206.4, -6356583.8},
    {"clrk80", "Clarke 1880 mod.", 6378249.145, 293.4663},
    {"clrk80ign", "Clarke 1880 (IGN)", 6378249.2, 293.4660212936269},
    {"CPM", "Comm. des Poids et Mesures 1799", 6375738.7, 334.29},
    {"delmbr", "Delambre 1810 (Belgium)", 6376428.0, 311.5},
    {"engelis", "Engelis 1985", 6378136.05, 298.2566},
    {"evrst30", "Everest 1830", 6377276.345, 300.8017},
    {"evrst48", "Everest 1948", 6377304.063, 300.8017},
    {"evrst56", "Everest 1956", 6377301.243, 300.8017},
    {"evrst69", "Everest 1969", 6377295.664, 300.8017},
    {"evrstSS", "Everest (Sabah & Sarawak)", 6377298.556, 300.8017},
    {"fschr60", "Fischer (Mercury Datum) 1960", 6378166.0, 298.3},
    {"fschr60m", "Modified Fischer 1960", 6378155.0, 298.3},
    {"fschr68", "Fischer 1968", 6378150.0, 298.3},
    {"helmert", "Helmert 1906", 6378200.0, 298.3},
    {"hough", "Hough", 6378270.0, 297.0},
    {"intl", "International 1924", 6378388.0, 297.0},
    {"krass", "Krassowsky 1940", 6378245.0, 298.3},
    {"kaula", "Kaula 1961", 6378163.0, 298.24},
    {"lerch", "Lerch 1979", 6378139.0, 298.257},
    {"mprts", "Maupertius 1738", 6397300.0, 191.0},
    {"new_intl", "New International 1967", 6378157.5, -6356772.2},
    {"plessis", "Plessis 1817 (France)", 6376523.0, -6355863.0},
    {"PZ90", "PZ-90", 6378136.0, 298.25784},
    {"SEasia", "Southeast Asia", 6378155.0, -6356773.3205},
    {"walbeck", "Walbeck", 6376896.0, -6355834.8467},
    {"WGS60", "WGS 60", 6378165.0, 298.3},
    {"WGS66", "WGS 66", 6378145.0, 298.25},
    {"WGS72", "WGS 72", 6378135.0, 298.26},
    {"WGS84", "WGS 84", 6378137.0, 298.257223563},
    {"sphere", "Normal Sphere (r=6370997)", 6370997.0, 0.0},
});

// +datum names that fix only the ellipsoid (datums without a shift here).
struct DatumEllipsoidKey {
  std::string_view key;
  std::string_view ellipsoid_key;
};

constexpr auto kDatumEllipsoids = std::to_array<DatumEllipsoidKey>({
    {"wgs84", "wgs84"},      {"wgs72", "wgs72"},        {"nad27", "clrk66"},
    {"osgb36", "airy"},      {"ed50", "intl"},          {"european1950", "intl"},
    {"hpgn", "grs80"},       {"nad83", "grs80"},        {"nad83csrs", "grs80"},
    {"nad83_csrs", "grs80"}, {"gda94", "grs80"},        {"gda2020", "grs80"},
    {"etrs89", "grs80"},     {"etrf89", "grs80"},       {"nzgd49", "intl"},
    {"nzgd2000", "grs80"},   {"jgd2000", "grs80"},      {"jgd2011", "grs80"},
    {"sirgas2000", "grs80"}, {"ggrs87", "grs80"},       {"greek", "grs80"},
});

// Datums known by name: a stored datum of the library, or a shift given
// here as the published PROJ definition of the name (position vector).
struct DatumKey {
  std::string_view key;
  std::string_view stored;  // name for datum::known_datum, or empty
  std::string_view name;    // name of a datum defined here
  std::string_view ellipsoid_key;
  int count;                // 3 or 7 numbers
  std::array<double, 7> p;
};

constexpr auto kDatums = std::to_array<DatumKey>({
    {"wgs84", "WGS 84", {}, {}, 0, {}},
    {"nad83", "NAD 83", {}, {}, 0, {}},
    {"hpgn", "NAD 83", {}, {}, 0, {}},
    {"nad83csrs", "NAD83 (CSRS)", {}, {}, 0, {}},
    {"nad83_csrs", "NAD83 (CSRS)", {}, {}, 0, {}},
    {"nad27", "NAD 27", {}, {}, 0, {}},
    {"gda94", "GDA94", {}, {}, 0, {}},
    {"gda2020", "GDA2020", {}, {}, 0, {}},
    {"etrs89", "ETRS 89", {}, {}, 0, {}},
    {"etrf89", "ETRS 89", {}, {}, 0, {}},
    {"nzgd2000", "NZGD2000", {}, {}, 0, {}},
    {"sirgas2000", "SIRGAS2000", {}, {}, 0, {}},
    {"osgb36", "OSGB36", {}, {}, 0, {}},
    {"potsdam", "DHDN", {}, {}, 0, {}},
    {"ire65", "TM65", {}, {}, 0, {}},
    {"ggrs87", {}, "GGRS87", "grs80", 3, {-199.87, 74.79, 246.62, 0, 0, 0, 0}},
    {"nzgd49", {}, "NZGD49", "intl", 7, {59.47, -5.04, 187.44, 0.47, -0.1, 1.024, -4.5993}},
    {"carthage", {}, "Carthage", "clrk80ign", 3, {-263, 6, 431, 0, 0, 0, 0}},
    {"hermannskogel", {}, "Hermannskogel", "bessel", 7,
     {577.326, 90.129, 463.919, 5.137, 1.474, 5.297, 2.4232}},
});

Ellipsoid custom_sphere(double r) {
  Ellipsoid e = Ellipsoid::sphere(r);
  e.name = "Custom";
  return e;
}

DatumTransform shift_from_numbers(const double* p, int count) {
  if (count == 3) return DatumTransform::three_parameter(p[0], p[1], p[2]);
  return DatumTransform::helmert7(p[0], p[1], p[2], p[3], p[4], p[5], p[6],
                                  HelmertConvention::PositionVector);
}

std::optional<Datum> datum_from_key(std::string_view name) {
  const std::string key = ascii_lower(name);
  for (const DatumKey& d : kDatums) {
    if (d.key != key) continue;
    if (!d.stored.empty()) return datum::known_datum(d.stored);
    return Datum{shift_from_numbers(d.p.data(), d.count), d.name,
                 *ellipsoid_from_key(d.ellipsoid_key)};
  }
  return std::nullopt;
}

struct Unit {
  std::string_view key;
  double metres;
};

// The unit names of PROJ definitions and their lengths in metres.
constexpr auto kUnits = std::to_array<Unit>({
    {"km", 1000.0},
    {"m", 1.0},
    {"dm", 0.1},
    {"cm", 0.01},
    {"mm", 0.001},
    {"kmi", 1852.0},
    {"in", 0.0254},
    {"ft", 0.3048},
    {"yd", 0.9144},
    {"mi", 1609.344},
    {"fath", 1.8288},
    {"ch", 20.1168},
    {"link", 0.201168},
    {"us-in", 1.0 / 39.37},
    {"us-ft", 1200.0 / 3937.0},
    {"us-yd", 3600.0 / 3937.0},
    {"us-ch", 79200.0 / 3937.0},
    {"us-mi", 6336000.0 / 3937.0},
    {"ind-yd", 0.91439523},
    {"ind-ft", 0.30479841},
    {"ind-ch", 20.11669506},
});

struct Meridian {
  std::string_view key;
  double degrees;
};

constexpr auto kMeridians = std::to_array<Meridian>({
    {"greenwich", 0.0},
    {"lisbon", -9.131906111111},
    {"paris", 2.337229166667},
    {"bogota", -74.080916666667},
    {"madrid", -3.687938888889},
    {"rome", 12.452333333333},
    {"bern", 7.439583333333},
    {"jakarta", 106.807719444444},
    {"ferro", -17.666666666667},
    {"brussels", 4.367975},
    {"stockholm", 18.058277777778},
    {"athens", 23.7163375},
    {"oslo", 10.722916666667},
    {"copenhagen", 12.577875},  // 12d34'40.35"E
});

}  // namespace

std::optional<Ellipsoid> ellipsoid_from_key(std::string_view name) {
  const std::string key = ascii_lower(name);
  for (const EllipsoidKey& k : kEllipsoidKeys) {
    if (k.key != key) continue;
    if (k.in_named_table) return Ellipsoid::from_name(k.name);
    return Ellipsoid::from_a_inv_f(k.name, k.a, k.rf);
  }
  const ProjEllipsoid* row = proj_ellipsoid(name);
  if (!row) {
    for (const ProjEllipsoid& r : kProjEllipsoids)
      if (ascii_lower(r.key) == key) row = &r;
  }
  if (!row) return std::nullopt;
  if (row->v == 0.0) {
    Ellipsoid e = Ellipsoid::sphere(row->a);
    e.name = row->name;
    return e;
  }
  const double rf = row->v > 0.0 ? row->v : row->a / (row->a + row->v);
  return Ellipsoid::from_a_inv_f(row->name, row->a, rf);
}

namespace {

// Where PROJ names a row of its list otherwise than the registry name we
// keep: its readers spell the datum on it "Unknown based on <this> ellipsoid".
constexpr std::pair<std::string_view, std::string_view> kProjSpelling[] = {
    {"SGS85", "Soviet Geodetic System 85"},
    {"APL4.9", "Appl. Physics. 1965"},
    {"NWL9D", "Naval Weapons Lab., 1965"},
    {"mod_airy", "Modified Airy"},
    {"andrae", "Andrae 1876 (Den., Iclnd.)"},
    {"danish", "Andrae 1876 (Denmark, Iceland)"},
    {"aust_SA", "Australian Natl & S. Amer. 1969"},
    {"GRS67", "GRS 67(IUGG 1967)"},
    {"bess_nam", "Bessel 1841 (Namibia)"},
    {"clrk80ign", "Clarke 1880 (IGN)."},
    {"intl", "International 1924 (Hayford 1909, 1910)"},
    {"krass", "Krassovsky, 1942"},
};

// How far the row's flattening is from the ellipsoid's when their semi-major
// axes agree to a millimetre and the flattenings to 1e-9 (under a millimetre
// of semi-minor axis); none otherwise. PROJ gives some rows by their minor
// axis, which the registry's flattening rounds ("airy" is EPSG's Airy 1830,
// 0.8 mm apart), while GRS 1980 and WGS 84 are 0.1 mm apart: the nearest row
// names the figure.
std::optional<double> figure_distance(const ProjEllipsoid& r, const Ellipsoid& e) {
  if (std::fabs(r.a - e.a) > 1e-3) return std::nullopt;
  // PROJ names a sphere given by its radius by no row.
  if (r.v == 0.0) return e.f == 0.0 && r.name == e.name ? std::optional<double>(0.0) : std::nullopt;
  const double f = r.v > 0.0 ? 1.0 / r.v : (r.a + r.v) / r.a;
  const double d = std::fabs(f - e.f);
  return d < 1e-9 ? std::optional<double>(d) : std::nullopt;
}

}  // namespace

std::optional<std::string_view> proj_ellipsoid_name(const Ellipsoid& e) {
  const ProjEllipsoid* found = nullptr;
  double best = 0;
  for (const ProjEllipsoid& r : kProjEllipsoids) {
    const std::optional<double> d = figure_distance(r, e);
    if (!d) continue;
    if (r.name == e.name) {
      found = &r;
      break;
    }
    if (!found || *d < best) found = &r, best = *d;
  }
  if (!found) return std::nullopt;
  for (const auto& [key, spelling] : kProjSpelling)
    if (key == found->key) return spelling;
  return found->name;
}

const ProjEllipsoid* proj_ellipsoid(std::string_view name) {
  for (const ProjEllipsoid& r : kProjEllipsoids)
    if (r.key == name) return &r;
  return nullptr;
}

ProjResult<Ellipsoid> resolve_ellipsoid(const KeyMap& keys) {
  if (const auto ellps = value_of(keys, "ellps")) {
    if (auto e = ellipsoid_from_key(*ellps)) return *e;
    if (!value_of(keys, "a") && !value_of(keys, "r"))
      return kxbase::Err(ProjectionError::invalid_param("ellps", "unknown ellipsoid '" + std::string(*ellps) + "'"));
  }
  if (const auto r = parse_f64(keys, "r")) return custom_sphere(*r);
  if (const auto datum_name = value_of(keys, "datum")) {
    const std::string key = ascii_lower(*datum_name);
    for (const DatumEllipsoidKey& d : kDatumEllipsoids) {
      if (d.key == key) return *ellipsoid_from_key(d.ellipsoid_key);
    }
    if (const auto d = datum_from_key(key)) return d->ellipsoid;
    return kxbase::Err(ProjectionError::invalid_param("datum", "unknown datum '" + std::string(*datum_name) + "'"));
  }
  if (const auto a = parse_f64(keys, "a")) {
    if (const auto b = parse_f64(keys, "b")) {
      if (std::fabs(*a - *b) < 1) return custom_sphere(*a);
      return Ellipsoid::from_a_inv_f("Custom", *a, *a / (*a - *b));
    }
    if (const auto rf = parse_f64(keys, "rf")) return Ellipsoid::from_a_inv_f("Custom", *a, *rf);
    if (const auto f = parse_f64(keys, "f")) return Ellipsoid::from_a_inv_f("Custom", *a, 1 / *f);
    // The eccentricity, squared or not, also fixes the figure; without
    // these the text would fall to a sphere.
    std::optional<double> es = parse_f64(keys, "es");
    if (!es) {
      if (const auto e = parse_f64(keys, "e")) es = *e * *e;
    }
    if (es && *es > 0 && *es < 1) return Ellipsoid::from_a_inv_f("Custom", *a, 1 / (1 - std::sqrt(1 - *es)));
    return custom_sphere(*a);
  }
  return Ellipsoid::wgs84();
}

bool datum_name_known(std::string_view name) {
  const std::string key = ascii_lower(name);
  for (const DatumEllipsoidKey& d : kDatumEllipsoids)
    if (d.key == key) return true;
  return datum_from_key(key).has_value();
}

ProjResult<Datum> resolve_datum(const KeyMap& keys, const Ellipsoid& ellipsoid) {
  if (const auto name = value_of(keys, "datum")) {
    if (auto d = datum_from_key(*name)) return *d;
    if (!datum_name_known(*name))
      return kxbase::Err(ProjectionError::invalid_param("datum", "unknown datum '" + std::string(*name) + "'"));
  }
  if (const auto list = value_of(keys, "towgs84")) {
    std::array<double, 7> p{};
    int count = 0;
    std::string_view rest = *list;
    // The list is bounded by the text; further numbers after seven are read
    // only to be counted as "seven or more".
    while (true) {
      const size_t comma = rest.find(',');
      const std::string_view piece = trim_white_space(rest.substr(0, comma));
      if (const auto v = read_number(piece)) {
        if (count < 7) p[count] = *v;
        ++count;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (count == 3 || count >= 7) {
      return Datum{shift_from_numbers(p.data(), count == 3 ? 3 : 7), "Custom", ellipsoid};
    }
    // A shift of another length is incomplete: dropping it would move every
    // point by the whole shift and report success.
    if (count != 0) {
      return kxbase::Err(ProjectionError::invalid_param(
          "towgs84", "needs 3 or 7 numbers, got " + std::to_string(count)));
    }
  }
  return Datum{DatumTransform::none(), "Custom", ellipsoid};
}

std::optional<double> unit_metres(std::string_view name) {
  for (const Unit& u : kUnits) {
    if (u.key == name) return u.metres;
  }
  return std::nullopt;
}

ProjResult<double> resolve_linear_unit(const KeyMap& keys) {
  if (const auto units = value_of(keys, "units")) {
    if (const auto metres = unit_metres(*units)) return *metres;
    return kxbase::Err(ProjectionError::invalid_param("units", "unknown unit '" + std::string(*units) + "'"));
  }
  if (keys.count("to_meter") != 0) {
    const std::optional<double> m = parse_f64(keys, "to_meter");
    if (!m || !std::isfinite(*m) || !(*m > 0)) {
      return kxbase::Err(ProjectionError::invalid_param("to_meter", "must be a positive number"));
    }
    return *m;
  }
  return 1.0;
}

std::optional<double> named_meridian(std::string_view name) {
  const std::string key = ascii_lower(name);
  for (const Meridian& m : kMeridians) {
    if (m.key == key) return m.degrees;
  }
  return std::nullopt;
}

ProjResult<double> resolve_prime_meridian(const KeyMap& keys) {
  const auto pm = value_of(keys, "pm");
  if (!pm) return 0.0;
  if (const auto degrees = named_meridian(*pm)) return *degrees;
  if (const auto angle = parse_angle(keys, "pm")) return *angle;
  return kxbase::Err(ProjectionError::invalid_param("pm", "unknown prime meridian '" + std::string(*pm) + "'"));
}

}  // namespace kxprojection::proj_string
