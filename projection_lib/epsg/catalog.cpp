// Datum and ellipsoid constants of the registry.
//
// Literal ellipsoids keep their stored constants (several differ in the last
// digits from what the derivation rule would give); derived ellipsoids are
// computed from a and the inverse flattening by Ellipsoid::from_a_inv_f, which
// evaluates the rule in the stored order (f, b, e2, e, ep2).
#include "projection_lib/epsg/catalog.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace kxprojection::epsg::catalog {

namespace {

constexpr double kUsFoot = 0.3048006096012192;
constexpr double kFoot = 0.3048;

constexpr std::array<Ellipsoid, 11> kLiteral = {{
    {"WGS 84", 6378137, 6356752.314245179, 0.0033528106647474805, 0.006694379990141317,
     0.081819190842622, 0.006739496742276437},
    {"GRS 80", 6378137, 6356752.314140347, 0.003352810681182319, 0.00669438002290088,
     0.081819191042816, 0.00673949677547869},
    {"Bessel 1841", 6377397.155, 6356078.962818189, 0.003342773182174806, 0.00667437223061402,
     0.081696831215268, 0.00671921879871695},
    {"Krassowsky 1940", 6378245, 6356863.018773047, 0.003352329869259135, 0.006693421622965943,
     0.08181333401693118, 0.006738525414683474},
    {"International 1924", 6378388, 6356911.946127947, 0.003367003367003367, 0.00672267002233332,
     0.081991889979165, 0.00676817019722417},
    {"Clarke 1866", 6378206.4, 6356583.8, 0.0033900753040885176, 0.006768657997291135,
     0.082271854223003, 0.00681478494591549},
    {"Airy 1830", 6377563.396, 6356256.909237285, 0.0033408506414970775, 0.006670539761597337,
     0.08167337387414139, 0.006715334910116594},
    {"Airy 1830 Modified", 6377340.189, 6356034.447938535, 0.0033408506414970775,
     0.006670540074149133, 0.08167337578784092, 0.006715335227302461},
    {"Helmert 1906", 6378200, 6356818.169627891, 0.003352329869259135, 0.006693421622965943,
     0.08181333401693115, 0.006738525414683491},
    {"Clarke 1880 (RGS)", 6378249.145, 6356514.8695497755, 0.003407561378699334,
     0.006803511282849064, 0.08248340004418504, 0.006850116125195659},
    {"IAU 1976", 6378140, 6356755.288157528, 0.0033528131778969143, 0.006694384999587966,
     0.08181922145552337, 0.006739501819473361},
}};

// rf 0 marks a sphere.
struct Derived {
  std::string_view key;
  std::string_view name;
  double a;
  double rf;
};

constexpr std::array<Derived, 43> kDerived = {{
    {"ATS 1977", "ATS 1977", 6378135, 298.257},
    {"Australian", "Australian", 6378160, 298.25},
    {"Bessel Modified", "Bessel Modified", 6377492.018, 299.1528128},
    {"Bessel Namibia", "Bessel Namibia", 6377483.865280418, 299.1528128},
    {"Clarke 1858", "Clarke 1858", 6378293.645208759, 294.260676369},
    {"Clarke 1858 (ft Clarke)", "Clarke 1858 (ft Clarke)", 20926348, 294.260676369},
    {"Clarke 1866 (ftUS)", "Clarke 1866 (ftUS)", 20925832.164, 294.9786982},
    {"Clarke 1866 Michigan", "Clarke 1866 Michigan", 6378450.047, 294.978684677},
    {"Clarke 1880", "Clarke 1880", 6378249.144808011, 293.4663076556253},
    {"Clarke 1880 (IGN)", "Clarke 1880 (IGN)", 6378249.2, 293.4660212936265},
    {"Clarke 1880 IGN", "Clarke 1880 IGN", 6378249.2, 293.4660212936265},
    {"Clarke 1880 Arc", "Clarke 1880 Arc", 6378249.145, 293.466307656},
    {"Clarke 1880 Benoit", "Clarke 1880 Benoit", 6378300.789, 293.4663155389802},
    {"Clarke 1880 RGS", "Clarke 1880 RGS", 6378249.145, 293.465},
    {"Clarke 1880 SGA", "Clarke 1880 SGA", 6378249.2, 293.46598},
    {"Everest 1830 Modified", "Everest 1830 Modified", 6377304.063, 300.8017},
    {"Everest Adjustment 1937", "Everest Adjustment 1937", 6377276.345, 300.8017},
    {"Everest Definition 1962", "Everest Definition 1962", 6377301.243, 300.8017255},
    {"Everest Definition 1967", "Everest Definition 1967", 6377298.556, 300.8017},
    {"Everest Definition 1975", "Everest Definition 1975", 6377299.151, 300.8017255},
    {"GEM 10C", "GEM 10C", 6378137, 298.257223563},
    {"GRS 1967", "GRS 1967", 6378160, 298.247167427},
    {"GRS 1967 Modified", "GRS 1967 Modified", 6378160, 298.25},
    {"GRS80 (ft)", "GRS80 (ft)", 6378137 / kFoot, 298.257222101},
    {"GRS80 (ftUS)", "GRS80 (ftUS)", 6378137 / kUsFoot, 298.257222101},
    {"Hughes 1980", "Hughes 1980", 6378273, 298.279411123064},
    {"Indonesian", "Indonesian", 6378160, 298.247},
    {"NWL 9D", "NWL 9D", 6378145, 298.25},
    {"OSU 86F", "OSU 86F", 6378136.2, 298.257223563},
    {"OSU 91A", "OSU 91A", 6378136.3, 298.257223563},
    {"Plessis 1817", "Plessis 1817", 6376523, 308.64},
    {"Struve 1860", "Struve 1860", 6378298.3, 294.73},
    {"War Office (ft)", "War Office", 20926201, 296},
    {"War Office", "War Office", 6378300, 296},
    {"WGS 72", "WGS 72", 6378135, 298.26},
    {"Xian 1980", "Xian 1980", 6378140, 298.257},
    {"Clarke 1866 Authalic Sphere", "Clarke 1866 Authalic Sphere", 6370997, 0},
    {"NSIDC Authalic Sphere", "NSIDC Authalic Sphere", 6371228, 0},
    {"Sphere", "Sphere", 6371000, 0},
    {"Sphere Clarke 1866 Authalic", "Sphere Clarke 1866 Authalic", 6370997, 0},
    {"Sphere GRS 1980 Authalic", "Sphere GRS 1980 Authalic", 6371007, 0},
    {"Sphere International 1924 Authalic", "Sphere International 1924 Authalic", 6371228, 0},
    {"WGS 1984 Major Auxiliary Sphere", "WGS 1984 Major Auxiliary Sphere", 6378137, 0},
}};

struct LocalDatum {
  std::string_view key;
  std::string_view name;
  std::string_view ellipsoid;
};

// Datums without a shift that only the registry's definitions use.
constexpr std::array<LocalDatum, 95> kLocal = {{
    {"Abidjan 1987", "Abidjan 1987", "Clarke 1880 (RGS)"},
    {"Accra", "Accra", "War Office"},
    {"Ain el Abd 1970", "Ain el Abd 1970", "International 1924"},
    {"ATS 1977", "ATS 1977", "ATS 1977"},
    {"Azores Central 1948", "Azores Central 1948", "International 1924"},
    {"Azores Occidental 1939", "Azores Occidental 1939", "International 1924"},
    {"Azores Oriental 1940", "Azores Oriental 1940", "International 1924"},
    {"Batavia", "Batavia", "Bessel 1841"},
    {"Bissau", "Bissau", "International 1924"},
    {"Campo Inchauspe", "Campo Inchauspe", "International 1924"},
    {"Carthage", "Carthage", "Clarke 1880 (IGN)"},
    {"Dabola 1981", "Dabola 1981", "Clarke 1880 (IGN)"},
    {"Dealul Piscului 1970", "Dealul Piscului 1970", "Krassowsky 1940"},
    {"Douala 1948", "Douala 1948", "International 1924"},
    {"European Libyan Datum 1979", "European Libyan Datum 1979", "International 1924"},
    {"Garoua", "Garoua", "Clarke 1880 (RGS)"},
    {"GGRS87", "GGRS87", "GRS 80"},
    {"Hanoi 1972", "Hanoi 1972", "Krassowsky 1940"},
    {"HD72", "HD72", "GRS 1967"},
    {"Hong Kong 1980", "Hong Kong 1980", "International 1924"},
    {"Korean Datum 1985", "Korean Datum 1985", "Bessel 1841"},
    {"Kousseri", "Kousseri", "Clarke 1880 (RGS)"},
    {"Lithuania 1994", "Lithuania 1994", "GRS 80"},
    {"Locodjo 1965", "Locodjo 1965", "Clarke 1880 (RGS)"},
    {"Luxembourg 1930", "Luxembourg 1930", "International 1924"},
    {"Madeira 1936", "Madeira 1936", "International 1924"},
    {"Manoca 1962", "Manoca 1962", "Clarke 1880 IGN"},
    {"MGI", "MGI", "Bessel 1841"},
    {"NAD83(2011)", "NAD83(2011)", "GRS 80"},
    {"Naparima 1955", "Naparima 1955", "International 1924"},
    // The EASE grids project on this sphere; their datum is on it too, so
    // what a CRS says of its ellipsoid is the sphere, not WGS 84.
    {"NSIDC International 1924 Authalic Sphere", "NSIDC International 1924 Authalic Sphere",
     "NSIDC Authalic Sphere"},
    {"Porto Santo 1936", "Porto Santo 1936", "International 1924"},
    {"PSAD56", "PSAD56", "International 1924"},
    {"Pulkovo 1942", "Pulkovo 1942", "Krassowsky 1940"},
    {"Pulkovo 1995", "Pulkovo 1995", "Krassowsky 1940"},
    {"Qornoq 1927", "Qornoq 1927", "International 1924"},
    {"Rassadiran", "Rassadiran", "International 1924"},
    {"REGVEN", "REGVEN", "GRS 80"},
    {"Reunion 1947", "Reunion 1947", "International 1924"},
    {"S-JTSK (Ferro)", "S-JTSK (Ferro)", "Bessel 1841"},
    {"SAD69", "SAD69", "GRS 1967 Modified"},
    {"Samboja", "Samboja", "Bessel 1841"},
    {"Sierra Leone 1924", "Sierra Leone 1924", "War Office"},
    {"Sierra Leone 1968", "Sierra Leone 1968", "Clarke 1880 (RGS)"},
    {"South Yemen", "South Yemen", "Krassowsky 1940"},
    {"Tete", "Tete", "Clarke 1866"},
    {"Trinidad 1903", "Trinidad 1903", "Clarke 1858"},
    {"WGS 72", "WGS 72", "WGS 72"},
    {"WGS 72BE", "WGS 72BE", "WGS 72"},
    {"Xian 1980 (projected)", "Xian 1980", "Xian 1980"},
    // The datums of the ellipsoid-named geographic CRSs.
    {"D_Airy_1830", "D_Airy_1830", "Airy 1830"},
    {"D_Airy_Modified", "D_Airy_Modified", "Airy 1830 Modified"},
    {"D_Australian", "D_Australian", "Australian"},
    {"D_Bessel_1841", "D_Bessel_1841", "Bessel 1841"},
    {"D_Bessel_Modified", "D_Bessel_Modified", "Bessel Modified"},
    {"D_Bessel_Namibia", "D_Bessel_Namibia", "Bessel Namibia"},
    {"D_Clarke_1858", "D_Clarke_1858", "Clarke 1858"},
    {"D_Clarke_1866", "D_Clarke_1866", "Clarke 1866"},
    {"D_Clarke_1866_Michigan", "D_Clarke_1866_Michigan", "Clarke 1866 Michigan"},
    {"D_Clarke_1880", "D_Clarke_1880", "Clarke 1880"},
    {"D_Clarke_1880_Arc", "D_Clarke_1880_Arc", "Clarke 1880 Arc"},
    {"D_Clarke_1880_Benoit", "D_Clarke_1880_Benoit", "Clarke 1880 Benoit"},
    {"D_Clarke_1880_IGN", "D_Clarke_1880_IGN", "Clarke 1880 IGN"},
    {"D_Clarke_1880_RGS", "D_Clarke_1880_RGS", "Clarke 1880 RGS"},
    {"D_Clarke_1880_SGA", "D_Clarke_1880_SGA", "Clarke 1880 SGA"},
    {"D_Everest_Adj_1937", "D_Everest_Adj_1937", "Everest Adjustment 1937"},
    {"D_Everest_Def_1962", "D_Everest_Def_1962", "Everest Definition 1962"},
    {"D_Everest_Def_1967", "D_Everest_Def_1967", "Everest Definition 1967"},
    {"D_Everest_Def_1975", "D_Everest_Def_1975", "Everest Definition 1975"},
    {"D_Everest_Modified", "D_Everest_Modified", "Everest 1830 Modified"},
    {"D_GEM_10C", "D_GEM_10C", "GEM 10C"},
    {"D_GRS_1967", "D_GRS_1967", "GRS 1967"},
    {"D_GRS_1980", "D_GRS_1980", "GRS 80"},
    {"D_Helmert_1906", "D_Helmert_1906", "Helmert 1906"},
    {"D_Hughes_1980", "D_Hughes_1980", "Hughes 1980"},
    {"D_Indonesian", "D_Indonesian", "Indonesian"},
    {"D_International_1924", "D_International_1924", "International 1924"},
    {"D_Krasovsky_1940", "D_Krasovsky_1940", "Krassowsky 1940"},
    {"D_MOLDREF99", "D_MOLDREF99", "GRS 80"},
    {"D_NWL_9D", "D_NWL_9D", "NWL 9D"},
    {"D_OSU_86F", "D_OSU_86F", "OSU 86F"},
    {"D_OSU_91A", "D_OSU_91A", "OSU 91A"},
    {"D_Plessis_1817", "D_Plessis_1817", "Plessis 1817"},
    {"D_Reseau_Geodesique_de_la_RDC_2005", "D_Reseau_Geodesique_de_la_RDC_2005", "GRS 80"},
    {"D_Sphere", "D_Sphere", "Sphere"},
    {"D_Sphere_Clarke_1866_Authalic", "D_Sphere_Clarke_1866_Authalic",
     "Sphere Clarke 1866 Authalic"},
    {"D_Sphere_GRS_1980_Authalic", "D_Sphere_GRS_1980_Authalic", "Sphere GRS 1980 Authalic"},
    {"D_Sphere_International_1924_Authalic", "D_Sphere_International_1924_Authalic",
     "Sphere International 1924 Authalic"},
    {"D_Struve_1860", "D_Struve_1860", "Struve 1860"},
    {"D_War_Office", "D_War_Office", "War Office"},
    {"D_WGS_1984", "D_WGS_1984", "WGS 84"},
    {"D_WGS_1984_Major_Auxiliary_Sphere", "D_WGS_1984_Major_Auxiliary_Sphere",
     "WGS 1984 Major Auxiliary Sphere"},
}};

// The shifts to WGS 84 of the registry's own datums, generated from the
// operations the core's EPSG table ranks first for each datum's geographic
// CRS, so that both layers move a datum's points alike.
struct Shift {
  std::string_view key;
  uint32_t geographic;
  DatumTransformKind kind;
  HelmertParams p;
};
constexpr auto PV = HelmertConvention::PositionVector;
constexpr auto CF = HelmertConvention::CoordinateFrame;
constexpr DatumTransformKind k3 = DatumTransformKind::ThreeParameter;
constexpr DatumTransformKind k7 = DatumTransformKind::Helmert;
constexpr Shift kShifts[] = {
#include "projection_lib/epsg/data/registry_datum_shifts.inc"
};

[[noreturn]] void unknown(const char* what, std::string_view key) {
  std::fprintf(stderr, "epsg catalog: unknown %s '%.*s'\n", what, static_cast<int>(key.size()),
               key.data());
  std::abort();
}

}  // namespace

