// Gauss-Krüger zones of three and six degrees: Pulkovo 1942 and its 1958 and
// 1983 adjustments, Pulkovo 1995, ED50, CGCS2000, New Beijing, DHDN and the
// Polish CS2000 zones on ETRS89.
//
// Every code reduces to one number n = code - offset. A zone-style family
// writes n into the name and uses the zone prefix n × 1000000 + 500000 as
// false easting; a CM-style family writes the central meridian and uses
// 500000. The central meridian is width × n (three-degree families) or
// 6n − 3 (six-degree families), brought into (−180, 180] where the family
// can pass the antimeridian.
#include <array>

#include "projection_lib/epsg/definition.h"

namespace kxprojection::epsg {

namespace {

struct Family {
  std::string_view prefix;  // text before the number
  bool cm;                  // the number written is the central meridian
  std::string_view cm_suffix;
  std::string_view datum;
  std::string_view ellipsoid;
  uint8_t width;  // 3 or 6 degrees
  bool wrap;
  double scale;
};

enum FamilyId : uint8_t {
  kP42Cm6, kP95Cm6, kP42Cm3, kP95Cm3, kP42Zone3, kP95Zone3, kP42Zone6, kP95Zone6,
  kP58Zone3, kP58Zone6, kP83Zone3, kP83Zone6, kEd50Zone3,
  kCgcsZone6, kCgcsCm6, kCgcsZone3, kCgcsCm3,
  kNbZone6, kNbCm6, kNbZone3, kNbCm3,
  kDhdnZone3, kPolandCs2000,
};

constexpr std::array<Family, 23> kFamilies = {{
    {"Pulkovo 1942 / Gauss-Kruger CM ", true, "", "Pulkovo 1942", "Krassowsky 1940", 6, true, 1},
    {"Pulkovo 1995 / Gauss-Kruger CM ", true, "", "Pulkovo 1995", "Krassowsky 1940", 6, true, 1},
    {"Pulkovo 1942 / Gauss-Kruger CM ", true, "", "Pulkovo 1942", "Krassowsky 1940", 3, true, 1},
    {"Pulkovo 1995 / Gauss-Kruger CM ", true, "", "Pulkovo 1995", "Krassowsky 1940", 3, true, 1},
    {"Pulkovo 1942 / 3-degree GK zone ", false, "", "Pulkovo 1942", "Krassowsky 1940", 3, true, 1},
    {"Pulkovo 1995 / 3-degree GK zone ", false, "", "Pulkovo 1995", "Krassowsky 1940", 3, true, 1},
    {"Pulkovo 1942 / Gauss-Kruger zone ", false, "", "Pulkovo 1942", "Krassowsky 1940", 6, true, 1},
    {"Pulkovo 1995 / Gauss-Kruger zone ", false, "", "Pulkovo 1995", "Krassowsky 1940", 6, true, 1},
    {"Pulkovo 1942 Adj 1958 / 3-degree GK zone ", false, "", "Pulkovo 1942(58)",
     "Krassowsky 1940", 3, false, 1},
    {"Pulkovo 1942 Adj 1958 / GK zone ", false, "", "Pulkovo 1942(58)", "Krassowsky 1940", 6,
     false, 1},
    {"Pulkovo 1942(83) / 3-degree GK zone ", false, "", "Pulkovo 1942(83)", "Krassowsky 1940", 3,
     false, 1},
    {"Pulkovo 1942 Adj 1983 / GK zone ", false, "", "Pulkovo 1942(83)", "Krassowsky 1940", 6,
     false, 1},
    {"ED50 / 3-degree GK zone ", false, "", "ED 50", "International 1924", 3, false, 1},
    {"CGCS2000 / Gauss-Kruger zone ", false, "", "CGCS2000", "GRS 80", 6, false, 1},
    {"CGCS2000 / Gauss-Kruger CM ", true, "E", "CGCS2000", "GRS 80", 6, false, 1},
    {"CGCS2000 / 3-degree Gauss-Kruger zone ", false, "", "CGCS2000", "GRS 80", 3, false, 1},
    {"CGCS2000 / 3-degree Gauss-Kruger CM ", true, "E", "CGCS2000", "GRS 80", 3, false, 1},
    {"New Beijing / Gauss-Kruger zone ", false, "", "New Beijing", "Krassowsky 1940", 6, false, 1},
    {"New Beijing / Gauss-Kruger CM ", true, "E", "New Beijing", "Krassowsky 1940", 6, false, 1},
    {"New Beijing / 3-degree Gauss-Kruger zone ", false, "", "New Beijing", "Krassowsky 1940", 3,
     false, 1},
    {"New Beijing / 3-degree Gauss-Kruger CM ", true, "E", "New Beijing", "Krassowsky 1940", 3,
     false, 1},
    {"DHDN / 3-degree Gauss-Kruger zone ", false, "", "DHDN", "Bessel 1841", 3, false, 1},
    {"ETRS89 / Poland CS2000 zone ", false, "", "ETRS 89", "GRS 80", 3, false, 0.999923},
}};

struct Run {
  uint32_t first, last;
  FamilyId family;
  uint32_t offset;  // n = code - offset
};

constexpr std::array<Run, 36> kRuns = {{
    {2166, 2168, kP83Zone3, 2163},
    {2176, 2179, kPolandCs2000, 2171},
    {2206, 2212, kEd50Zone3, 2197},
    {2397, 2399, kP83Zone3, 2394},
    {2463, 2491, kP95Cm6, 2459},
    {2494, 2522, kP42Cm6, 2490},
    {2523, 2549, kP42Zone3, 2516},
    {2551, 2581, kP42Zone3, 2517},
    {2582, 2599, kP42Cm3, 2575},
    {2601, 2640, kP42Cm3, 2576},
    {2641, 2698, kP95Zone3, 2634},
    {2699, 2735, kP95Cm3, 2692},
    {2738, 2758, kP95Cm3, 2694},
    {3329, 3332, kP58Zone3, 3324},
    {3333, 3335, kP58Zone6, 3330},
    {4417, 4417, kP83Zone3, 4410},
    {4434, 4434, kP83Zone3, 4426},
    {4491, 4501, kCgcsZone6, 4478},
    {4502, 4512, kCgcsCm6, 4489},
    {4513, 4533, kCgcsZone3, 4488},
    {4534, 4554, kCgcsCm3, 4509},
    {4568, 4578, kNbZone6, 4555},
    {4579, 4589, kNbCm6, 4566},
    {4652, 4656, kNbZone3, 4627},
    {4766, 4781, kNbZone3, 4736},
    {4782, 4800, kNbCm3, 4757},
    {4812, 4812, kNbCm3, 4768},
    {4822, 4822, kNbCm3, 4777},
    {5631, 5631, kP58Zone6, 5629},
    {5663, 5663, kP58Zone6, 5660},
    {5664, 5665, kP83Zone6, 5662},
    {5670, 5672, kP58Zone3, 5667},
    {5673, 5675, kP83Zone3, 5670},
    {20004, 20032, kP95Zone6, 20000},
    {28404, 28432, kP42Zone6, 28400},
    {31466, 31469, kDhdnZone3, 31464},
}};

// The zone prefix n × 1000000 + 500000, except three-degree zone 60, whose
// false easting is 60000000 in EPSG (60500000 puts every point of the zone
// 500 km east).
double zone_false_easting(const Family& f, uint32_t n) {
  if (f.width == 3 && n == 60) return 60000000.0;
  return n * 1000000.0 + 500000.0;
}

ProjResult<Crs> build(const Family& f, uint32_t code, uint32_t n) {
  double lon0 = f.width == 6 ? 6.0 * n - 3.0 : 3.0 * n;
  if (f.wrap) lon0 = wrap_longitude(lon0);
  std::string name(f.prefix);
  if (f.cm) {
    name += degrees_text(lon0);
    name += f.cm_suffix;
  } else {
    name += std::to_string(n);
  }
  const Ellipsoid ellipsoid = catalog::ellipsoid(f.ellipsoid);
  DefinitionValues v{
      .kind = ProjectionKind::plain(ProjectionTag::TransverseMercator),
      .lon0 = lon0,
      .lat0 = 0,
      .false_easting = f.cm ? 500000.0 : zone_false_easting(f, n),
      .false_northing = 0,
      .scale = f.scale,
  };
  return assemble_crs(with_epsg_suffix(name, code), catalog::datum(f.datum), ellipsoid, v);
}

}  // namespace

std::optional<ProjResult<Crs>> gauss_kruger_crs(uint32_t code) {
  for (const Run& r : kRuns) {
    if (code < r.first || code > r.last) continue;
    return build(kFamilies[r.family], code, code - r.offset);
  }
  return std::nullopt;
}

}  // namespace kxprojection::epsg
