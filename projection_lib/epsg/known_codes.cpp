// The known-code list, areas of use and kind queries of the catalogue.
#include "base/text.h"
#include "projection_lib/epsg/known_codes.h"

#include <algorithm>
#include <array>
#include <optional>

#include "projection_lib/epsg/metadata.h"
#include "projection_lib/epsg/registry.h"
#include "projection_lib/epsg/stored_wkt.h"

namespace kxprojection::epsg {

namespace {

// The code ranges of the zone-family rules (metadata.cpp), first to last.
constexpr uint32_t kRuleRanges[][2] = {
    {2494, 2758},   {2463, 2491},   {20004, 20032}, {28404, 28432}, {3329, 3335},
    {4417, 4417},   {4434, 4434},   {5631, 5631},   {5663, 5665},   {5670, 5675},
    {3580, 3751},   {2334, 2390},   {26901, 26923}, {26701, 26722}, {2955, 2962},
    {3154, 3160},   {3761, 3761},   {9709, 9709},   {9713, 9713},   {22207, 22222},
    {22307, 22324}, {22407, 22424}, {22507, 22524}, {22607, 22624}, {22707, 22724},
    {22807, 22824}, {31965, 31985}, {6210, 6211},   {5396, 5396},   {5463, 5463},
    {29168, 29172}, {29187, 29195}, {24817, 24821}, {24877, 24882}, {6328, 6348},
    {7849, 7856},
};

constexpr uint32_t kGeographic[] = {4148, 4152, 4167, 4189, 4230, 4258, 4267, 4269, 4283,
                                    4284, 4322, 4326, 4483, 4490, 4610, 4612, 4615, 4617,
                                    4619, 4624, 4674, 4681, 6318, 7843, 7844};

// Zone runs of the UTM families that EPSG never assigned (its ED50 and
// ETRS89 zones stop at 28N-38N, the NAD83(CSRS) realisations cover fewer
// zones than the family builder makes), with the geographic CRS of the
// family's datum.
struct UndefinedRun {
  uint32_t first;
  uint32_t last;
  uint32_t geographic;
};
constexpr UndefinedRun kNotInEpsg[] = {
    {22323, 22324, 8240}, {22423, 22424, 8246}, {22507, 22520, 8249}, {22623, 22624, 8252},
    {22723, 22724, 8255}, {22823, 22824, 10414}, {23001, 23027, 4230}, {23039, 23060, 4230},
    {25801, 25827, 4258}, {25839, 25860, 4258},
};

using Box = std::array<double, 4>;

// A UTM zone of the northern band 0..84°N.
Box north_zone(uint32_t n) {
  const double west = (n - 1.0) * 6.0 - 180.0;
  return {west, 0.0, west + 6.0, 84.0};
}

struct FixedBox {
  uint32_t code;
  Box box;
};

constexpr Box kWorld{-180, -90, 180, 90};
constexpr Box kWebMercator{-180, -85.06, 180, 85.06};
constexpr Box kNewZealand{160.6, -55.95, -171.2, -25.88};
constexpr Box kNorthAmerica{-172.54, 23.81, -47.74, 86.46};
constexpr Box kAustralia{112.85, -43.7, 153.69, -9.86};
constexpr Box kCanada{-141.01, 40.04, -47.74, 86.46};
constexpr Box kGreatBritain{-8.82, 49.79, 1.92, 60.94};

constexpr FixedBox kFixedBoxes[] = {
    {3855, kWorld},          {4326, kWorld},          {4978, kWorld},
    {4979, kWorld},          {5773, kWorld},          {9518, kWorld},
    {3785, kWebMercator},    {3857, kWebMercator},    {900913, kWebMercator},
    {2193, kNewZealand},     {7839, kNewZealand},     {4230, {-9.56, 34.88, 31.59, 84.33}},
    {4258, {-16.1, 32.88, 40.18, 84.17}},
    {4267, kNorthAmerica},   {4269, kNorthAmerica},   {5498, kNorthAmerica},
    {5702, kNorthAmerica},   {5703, kNorthAmerica},   {6649, kNorthAmerica},
    {8228, kNorthAmerica},   {4283, kAustralia},      {5711, kAustralia},
    {7841, kAustralia},      {9253, kAustralia},      {4284, {18.92, 39.87, 180, 85.2}},
    {4617, kCanada},         {6647, kCanada},         {5701, kGreatBritain},
    {7405, kGreatBritain},   {27700, kGreatBritain},
    // GDA94 / MGA zones 48 to 55: the zone's own band of longitude (its
    // central meridian is 6 × zone − 183), as EPSG gives it.
    {28348, {102.14, -34.68, 108.01, -8.87}},  {28349, {108.0, -37.84, 114.01, -10.72}},
    {28350, {114.0, -38.53, 120.01, -12.06}},  {28351, {120.0, -38.07, 126.01, -10.46}},
    {28352, {125.99, -37.38, 132.0, -9.1}},    {28353, {132.0, -40.71, 138.01, -8.88}},
    {28354, {138.0, -48.19, 144.01, -9.08}},   {28355, {144.0, -50.89, 150.01, -9.23}},
};

}  // namespace

std::vector<uint32_t> known_epsg_codes() {
  std::vector<uint32_t> codes;
  codes.reserve(5700);
  // The sources of epsg_info: the UTM zone rules, the other zone-family
  // rules, the legacy texts and the two tables. Codes met twice are dropped.
  for (uint32_t base : {32200u, 32300u, 32400u, 32500u, 32600u, 32700u, 25800u, 23000u}) {
    for (uint32_t n = 1; n <= 60; ++n) codes.push_back(base + n);
  }
  for (const auto& r : kRuleRanges) {
    for (uint32_t c = r[0]; c <= r[1]; ++c) codes.push_back(c);
  }
  for (uint32_t c : legacy_wkt_codes()) codes.push_back(c);
  append_table_codes(codes);
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

bool defined_by_epsg(uint32_t code) { return !undefined_code_geographic(code); }

std::optional<uint32_t> undefined_code_geographic(uint32_t code) {
  for (const UndefinedRun& r : kNotInEpsg)
    if (code >= r.first && code <= r.last) return r.geographic;
  return std::nullopt;
}

bool is_geographic_epsg(uint32_t code) {
  return std::binary_search(std::begin(kGeographic), std::end(kGeographic), code);
}

VerticalUnit vertical_wkt_unit(uint32_t code, bool esri) {
  if (auto info = get_info(code)) {
    const std::string_view u = info->unit;
    const bool us_foot = kxbase::ascii_iequals(u, "us survey foot");
    // The US survey foot is 1200/3937 m; the (international) foot 0.3048 m.
    if (us_foot) return {esri ? "Foot_US" : "US survey foot", 0.3048006096012192};
    if (kxbase::ascii_iequals(u, "foot")) return {esri ? "Foot" : "foot", 0.3048};
  }
  return {esri ? "Meter" : "metre", 1.0};
}

std::optional<std::array<double, 4>> epsg_area_of_use(uint32_t code) {
  if (code >= 32601 && code <= 32660) return north_zone(code - 32600);
  if (code >= 32701 && code <= 32760) {
    const double west = (code - 32700 - 1.0) * 6.0 - 180.0;
    return Box{west, -80.0, west + 6.0, 0.0};
  }
  if (code >= 26901 && code <= 26923) return north_zone(code - 26900);
  if (code >= 26703 && code <= 26722) return north_zone(code - 26700);
  if (code >= 25801 && code <= 25838) return north_zone(code - 25800);
  if (code >= 23001 && code <= 23060) return north_zone(code - 23000);
  for (const FixedBox& f : kFixedBoxes) {
    if (f.code == code) return f.box;
  }
  return std::nullopt;
}

}  // namespace kxprojection::epsg