Ellipsoid ellipsoid(std::string_view key) {
  for (const Ellipsoid& e : kLiteral) {
    if (e.name == key) return e;
  }
  for (const Derived& d : kDerived) {
    if (d.key != key) continue;
    if (d.rf == 0) return Ellipsoid{d.name, d.a, d.a, 0, 0, 0, 0};
    return Ellipsoid::from_a_inv_f(d.name, d.a, d.rf);
  }
  unknown("ellipsoid", key);
}

std::vector<std::pair<std::string_view, uint32_t>> shifted_datums() {
  std::vector<std::pair<std::string_view, uint32_t>> out;
  for (const Shift& s : kShifts) out.emplace_back(s.key, s.geographic);
  return out;
}

Datum plain_datum(std::string_view name, const Ellipsoid& ellipsoid) {
  return Datum{DatumTransform::none(), name, ellipsoid};
}

Datum custom_datum(const Ellipsoid& ellipsoid) { return plain_datum("Custom", ellipsoid); }

Datum datum(std::string_view key) {
  for (const LocalDatum& d : kLocal) {
    if (d.key != key) continue;
    Datum out = plain_datum(d.name, ellipsoid(d.ellipsoid));
    for (const Shift& s : kShifts) {
      if (s.key != key) continue;
      out.transform.kind = s.kind;
      out.transform.helmert = s.p;
    }
    return out;
  }
  if (auto known = datum::known_datum(key)) return *known;
  unknown("datum", key);
}

}  // namespace kxprojection::epsg::catalog
