// Definitions of codes 9000 and above: the UTM zone ranges of WGS 84, NAD83,
// NAD27, ETRS89, ED50 and the GDA94 MGA zones, and single definitions
// (national grids, UPS, plate carrée and three ESRI world projections).
//
// Departures from the long-standing single definitions, each because it
// moves points of the EPSG definition by more than a millimetre:
// - 21781 (LV03) and 23700 (EOV) are oblique Mercator grids about their
//   centre (azimuth and rectified grid angle 90°), not stereographic ones.
// - 31370 (Belgian Lambert 72): the standard parallels are
//   49°50'00.00204" and 51°10'00.00204", not whole minutes.
#include <array>

#include "projection_lib/epsg/definition.h"

namespace kxprojection::epsg {

namespace {

struct ZoneRange {
  uint32_t first, last, base;
  std::string_view prefix;  // before the zone number
  std::string_view label;   // after it
  std::string_view datum;
  std::string_view ellipsoid;
  bool south;
};

constexpr std::array<ZoneRange, 7> kZoneRanges = {{
    {32601, 32660, 32600, "WGS 84 / UTM zone ", "N", "WGS 84", "WGS 84", false},
    {32701, 32760, 32700, "WGS 84 / UTM zone ", "S", "WGS 84", "WGS 84", true},
    {26901, 26923, 26900, "NAD83 / UTM zone ", "N", "NAD 83", "GRS 80", false},
    {26701, 26722, 26700, "NAD27 / UTM zone ", "N", "NAD 27", "Clarke 1866", false},
    {25801, 25860, 25800, "ETRS89 / UTM zone ", "N", "ETRS 89", "GRS 80", false},
    {23001, 23060, 23000, "ED50 / UTM zone ", "N", "ED 50", "International 1924", false},
    {28349, 28356, 28300, "GDA94 / MGA zone ", "", "GDA94", "GRS 80", true},
}};

enum class Payload : uint8_t { None, Lcc, Hotine, PolarNorth, PolarSouth, Equirectangular };

struct Single {
  uint32_t code;
  std::string_view name;
  std::string_view datum;
  std::string_view ellipsoid;
  ProjectionTag tag;
  Payload payload;
  double lat0, lon0, fe, fn, scale;
  double p1 = 0, p2 = 0;  // LCC parallels; Hotine azimuth
};

using T = ProjectionTag;
constexpr double kMgiWest = 10.3333333333333, kMgiCentral = 13.3333333333333,
                 kMgiEast = 16.3333333333333;

constexpr std::array<Single, 25> kSingles = {{
    {21781, "CH1903 / LV03", "CH1903", "Bessel 1841", T::HotineObliqueMercator, Payload::Hotine,
     46.952405556, 7.439583333, 600000, 200000, 1, 90},
    {23700, "HD72 / EOV", "HD72", "GRS 1967", T::HotineObliqueMercator, Payload::Hotine,
     47.144393722222, 19.048571777778, 650000, 200000, 0.99993, 90},
    {27700, "OSGB 1936 / British National Grid", "OSGB36", "Airy 1830", T::TransverseMercator,
     Payload::None, 49, -2, 400000, -100000, 0.9996012717},
    {28992, "Amersfoort / RD New", "Amersfoort", "Bessel 1841", T::ObliqueStereographic, Payload::None,
     52.156160556, 5.387638889, 155000, 463000, 0.9999079},
    {29900, "TM65 / Irish National Grid", "TM65", "Airy 1830 Modified", T::TransverseMercator,
     Payload::None, 53.5, -8, 200000, 250000, 1.000035},
    {29903, "TM65 / Irish Grid", "TM65", "Airy 1830 Modified", T::TransverseMercator,
     Payload::None, 53.5, -8, 200000, 250000, 1.000035},
    {31254, "MGI / Austria GK West", "MGI", "Bessel 1841", T::TransverseMercator, Payload::None, 0,
     kMgiWest, 0, -5000000, 1},
    {31255, "MGI / Austria GK Central", "MGI", "Bessel 1841", T::TransverseMercator,
     Payload::None, 0, kMgiCentral, 0, -5000000, 1},
    {31256, "MGI / Austria GK East", "MGI", "Bessel 1841", T::TransverseMercator, Payload::None, 0,
     kMgiEast, 0, -5000000, 1},
    {31257, "MGI / Austria GK M28", "MGI", "Bessel 1841", T::TransverseMercator, Payload::None, 0,
     kMgiWest, 150000, -5000000, 1},
    {31258, "MGI / Austria GK M31", "MGI", "Bessel 1841", T::TransverseMercator, Payload::None, 0,
     kMgiCentral, 450000, -5000000, 1},
    {31265, "MGI / 3-degree Gauss zone 5", "MGI", "Bessel 1841", T::TransverseMercator,
     Payload::None, 0, 15, 5500000, 0, 1},
    {31266, "MGI / 3-degree Gauss zone 6", "MGI", "Bessel 1841", T::TransverseMercator,
     Payload::None, 0, 18, 6500000, 0, 1},
    {31267, "MGI / 3-degree Gauss zone 7", "MGI", "Bessel 1841", T::TransverseMercator,
     Payload::None, 0, 21, 7500000, 0, 1},
    {31275, "MGI / Balkans zone 5", "MGI", "Bessel 1841", T::TransverseMercator, Payload::None, 0,
     15, 5500000, 0, 0.9999},
    {31276, "MGI / Balkans zone 6", "MGI", "Bessel 1841", T::TransverseMercator, Payload::None, 0,
     18, 6500000, 0, 0.9999},
    {31287, "MGI / Austria Lambert", "MGI", "Bessel 1841", T::LambertConformalConic, Payload::Lcc,
     47.5, kMgiCentral, 400000, 400000, 1, 49, 46},
    {31370, "Belge 1972 / Belgian Lambert 72", "Belge 1972", "International 1924",
     T::LambertConformalConic, Payload::Lcc, 90, 4.367486666667, 150000.013, 5400088.438, 1,
     49 + 50.0 / 60 + 0.00204 / 3600, 51 + 10.0 / 60 + 0.00204 / 3600},
    {31700, "Dealul Piscului 1970 / Stereo 70", "Dealul Piscului 1970", "Krassowsky 1940",
     T::ObliqueStereographic, Payload::None, 46, 25, 500000, 500000, 0.99975},
    {32661, "WGS 84 / UPS North (N,E)", "WGS 84", "WGS 84", T::PolarStereographic,
     Payload::PolarNorth, 90, 0, 2000000, 2000000, 0.994},
    {32662, "WGS 84 / Plate Carree", "WGS 84", "WGS 84", T::Equirectangular,
     Payload::Equirectangular, 0, 0, 0, 0, 1},
    {32761, "WGS 84 / UPS South (N,E)", "WGS 84", "WGS 84", T::PolarStereographic,
     Payload::PolarSouth, -90, 0, 2000000, 2000000, 0.994},
    {54008, "World Sinusoidal", "WGS 84", "WGS 84", T::Sinusoidal, Payload::None, 0, 0, 0, 0, 1},
    {54009, "World Mollweide", "WGS 84", "WGS 84", T::Mollweide, Payload::None, 0, 0, 0, 0, 1},
    {54030, "World Robinson", "WGS 84", "WGS 84", T::Robinson, Payload::None, 0, 0, 0, 0, 1},
}};

ProjectionKind kind_of(const Single& s) {
  switch (s.payload) {
    case Payload::None: return ProjectionKind::plain(s.tag);
    case Payload::Lcc: return ProjectionKind::lambert_conformal_conic(s.p1, s.p2);
    case Payload::Hotine: return ProjectionKind::hotine_oblique_mercator(s.p1, s.p1);
    case Payload::PolarNorth: return ProjectionKind::polar_stereographic(true, std::nullopt);
    case Payload::PolarSouth: return ProjectionKind::polar_stereographic(false, std::nullopt);
    case Payload::Equirectangular: return ProjectionKind::with_lat_ts(s.tag, 0);
  }
  return ProjectionKind::plain(s.tag);
}

bool wgs84_projection_datum(uint32_t code) {
  return (code >= 32601 && code <= 32660) || (code >= 32701 && code <= 32760) || code == 32662;
}

}  // namespace

std::optional<ProjResult<Crs>> definition_9000_crs(uint32_t code) {
  for (const ZoneRange& r : kZoneRanges) {
    if (code < r.first || code > r.last) continue;
    const uint32_t zone = code - r.base;
    const std::string name = std::string(r.prefix) + std::to_string(zone) + std::string(r.label);
    DefinitionValues v{.kind = ProjectionKind::utm(static_cast<uint8_t>(zone), r.south),
                       .lon0 = ((zone - 1.0) * 6.0 - 180.0) + 3.0,
                       .lat0 = 0,
                       .false_easting = 500000,
                       .false_northing = r.south ? 10000000.0 : 0.0,
                       .scale = 0.9996};
    const Datum datum = catalog::datum(r.datum);
    return assemble_crs(with_epsg_suffix(name, code), datum, catalog::ellipsoid(r.ellipsoid), v,
                        wgs84_projection_datum(code) ? std::optional<Datum>(datum) : std::nullopt);
  }
  for (const Single& s : kSingles) {
    if (s.code != code) continue;
    std::string name(s.name);
    if (code >= 54000) {
      name += " (ESRI:" + std::to_string(code) + ")";
    } else {
      name = with_epsg_suffix(name, code);
    }
    DefinitionValues v{.kind = kind_of(s),
                       .lon0 = s.lon0,
                       .lat0 = s.lat0,
                       .false_easting = s.fe,
                       .false_northing = s.fn,
                       .scale = s.scale};
    const Datum datum = catalog::datum(s.datum);
    return assemble_crs(std::move(name), datum, catalog::ellipsoid(s.ellipsoid), v,
                        wgs84_projection_datum(code) ? std::optional<Datum>(datum) : std::nullopt);
  }
  return std::nullopt;
}

}  // namespace kxprojection::epsg
