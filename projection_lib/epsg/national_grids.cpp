// National grid families (Japan, Sweden, South Africa, New Zealand, Norway,
// Poland), transverse Mercator CRSs on ESRI-named datums, the geographic
// CRSs, and Web Mercator.
//
// Departures from the long-standing definitions of these families, each
// because it moves points of the EPSG definition by more than a millimetre:
// - Japan planes III, V, VII, IX, X: the origins are whole minutes
//   (132°10', 134°20', ...), kept exact rather than as six-decimal degrees
//   (132.166667 is 3 cm off on the central meridian).
// - Cape Lo grids: south-orientated (westing, southing) on Clarke 1880
//   (Arc), as EPSG defines them; the Cape datum keeps its shift on that
//   ellipsoid.
// - NTM zones 5105-5129: latitude of origin 58°. The deprecated 4855-4867
//   keep 0°, as EPSG has them.
#include <algorithm>
#include <array>
#include <cmath>

#include "projection_lib/epsg/definition.h"

namespace kxprojection::epsg {

namespace {

constexpr double kMin = 1.0 / 60.0;

struct Origin {
  double lat0, lon0;
};

constexpr std::array<Origin, 19> kJapanPlanes = {{
    {33, 129.5},        {33, 131},          {36, 132 + 10 * kMin}, {33, 133.5},
    {36, 134 + 20 * kMin}, {36, 136},       {36, 137 + 10 * kMin}, {36, 138.5},
    {36, 139 + 50 * kMin}, {40, 140 + 50 * kMin}, {44, 140.25},    {44, 142.25},
    {44, 144.25},       {26, 142},          {26, 127.5},        {26, 124},
    {26, 131},          {20, 136},          {26, 154},
}};

struct Circuit {
  std::string_view name;
  double lat0, lon0, scale;
};

constexpr std::array<Circuit, 28> kNzCircuits = {{
    {"NZGD2000 / Mount Eden Circuit", -36.87972222222222, 174.7641666666667, 0.9999},
    {"NZGD2000 / Bay of Plenty Circuit", -37.76111111111111, 176.4661111111111, 1},
    {"NZGD2000 / Poverty Bay Circuit", -38.62444444444444, 177.8855555555556, 1},
    {"NZGD2000 / Hawkes Bay Circuit", -39.65083333333333, 176.6736111111111, 1},
    {"NZGD2000 / Taranaki Circuit", -39.13555555555556, 174.2277777777778, 1},
    {"NZGD2000 / Tuhirangi Circuit", -39.51222222222222, 175.64, 1},
    {"NZGD2000 / Wanganui Circuit", -40.24194444444444, 175.4880555555555, 1},
    {"NZGD2000 / Wairarapa Circuit", -40.92527777777777, 175.6472222222222, 1},
    {"NZGD2000 / Wellington Circuit", -41.3011111111111, 174.7763888888889, 1},
    {"NZGD2000 / Collingwood Circuit", -40.71472222222223, 172.6719444444444, 1},
    {"NZGD2000 / Nelson Circuit", -41.27444444444444, 173.2991666666667, 1},
    {"NZGD2000 / Karamea Circuit", -41.28972222222222, 172.1088888888889, 1},
    {"NZGD2000 / Buller Circuit", -41.81055555555555, 171.5811111111111, 1},
    {"NZGD2000 / Grey Circuit", -42.33361111111111, 171.5497222222222, 1},
    {"NZGD2000 / Amuri Circuit", -42.68888888888888, 173.01, 1},
    {"NZGD2000 / Marlborough Circuit", -41.54444444444444, 173.8019444444444, 1},
    {"NZGD2000 / Hokitika Circuit", -42.88611111111111, 170.9797222222222, 1},
    {"NZGD2000 / Okarito Circuit", -43.11, 170.2608333333333, 1},
    {"NZGD2000 / Jacksons Bay Circuit", -43.97777777777778, 168.6061111111111, 1},
    {"NZGD2000 / Mount Pleasant Circuit", -43.59055555555556, 172.7269444444445, 1},
    {"NZGD2000 / Gawler Circuit", -43.74861111111111, 171.3605555555555, 1},
    {"NZGD2000 / Timaru Circuit", -44.40194444444445, 171.0572222222222, 1},
    {"NZGD2000 / Lindis Peak Circuit", -44.735, 169.4675, 1},
    {"NZGD2000 / Mount Nicholas Circuit", -45.13277777777778, 168.3986111111111, 1},
    {"NZGD2000 / Mount York Circuit", -45.56361111111111, 167.7386111111111, 1},
    {"NZGD2000 / Observation Point Circuit", -45.81611111111111, 170.6283333333333, 1},
    {"NZGD2000 / North Taieri Circuit", -45.86138888888889, 170.2825, 0.99996},
    {"NZGD2000 / Bluff Circuit", -46.6, 168.3427777777778, 1},
}};

struct PolandZone {
  uint32_t code;
  std::string_view name;
  double lat0, lon0, fe, fn;
};

constexpr std::array<PolandZone, 3> kPolandZones = {{
    {2172, "Pulkovo 1942 Adj 1958 / Poland zone II", 53.00194444444445, 21.50277777777778,
     4603000, 5806000},
    {2173, "Pulkovo 1942 Adj 1958 / Poland zone III", 53.58333333333334, 17.00833333333333,
     3501000, 5999000},
    {2174, "Pulkovo 1942 Adj 1958 / Poland zone IV", 51.67083333333333, 16.67222222222222,
     3703000, 5627000},
}};

struct CustomTm {
  uint32_t code;
  std::string_view name;
  std::string_view datum;
  double lon0, scale, fe, fn;
};

constexpr std::string_view kRdc = "D_Reseau_Geodesique_de_la_RDC_2005";

constexpr std::array<CustomTm, 15> kCustomTm = {{
    {4026, "MOLDREF99_Moldova_TM", "D_MOLDREF99", 28.4, 0.99994, 200000, -5000000},
    {4037, "WGS_1984_TMzn35N", "D_WGS_1984", 27, 0.9996, 500000, 0},
    {4038, "WGS_1984_TMzn36N", "D_WGS_1984", 33, 0.9996, 500000, 0},
    {4048, "RGRDC_2005_Congo_TM_Zone_12", kRdc, 12, 0.9999, 500000, 10000000},
    {4049, "RGRDC_2005_Congo_TM_Zone_14", kRdc, 14, 0.9999, 500000, 10000000},
    {4050, "RGRDC_2005_Congo_TM_Zone_16", kRdc, 16, 0.9999, 500000, 10000000},
    {4051, "RGRDC_2005_Congo_TM_Zone_18", kRdc, 18, 0.9999, 500000, 10000000},
    {4056, "RGRDC_2005_Congo_TM_Zone_20", kRdc, 20, 0.9999, 500000, 10000000},
    {4057, "RGRDC_2005_Congo_TM_Zone_22", kRdc, 22, 0.9999, 500000, 10000000},
    {4058, "RGRDC_2005_Congo_TM_Zone_24", kRdc, 24, 0.9999, 500000, 10000000},
    {4059, "RGRDC_2005_Congo_TM_Zone_26", kRdc, 26, 0.9999, 500000, 10000000},
    {4060, "RGRDC_2005_Congo_TM_Zone_28", kRdc, 28, 0.9999, 500000, 10000000},
    {4061, "RGRDC_2005_UTM_Zone_33S", kRdc, 15, 0.9996, 500000, 10000000},
    {4062, "RGRDC_2005_UTM_Zone_34S", kRdc, 21, 0.9996, 500000, 10000000},
    {4063, "RGRDC_2005_UTM_Zone_35S", kRdc, 27, 0.9996, 500000, 10000000},
}};

// Geographic CRSs named after their ellipsoid; the datum key is the name of
// the datum the CRS carries (its ellipsoid comes with it).
struct CustomGeographic {
  uint32_t code;
  std::string_view name;
  std::string_view datum;
};

constexpr std::array<CustomGeographic, 41> kCustomGeographic = {{
    {4001, "GCS_Airy_1830", "D_Airy_1830"},
    {4002, "GCS_Airy_Modified", "D_Airy_Modified"},
    {4003, "GCS_Australian", "D_Australian"},
    {4004, "GCS_Bessel_1841", "D_Bessel_1841"},
    {4005, "GCS_Bessel_Modified", "D_Bessel_Modified"},
    {4006, "GCS_Bessel_Namibia", "D_Bessel_Namibia"},
    {4007, "GCS_Clarke_1858", "D_Clarke_1858"},
    {4008, "GCS_Clarke_1866", "D_Clarke_1866"},
    {4009, "GCS_Clarke_1866_Michigan", "D_Clarke_1866_Michigan"},
    {4010, "GCS_Clarke_1880_Benoit", "D_Clarke_1880_Benoit"},
    {4011, "GCS_Clarke_1880_IGN", "D_Clarke_1880_IGN"},
    {4012, "GCS_Clarke_1880_RGS", "D_Clarke_1880_RGS"},
    {4013, "GCS_Clarke_1880_Arc", "D_Clarke_1880_Arc"},
    {4014, "GCS_Clarke_1880_SGA", "D_Clarke_1880_SGA"},
    {4015, "GCS_Everest_Adj_1937", "D_Everest_Adj_1937"},
    {4016, "GCS_Everest_def_1967", "D_Everest_Def_1967"},
    {4018, "GCS_Everest_Modified", "D_Everest_Modified"},
    {4019, "GCS_GRS_1980", "D_GRS_1980"},
    {4020, "GCS_Helmert_1906", "D_Helmert_1906"},
    {4021, "GCS_Indonesian", "D_Indonesian"},
    {4022, "GCS_International_1924", "D_International_1924"},
    {4023, "GCS_MOLDREF99", "D_MOLDREF99"},
    {4024, "GCS_Krasovsky_1940", "D_Krasovsky_1940"},
    {4025, "GCS_NWL_9D", "D_NWL_9D"},
    {4027, "GCS_Plessis_1817", "D_Plessis_1817"},
    {4028, "GCS_Struve_1860", "D_Struve_1860"},
    {4029, "GCS_War_Office", "D_War_Office"},
    {4031, "GCS_GEM_10C", "D_GEM_10C"},
    {4032, "GCS_OSU_86F", "D_OSU_86F"},
    {4033, "GCS_OSU_91A", "D_OSU_91A"},
    {4034, "GCS_Clarke_1880", "D_Clarke_1880"},
    {4035, "GCS_Sphere", "D_Sphere"},
    {4036, "GCS_GRS_1967", "D_GRS_1967"},
    {4044, "GCS_Everest_def_1962", "D_Everest_Def_1962"},
    {4045, "GCS_Everest_def_1975", "D_Everest_Def_1975"},
    {4046, "GCS_RGRDC_2005", "D_Reseau_Geodesique_de_la_RDC_2005"},
    {4047, "GCS_Sphere_GRS_1980_Authalic", "D_Sphere_GRS_1980_Authalic"},
    {4052, "GCS_Sphere_Clarke_1866_Authalic", "D_Sphere_Clarke_1866_Authalic"},
    {4053, "GCS_Sphere_International_1924_Authalic", "D_Sphere_International_1924_Authalic"},
    {4054, "GCS_Hughes_1980", "D_Hughes_1980"},
    {4055, "GCS_WGS_1984_Major_Auxiliary_Sphere", "D_WGS_1984_Major_Auxiliary_Sphere"},
}};

// Geographic CRSs on registry datums; the name is formed as the others.
struct Geographic {
  uint32_t code;
  std::string_view name;
  std::string_view datum;
};

constexpr std::array<Geographic, 55> kGeographic = {{
    {4326, "WGS 84", "WGS 84"},
    {4148, "Hartebeesthoek94", "WGS 84"},
    {4189, "RGAF09", "WGS 84"},
    {4483, "Mexico ITRF92", "WGS 84"},
    {4615, "Porto Santo", "Porto Santo 1936"},
    {4624, "RGFG95", "WGS 84"},
    {4681, "REGVEN", "WGS 84"},
    {4269, "NAD83", "NAD 83"},
    {4152, "NAD83(HARN)", "NAD83(HARN)"},
    {6318, "NAD83(2011)", "NAD 83"},
    {4267, "NAD27", "NAD 27"},
    {4230, "ED50", "ED 50"},
    {4258, "ETRS89", "ETRS 89"},
    {4167, "NZGD2000", "NZGD2000"},
    {4283, "GDA94", "GDA94"},
    {7843, "GDA2020", "GDA2020"},
    {7844, "GDA2020", "GDA2020"},
    {4490, "CGCS2000", "CGCS2000"},
    {4610, "Xian 1980", "Xian 1980"},
    {4612, "JGD2000", "JGD2000"},
    {4674, "SIRGAS 2000", "SIRGAS2000"},
    {4619, "SIRGAS95", "SIRGAS2000"},
    {4601, "Antigua 1943", "Antigua 1943"},
    {4602, "Dominica 1945", "Dominica 1945"},
    {4603, "Grenada 1953", "Grenada 1953"},
    {4604, "Montserrat 1958", "Montserrat 1958"},
    {4605, "St. Kitts 1955", "St. Kitts 1955"},
    {4617, "NAD83(CSRS)", "NAD83 (CSRS)"},
    {4954, "NAD83(CSRS)", "NAD83 (CSRS)"},
    {4955, "NAD83(CSRS)", "NAD83 (CSRS)"},
    {8230, "NAD83(CSRS96)", "NAD83 (CSRS)"},
    {8231, "NAD83(CSRS96)", "NAD83 (CSRS)"},
    {8232, "NAD83(CSRS96)", "NAD83 (CSRS)"},
    {8233, "NAD83(CSRS)v2", "NAD83 (CSRS)"},
    {8235, "NAD83(CSRS)v2", "NAD83 (CSRS)"},
    {8237, "NAD83(CSRS)v2", "NAD83 (CSRS)"},
    {8238, "NAD83(CSRS)v3", "NAD83 (CSRS)"},
    {8239, "NAD83(CSRS)v3", "NAD83 (CSRS)"},
    {8240, "NAD83(CSRS)v3", "NAD83 (CSRS)"},
    {8242, "NAD83(CSRS)v4", "NAD83 (CSRS)"},
    {8244, "NAD83(CSRS)v4", "NAD83 (CSRS)"},
    {8246, "NAD83(CSRS)v4", "NAD83 (CSRS)"},
    {8247, "NAD83(CSRS)v5", "NAD83 (CSRS)"},
    {8248, "NAD83(CSRS)v5", "NAD83 (CSRS)"},
    {8249, "NAD83(CSRS)v5", "NAD83 (CSRS)"},
    {8250, "NAD83(CSRS)v6", "NAD83 (CSRS)"},
    {8251, "NAD83(CSRS)v6", "NAD83 (CSRS)"},
    {8252, "NAD83(CSRS)v6", "NAD83 (CSRS)"},
    {8253, "NAD83(CSRS)v7", "NAD83 (CSRS)"},
    {8254, "NAD83(CSRS)v7", "NAD83 (CSRS)"},
    {8255, "NAD83(CSRS)v7", "NAD83 (CSRS)"},
    {10413, "NAD83(CSRS)v8", "NAD83 (CSRS)"},
    {10414, "NAD83(CSRS)v8", "NAD83 (CSRS)"},
    {4284, "Pulkovo 1942", "Pulkovo 1942"},
    {4322, "WGS 72", "WGS 72"},
}};

// The NAD83(CSRS) realisations come in threes: a geocentric CRS, a 3D and
// a 2D geographic one. The geocentric codes count X, Y and Z in metres from
// the earth's centre; built as longitude and latitude they would take those
// metres for degrees.
constexpr uint32_t kGeocentricCodes[] = {4954, 8230, 8233, 8238, 8242, 8247, 8250, 8253};

ProjResult<Crs> geographic_crs(std::string name, const Datum& datum, uint32_t code = 0) {
  const bool geocentric = std::find(std::begin(kGeocentricCodes), std::end(kGeocentricCodes), code) !=
                          std::end(kGeocentricCodes);
  DefinitionValues v{
      .kind = ProjectionKind::plain(geocentric ? ProjectionTag::Geocentric : ProjectionTag::Geographic)};
  return assemble_crs(std::move(name), datum, datum.ellipsoid, v);
}

ProjResult<Crs> transverse_mercator(uint32_t code, std::string_view name, const Datum& datum,
                                    double lon0, double lat0, double fe, double fn, double scale,
                                    ProjectionTag tag = ProjectionTag::TransverseMercator) {
  DefinitionValues v{.kind = ProjectionKind::plain(tag),
                     .lon0 = lon0,
                     .lat0 = lat0,
                     .false_easting = fe,
                     .false_northing = fn,
                     .scale = scale};
  return assemble_crs(with_epsg_suffix(name, code), datum, datum.ellipsoid, v);
}

std::string two_digits(int32_t v) {
  std::string s = std::to_string(v);
  if (s.size() < 2) s.insert(0, 1, '0');
  return s;
}

// "SWEREF99 13 30": degrees truncated, minutes rounded half away from zero
// and not carried into the degrees.
std::string sweref_name(double lon0) {
  const double degrees = std::trunc(lon0);
  return "SWEREF99 " + two_digits(round_to_i32(degrees)) + " " +
         two_digits(round_to_i32((lon0 - degrees) * 60));
}

constexpr std::array<double, 9> kSwerefMeridians = {12, 13.5, 15, 16.5, 18, 14.25, 15.75, 17.25,
                                                    18.75};

}  // namespace

std::optional<ProjResult<Crs>> national_grid_crs(uint32_t code) {
  if (code == 3857) return Crs::web_mercator();
  if ((code >= 2443 && code <= 2461) || (code >= 6669 && code <= 6687)) {
    const bool jgd2000 = code <= 2461;
    const uint32_t plane = code - (jgd2000 ? 2442 : 6668);
    const Origin o = kJapanPlanes[plane - 1];
    const std::string name = std::string(jgd2000 ? "JGD2000" : "JGD2011") +
                             " / Japan Plane CS " + std::to_string(plane);
    return transverse_mercator(code, name, catalog::datum(jgd2000 ? "JGD2000" : "JGD2011"),
                               o.lon0, o.lat0, 0, 0, 0.9999);
  }
  if (code >= 3007 && code <= 3015) {
    const double lon0 = kSwerefMeridians[code - 3007];
    return transverse_mercator(code, sweref_name(lon0), catalog::datum("ETRS 89"), lon0, 0,
                               150000, 0, 1);
  }
  if (code >= 22275 && code <= 22293 && code % 2 == 1) {
    const double lon0 = code - 22260.0;
    Datum cape = catalog::datum("Cape");
    cape.ellipsoid = catalog::ellipsoid("Clarke 1880 Arc");
    return transverse_mercator(code, "Cape / Lo" + degrees_text(lon0), cape, lon0, 0, 0, 0, 1,
                               ProjectionTag::TransverseMercatorSouthOrientated);
  }
  if (code >= 2105 && code <= 2132) {
    const Circuit& c = kNzCircuits[code - 2105];
    return transverse_mercator(code, c.name, catalog::datum("NZGD2000"), c.lon0, c.lat0, 400000,
                               800000, c.scale);
  }
  if ((code >= 4855 && code <= 4867) || (code >= 5105 && code <= 5129)) {
    const bool current = code >= 5105;
    const uint32_t zone = code - (current ? 5100 : 4850);
    return transverse_mercator(code, "ETRS89-NOR [EUREF89] / NTM zone " + std::to_string(zone),
                               catalog::datum("ETRS 89"), zone + 0.5, current ? 58 : 0, 100000,
                               1000000, 1);
  }
  for (const PolandZone& z : kPolandZones) {
    if (z.code != code) continue;
    const Datum datum = catalog::datum("Pulkovo 1942(58)");
    DefinitionValues v{.kind = ProjectionKind::plain(ProjectionTag::ObliqueStereographic),
                       .lon0 = z.lon0,
                       .lat0 = z.lat0,
                       .false_easting = z.fe,
                       .false_northing = z.fn,
                       .scale = 0.9998};
    return assemble_crs(with_epsg_suffix(z.name, code), datum, datum.ellipsoid, v);
  }
  for (const CustomTm& t : kCustomTm) {
    if (t.code == code) {
      return transverse_mercator(code, t.name, catalog::datum(t.datum), t.lon0, 0, t.fe, t.fn,
                                 t.scale);
    }
  }
  for (const CustomGeographic& g : kCustomGeographic) {
    if (g.code == code) return geographic_crs(with_epsg_suffix(g.name, code), catalog::datum(g.datum));
  }
  for (const Geographic& g : kGeographic) {
    if (g.code == code) return geographic_crs(with_epsg_suffix(g.name, code), catalog::datum(g.datum), code);
  }
  return std::nullopt;
}

}  // namespace kxprojection::epsg
