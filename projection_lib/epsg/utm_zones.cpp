// Six-degree transverse Mercator zones of other datums than WGS 84: UTM zones
// of WGS 72, WGS 72BE, SAD69, PSAD56, SIRGAS 2000, NAD83(2011), JGD2011,
// RDN2008 and the NAD83(CSRS) realisations, and the MGA zones of GDA94 and
// GDA2020. One builder routine driven by two tables: the families, and the
// code runs with the zone (and hemisphere or realisation) they pass.
#include <array>

#include "projection_lib/epsg/definition.h"

namespace kxprojection::epsg {

namespace {

enum class Label : uint8_t {
  Hemisphere,  // "N" or "S"
  North,       // "N"
  NorthNE,     // "N (N-E)"
  None,        // MGA: the zone alone
};

struct Family {
  std::string_view prefix;  // before the zone number
  Label label;
  std::string_view datum;
  std::string_view ellipsoid;
  bool mga;  // TransverseMercator with false northing 10000000
};

enum FamilyId : uint8_t { kWgs72, kWgs72be, kSad69, kPsad56, kSirgas, kNad83_2011, kJgd2011,
                          kRdn2008, kCsrs, kGda94, kGda2020 };

constexpr std::array<Family, 11> kFamilies = {{
    {"WGS 72 / UTM zone ", Label::Hemisphere, "WGS 72", "WGS 72", false},
    {"WGS 72BE / UTM zone ", Label::Hemisphere, "WGS 72BE", "WGS 72", false},
    {"SAD69 / UTM zone ", Label::Hemisphere, "SAD69", "GRS 1967 Modified", false},
    {"PSAD56 / UTM zone ", Label::Hemisphere, "PSAD56", "International 1924", false},
    {"SIRGAS 2000 / UTM zone ", Label::Hemisphere, "SIRGAS2000", "GRS 80", false},
    {"NAD83(2011) / UTM zone ", Label::North, "NAD83(2011)", "GRS 80", false},
    {"JGD2011 / UTM zone ", Label::North, "JGD2011", "GRS 80", false},
    {"RDN2008 / UTM zone ", Label::NorthNE, "RDN2008", "GRS 80", false},
    // The prefix of the CSRS family is completed by the realisation.
    {"NAD83(CSRS)", Label::North, "NAD83 (CSRS)", "GRS 80", false},
    {"GDA94 / MGA zone ", Label::None, "GDA94", "GRS 80", true},
    {"GDA2020 / MGA zone ", Label::None, "GDA2020", "GRS 80", true},
}};

// A run of codes: zone = code - offset, or the listed zones in code order
// when `zones` is set (then offset is unused).
struct Run {
  uint32_t first, last;
  FamilyId family;
  uint32_t offset;
  bool south;
  std::string_view realisation;
  std::array<uint8_t, 7> zones;
};

constexpr std::array<uint8_t, 7> kNoList{};

constexpr std::array<Run, 34> kRuns = {{
    {32201, 32260, kWgs72, 32200, false, "", kNoList},
    {32301, 32360, kWgs72, 32300, true, "", kNoList},
    {32401, 32460, kWgs72be, 32400, false, "", kNoList},
    {32501, 32560, kWgs72be, 32500, true, "", kNoList},
    {5463, 5463, kSad69, 5446, false, "", kNoList},
    {29168, 29172, kSad69, 29150, false, "", kNoList},
    {29187, 29195, kSad69, 29170, true, "", kNoList},
    {24817, 24821, kPsad56, 24800, false, "", kNoList},
    {24877, 24882, kPsad56, 24860, true, "", kNoList},
    {31965, 31976, kSirgas, 31954, false, "", kNoList},
    {31977, 31985, kSirgas, 31960, true, "", kNoList},
    {6210, 6211, kSirgas, 6187, false, "", kNoList},
    {5396, 5396, kSirgas, 5370, true, "", kNoList},
    {6328, 6329, kNad83_2011, 6269, false, "", kNoList},
    {6330, 6348, kNad83_2011, 6329, false, "", kNoList},
    {6688, 6692, kJgd2011, 6637, false, "", kNoList},
    {6707, 6709, kRdn2008, 6675, false, "", kNoList},
    {2148, 2153, kCsrs, 0, false, "", {21, 18, 17, 13, 12, 11}},
    {2955, 2957, kCsrs, 2944, false, "", kNoList},
    {2958, 2962, kCsrs, 2941, false, "", kNoList},
    {3154, 3157, kCsrs, 3147, false, "", kNoList},
    {3158, 3160, kCsrs, 3144, false, "", kNoList},
    {3761, 3761, kCsrs, 3739, false, "", kNoList},
    {9709, 9709, kCsrs, 9686, false, "", kNoList},
    {9713, 9713, kCsrs, 9689, false, "", kNoList},
    {22207, 22222, kCsrs, 22200, false, "v2", kNoList},
    {22307, 22324, kCsrs, 22300, false, "v3", kNoList},
    {22407, 22424, kCsrs, 22400, false, "v4", kNoList},
    {22507, 22524, kCsrs, 22500, false, "v5", kNoList},
    {22607, 22624, kCsrs, 22600, false, "v6", kNoList},
    {22707, 22724, kCsrs, 22700, false, "v7", kNoList},
    {22807, 22824, kCsrs, 22800, false, "v8", kNoList},
    {6732, 6738, kGda94, 0, false, "", {41, 42, 43, 44, 46, 47, 59}},
    {7846, 7856, kGda2020, 7800, false, "", kNoList},
}};

ProjResult<Crs> build_zone(const Family& f, uint32_t code, uint8_t zone, bool south,
                           std::string_view realisation) {
  std::string name(f.prefix);
  if (&f == &kFamilies[kCsrs]) {
    name += realisation;
    name += " / UTM zone ";
  }
  name += std::to_string(zone);
  switch (f.label) {
    case Label::Hemisphere: name += south ? "S" : "N"; break;
    case Label::North: name += "N"; break;
    case Label::NorthNE: name += "N (N-E)"; break;
    case Label::None: break;
  }
  const Ellipsoid ellipsoid = catalog::ellipsoid(f.ellipsoid);
  DefinitionValues v{
      .kind = f.mga ? ProjectionKind::plain(ProjectionTag::TransverseMercator)
                    : ProjectionKind::utm(zone, south),
      .lon0 = 6.0 * zone - 183.0,
      .lat0 = 0,
      .false_easting = 500000,
      .false_northing = (south || f.mga) ? 10000000.0 : 0.0,
      .scale = 0.9996,
  };
  return assemble_crs(with_epsg_suffix(name, code), catalog::datum(f.datum), ellipsoid, v);
}

}  // namespace

std::optional<ProjResult<Crs>> utm_zone_crs(uint32_t code) {
  for (const Run& r : kRuns) {
    if (code < r.first || code > r.last) continue;
    const uint8_t zone = r.zones[0] != 0 ? r.zones[code - r.first]
                                         : static_cast<uint8_t>(code - r.offset);
    return build_zone(kFamilies[r.family], code, zone, r.south, r.realisation);
  }
  return std::nullopt;
}

}  // namespace kxprojection::epsg
