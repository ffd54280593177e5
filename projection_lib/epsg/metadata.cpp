// Catalogue lookups over the embedded file and the zone-family rules.
//
// File layout (little-endian, see tools/gen_epsg_catalogue.py): "KXCAT002",
// u32 common count, u32 dataset count, u32 axis-unit count, u32 text-area
// size, then 24 bytes per row (u32 code, u32 name offset, u32 area offset,
// u32 unit offset, u16 name length, u16 area length, u16 unit length, u16
// zero): common rows, dataset rows, axis-unit rows, each table sorted by
// code; then the text area. The layout is checked
// once; a file that does not hold together gives empty tables rather than
// reads outside it.
#include "projection_lib/epsg/metadata.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "projection_lib/epsg/stored_wkt.h"

extern "C" const unsigned char kx_epsg_catalogue_begin[];
extern "C" const unsigned char kx_epsg_catalogue_end[];

namespace kxprojection::epsg {

namespace {

constexpr size_t kHeader = 24;
constexpr size_t kRow = 24;

uint32_t u32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Row {
  uint32_t code;
  std::string_view name, area, unit;
};

struct Tables {
  std::vector<Row> common, dataset, axis_units;

  Tables() {
    const std::span<const unsigned char> blob = catalogue_blob();
    if (blob.size() < kHeader || std::memcmp(blob.data(), "KXCAT002", 8) != 0) return;
    const uint64_t nc = u32(blob.data() + 8), nd = u32(blob.data() + 12);
    const uint64_t nu = u32(blob.data() + 16), area_size = u32(blob.data() + 20);
    const uint64_t rows_end = kHeader + (nc + nd + nu) * kRow;
    if (rows_end > blob.size() || blob.size() - rows_end != area_size) return;
    const char* area = reinterpret_cast<const char*>(blob.data()) + rows_end;
    std::vector<Row> c, d, u;
    c.reserve(nc);
    d.reserve(nd);
    u.reserve(nu);
    for (uint64_t i = 0; i < nc + nd + nu; ++i) {
      const unsigned char* e = blob.data() + kHeader + i * kRow;
      const uint32_t offs[3] = {u32(e + 4), u32(e + 8), u32(e + 12)};
      const uint16_t lens[3] = {u16(e + 16), u16(e + 18), u16(e + 20)};
      std::string_view texts[3];
      for (int k = 0; k < 3; ++k) {
        if (uint64_t(offs[k]) + lens[k] > area_size) return;
        texts[k] = std::string_view(area + offs[k], lens[k]);
      }
      std::vector<Row>& into = i < nc ? c : i < nc + nd ? d : u;
      const uint32_t code = u32(e);
      if (!into.empty() && code <= into.back().code) return;
      into.push_back(Row{code, texts[0], texts[1], texts[2]});
    }
    common = std::move(c);
    dataset = std::move(d);
    axis_units = std::move(u);
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

std::optional<EpsgInfo> find(const std::vector<Row>& rows, uint32_t code) {
  auto it = std::lower_bound(rows.begin(), rows.end(), code,
                             [](const Row& r, uint32_t c) { return r.code < c; });
  if (it == rows.end() || it->code != code) return std::nullopt;
  return EpsgInfo{it->name, it->area, it->unit, code};
}

// One generic record for a whole zone family; the rows carry no zone number.
struct RangeRule {
  uint32_t first, last;
  std::string_view name, area, unit;
};

constexpr std::string_view kFormerUssr = "Former USSR";
constexpr std::string_view kCanada = "Canada";
constexpr std::string_view kSouthAmerica = "South America";
constexpr std::string_view kMetre = "metre";
constexpr std::string_view kCsrsNorth = "NAD83(CSRS) / UTM (northern hemisphere)";
constexpr std::string_view kPulkovoAdjusted = "Pulkovo adjusted Gauss-Kruger family";
constexpr std::string_view kCentralEastEurope = "Central and Eastern Europe";
constexpr std::string_view kSirgasSouth = "SIRGAS 2000 / UTM (southern hemisphere)";
constexpr std::string_view kSad69North = "SAD69 / UTM (northern hemisphere)";
constexpr std::string_view kSirgasNorth = "SIRGAS 2000 / UTM (northern hemisphere)";

// Sorted by first code; the ranges do not overlap.
constexpr RangeRule kRangeRules[] = {
    {2334, 2390, "Xian 1980 / Gauss-Kruger", "China", kMetre},
    {2463, 2491, "Pulkovo 1995 / Gauss-Kruger (CM)", kFormerUssr, kMetre},
    {2494, 2522, "Pulkovo 1942 / Gauss-Kruger (CM)", kFormerUssr, kMetre},
    {2523, 2549, "Pulkovo 1942 / 3-degree Gauss-Kruger (zone)", kFormerUssr, kMetre},
    {2550, 2550, "Samboja / UTM zone 50S", "Indonesia", kMetre},
    {2551, 2581, "Pulkovo 1942 / 3-degree Gauss-Kruger (zone)", kFormerUssr, kMetre},
    {2582, 2599, "Pulkovo 1942 / 3-degree Gauss-Kruger (CM)", kFormerUssr, kMetre},
    {2600, 2600, "LKS 1994 / Lithuania TM", "Lithuania", kMetre},
    {2601, 2640, "Pulkovo 1942 / 3-degree Gauss-Kruger (CM)", kFormerUssr, kMetre},
    {2641, 2698, "Pulkovo 1995 / 3-degree Gauss-Kruger (zone)", kFormerUssr, kMetre},
    {2699, 2735, "Pulkovo 1995 / 3-degree Gauss-Kruger (CM)", kFormerUssr, kMetre},
    {2736, 2737, "Tete / UTM", "Mozambique", kMetre},
    {2738, 2758, "Pulkovo 1995 / 3-degree Gauss-Kruger (CM)", kFormerUssr, kMetre},
    {2961, 2962, kCsrsNorth, kCanada, kMetre},
    {3154, 3160, kCsrsNorth, kCanada, kMetre},
    {3329, 3335, kPulkovoAdjusted, kCentralEastEurope, kMetre},
    {3580, 3751, "NAD83/NSRS2007 StatePlane and related systems", "North America and territories",
     "metre/foot"},
    {3761, 3761, kCsrsNorth, kCanada, kMetre},
    {4417, 4417, kPulkovoAdjusted, kCentralEastEurope, kMetre},
    {4434, 4434, kPulkovoAdjusted, kCentralEastEurope, kMetre},
    {5396, 5396, kSirgasSouth, kSouthAmerica, kMetre},
    {5463, 5463, kSad69North, kSouthAmerica, kMetre},
    {5631, 5631, kPulkovoAdjusted, kCentralEastEurope, kMetre},
    {5663, 5665, kPulkovoAdjusted, kCentralEastEurope, kMetre},
    {5670, 5675, kPulkovoAdjusted, kCentralEastEurope, kMetre},
    {6210, 6211, kSirgasNorth, "South/Central America", kMetre},
    {9709, 9709, kCsrsNorth, kCanada, kMetre},
    {9713, 9713, kCsrsNorth, kCanada, kMetre},
    {20004, 20032, "Pulkovo 1995 / Gauss-Kruger (zone)", kFormerUssr, kMetre},
    {22207, 22222, "NAD83(CSRS)v2 / UTM (northern hemisphere)", kCanada, kMetre},
    {22307, 22324, "NAD83(CSRS)v3 / UTM (northern hemisphere)", kCanada, kMetre},
    {22407, 22424, "NAD83(CSRS)v4 / UTM (northern hemisphere)", kCanada, kMetre},
    {22507, 22524, "NAD83(CSRS)v5 / UTM (northern hemisphere)", kCanada, kMetre},
    {22607, 22624, "NAD83(CSRS)v6 / UTM (northern hemisphere)", kCanada, kMetre},
    {22707, 22724, "NAD83(CSRS)v7 / UTM (northern hemisphere)", kCanada, kMetre},
    {22807, 22824, "NAD83(CSRS)v8 / UTM (northern hemisphere)", kCanada, kMetre},
    {23001, 23060, "ED50 / UTM (northern hemisphere)", "Europe", kMetre},
    {24817, 24821, "PSAD56 / UTM (northern hemisphere)", kSouthAmerica, kMetre},
    {24877, 24882, "PSAD56 / UTM (southern hemisphere)", kSouthAmerica, kMetre},
    {25801, 25860, "ETRS89 / UTM (northern hemisphere)", "Europe", kMetre},
    {26701, 26722, "NAD27 / UTM (northern hemisphere)", "North America", kMetre},
    {26901, 26923, "NAD83 / UTM (northern hemisphere)", "North America", kMetre},
    {28404, 28432, "Pulkovo 1942 / Gauss-Kruger (zone)", kFormerUssr, kMetre},
    {29168, 29172, kSad69North, kSouthAmerica, kMetre},
    {29187, 29195, "SAD69 / UTM (southern hemisphere)", kSouthAmerica, kMetre},
    {31965, 31976, kSirgasNorth, "South/Central America", kMetre},
    {31977, 31985, kSirgasSouth, kSouthAmerica, kMetre},
    {32201, 32260, "WGS 72 / UTM (northern hemisphere)", "World \u2014 UTM north", kMetre},
    {32301, 32360, "WGS 72 / UTM (southern hemisphere)", "World \u2014 UTM south", kMetre},
    {32401, 32460, "WGS 72BE / UTM (northern hemisphere)", "World \u2014 UTM north", kMetre},
    {32501, 32560, "WGS 72BE / UTM (southern hemisphere)", "World \u2014 UTM south", kMetre},
    {32601, 32660, "WGS 84 / UTM (northern hemisphere)", "World \u2014 UTM north", kMetre},
    {32701, 32760, "WGS 84 / UTM (southern hemisphere)", "World \u2014 UTM south", kMetre},
};

std::optional<EpsgInfo> range_rule_info(uint32_t code) {
  for (const RangeRule& r : kRangeRules) {
    if (code < r.first) break;
    if (code <= r.last) return EpsgInfo{r.name, r.area, r.unit, code};
  }
  return std::nullopt;
}

}  // namespace

std::span<const unsigned char> catalogue_blob() {
  return {kx_epsg_catalogue_begin, static_cast<size_t>(kx_epsg_catalogue_end - kx_epsg_catalogue_begin)};
}

void append_table_codes(std::vector<uint32_t>& out) {
  for (const Row& r : tables().common) out.push_back(r.code);
  for (const Row& r : tables().dataset) out.push_back(r.code);
}

std::optional<EpsgInfo> generated_epsg_info(uint32_t code) { return find(tables().dataset, code); }

std::optional<EpsgInfo> get_info(uint32_t code) {
  if (auto info = find(tables().common, code)) return info;
  if (auto info = range_rule_info(code)) return info;
  if (legacy_parity_wkt(code)) {
    return EpsgInfo{"Legacy workflows parity CRS", "Various",
                    code >= 4120 && code <= 4185 ? "degree" : "mixed", code};
  }
  return generated_epsg_info(code);
}

std::optional<EpsgInfo> epsg_info(uint32_t code) { return get_info(code); }

std::string_view epsg_axis_unit(uint32_t code) {
  const auto info = get_info(code);
  if (!info) return {};
  if (auto row = find(tables().axis_units, code)) return row->unit;
  return info->unit;
}

}  // namespace kxprojection::epsg
