// The catalogue records, the known-code list, areas of use and the kind
// queries: the embedded data against its generator's checksum, the census
// rule (listed exactly when described), the layer order and examples.
#include "projection_lib/epsg/metadata.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "projection_lib/crs.h"
#include "projection_lib/epsg/data/epsg_catalogue_checksum.h"
#include "projection_lib/epsg/known_codes.h"
#include "projection_lib/epsg/registry.h"
#include "support/checksum.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"

namespace kxprojection::epsg {
namespace {

using gorvex_test::fnv1a64;

TEST(EpsgCatalogue, EmbeddedDataMatchesTheGeneratorsChecksum) {
  // tools/gen_epsg_catalogue.py writes the data and the checksum together; a
  // hand-edited or half-regenerated data file fails here.
  const auto blob = catalogue_blob();
  EXPECT_EQ(blob.size(), catalogue_data::kSize);
  EXPECT_EQ(fnv1a64(blob), catalogue_data::kFnv1a64);
}

TEST(EpsgCatalogue, KnownCodesAreExactlyTheDescribedCodes) {
  const std::vector<uint32_t> codes = known_epsg_codes();
  ASSERT_FALSE(codes.empty());
  for (size_t i = 1; i < codes.size(); ++i) ASSERT_LT(codes[i - 1], codes[i]) << i;
  const std::set<uint32_t> listed(codes.begin(), codes.end());
  for (uint32_t c = 0; c <= 60000; ++c) {
    const auto info = epsg_info(c);
    ASSERT_EQ(info.has_value(), listed.count(c) == 1) << c;
    if (info) {
      ASSERT_EQ(info->code, c);
      ASSERT_FALSE(info->name.empty()) << c;
      ASSERT_FALSE(info->unit.empty()) << c;
      ASSERT_EQ(info->name.find(" (EPSG:"), std::string_view::npos) << c;
    }
  }
  EXPECT_EQ(codes.size(), 5621u);
  EXPECT_EQ(std::vector<uint32_t>(codes.begin(), codes.begin() + 3),
            (std::vector<uint32_t>{2000, 2001, 2002}));
  EXPECT_EQ(std::vector<uint32_t>(codes.end() - 6, codes.end()),
            (std::vector<uint32_t>{32760, 32761, 32766, 54008, 54009, 54030}));
  for (uint32_t c : {4326u, 3857u, 32633u, 25860u, 22524u, 2391u, 54030u}) {
    EXPECT_TRUE(listed.count(c)) << c;
  }
  for (uint32_t c : {2008u, 2889u, 4177u, 32762u, 900913u, 3785u}) {
    EXPECT_FALSE(listed.count(c)) << c;
    EXPECT_FALSE(epsg_info(c)) << c;
  }
}

TEST(EpsgCatalogue, EveryKnownCodeIsBuiltByTheRegistry) {
  // The catalogue describes only what the registry can build.
  for (uint32_t c : known_epsg_codes()) EXPECT_TRUE(static_cast<bool>(build_crs(c))) << c;
}

TEST(EpsgCatalogue, KnownCodeListIsAFreshCopyPerCall) {
  std::vector<uint32_t> first = known_epsg_codes();
  const std::vector<uint32_t> second = known_epsg_codes();
  EXPECT_EQ(first, second);
  first.clear();
  EXPECT_EQ(known_epsg_codes(), second);
}

struct InfoCase {
  uint32_t code;
  const char* name;
  const char* area;
  const char* unit;
};

TEST(EpsgCatalogue, RecordsFollowTheLayerOrder) {
  const InfoCase cases[] = {
      // common table
      {4326, "WGS 84", "World", "degree"},
      {3857, "WGS 84 / Pseudo-Mercator", "World (web maps)", "metre"},
      {27700, "OSGB 1936 / British National Grid", "UK", "metre"},
      {5702, "NGVD 29 height", "United States (CONUS)", "US survey foot"},
      {54030, "World Robinson", "World", "metre"},
      {54008, "World Sinusoidal", "World", "metre"},
      {54009, "World Mollweide", "World", "metre"},
      {32661, "WGS 84 / UPS North (N,E)", "World", "metre"},
      {4148, "Hartebeesthoek94", "Africa", "degree"},
      {2955, "NAD83(CSRS) / UTM zone 11N", "Canada", "metre"},
      {26929, "NAD83 / Alabama East", "Alabama East, USA", "metre"},
      {2222, "NAD83 / Arizona East (FIPS 0201) ft", "USA", "foot"},
      {2105, "NZGD2000 / Mount Eden Circuit", "New Zealand", "metre"},
      {4855, "ETRS89-NOR [EUREF89] / NTM zone 5", "Norway", "metre"},
      {4019, "GRS 1980", "World", "degree"},
      {31466, "DHDN / 3-degree Gauss-Kruger zone 2", "Germany (6\u00b0E band)", "metre"},
      {2443, "JGD2000 / Japan Plane Rectangular CS I", "Japan zone I", "metre"},
      {2229, "NAD83 / California zone 5 (ftUS)", "USA", "US survey foot"},
      {7057, "NAD83(2011) / IaRCS zone 1", "Iowa, USA", "US survey foot"},
      {2314, "Trinidad 1903 / Trinidad Grid", "Trinidad and Tobago", "Clarke's foot"},
      {7842, "GDA2020", "Australia", "metre"},
      // zone-family rules, also where the dataset table holds the code
      {32633, "WGS 84 / UTM (northern hemisphere)", "World \u2014 UTM north", "metre"},
      {32601, "WGS 84 / UTM (northern hemisphere)", "World \u2014 UTM north", "metre"},
      {32733, "WGS 84 / UTM (southern hemisphere)", "World \u2014 UTM south", "metre"},
      {2550, "Samboja / UTM zone 50S", "Indonesia", "metre"},
      {2549, "Pulkovo 1942 / 3-degree Gauss-Kruger (zone)", "Former USSR", "metre"},
      {2551, "Pulkovo 1942 / 3-degree Gauss-Kruger (zone)", "Former USSR", "metre"},
      {2600, "LKS 1994 / Lithuania TM", "Lithuania", "metre"},
      {2736, "Tete / UTM", "Mozambique", "metre"},
      {2961, "NAD83(CSRS) / UTM (northern hemisphere)", "Canada", "metre"},
      {3600, "NAD83/NSRS2007 StatePlane and related systems", "North America and territories",
       "metre/foot"},
      {23030, "ED50 / UTM (northern hemisphere)", "Europe", "metre"},
      {22521, "NAD83(CSRS)v5 / UTM (northern hemisphere)", "Canada", "metre"},
      // legacy texts
      {2391, "Legacy workflows parity CRS", "Various", "mixed"},
      {4120, "Legacy workflows parity CRS", "Various", "degree"},
      // dataset table
      {2000, "Anguilla 1957 / British West Indies Grid", "Anguilla - onshore.", "metre"},
      {30161, "Tokyo / Japan Plane Rectangular CS I", "", "metre"},
      {32600, "WGS 84 / UTM grid system (northern hemisphere)", "", "metre"},
      {3140, "Viti Levu 1912 / Viti Levu Grid", "Fiji - Viti Levu island.", "link"},
      {22300, "Carthage (Paris) / Tunisia Mining Grid", "", "kilometre"},
      {29371, "Schwarzeck / Lo22/11", "", "German legal metre"},
      {3407, "Hong Kong 1963 Grid System", "China - Hong Kong - onshore and offshore.",
       "Clarke's foot"},
      {3126, "ETRS89 / ETRS-GK19FIN", "Finland - onshore west of 19\u00b030'E.", "metre"},
      {5048, "ETRS89 / TM35FIN(N,E)",
       "Finland - onshore and offshore.", "metre"},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.code);
    const auto info = epsg_info(c.code);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, c.name);
    EXPECT_EQ(info->area_of_use, c.area);
    EXPECT_EQ(info->unit, c.unit);
    EXPECT_EQ(info->code, c.code);
  }
  for (uint32_t c : {0u, 1u, 1999u, 2889u, 4177u, 54031u, 99999u, 4294967295u}) {
    EXPECT_FALSE(epsg_info(c)) << c;
  }
  // The dataset table alone still holds the rows that earlier layers answer.
  ASSERT_TRUE(generated_epsg_info(23030));
  EXPECT_EQ(generated_epsg_info(23030)->name, "ED50 / UTM zone 30N");
  EXPECT_FALSE(generated_epsg_info(4326));
}

TEST(EpsgCatalogue, AreasOfUse) {
  using Box = std::array<double, 4>;
  const std::pair<uint32_t, std::optional<Box>> cases[] = {
      {32633, Box{12, 0, 18, 84}},           {32733, Box{12, -80, 18, 0}},
      {32601, Box{-180, 0, -174, 84}},       {32660, Box{174, 0, 180, 84}},
      {26903, Box{-168, 0, -162, 84}},       {26702, std::nullopt},
      {25838, Box{42, 0, 48, 84}},           {25839, std::nullopt},
      {23060, Box{174, 0, 180, 84}},         {4326, Box{-180, -90, 180, 90}},
      {3857, Box{-180, -85.06, 180, 85.06}}, {900913, Box{-180, -85.06, 180, 85.06}},
      {2193, Box{160.6, -55.95, -171.2, -25.88}}, {28353, Box{132.0, -40.71, 138.01, -8.88}},
      {28356, std::nullopt},                 {27700, Box{-8.82, 49.79, 1.92, 60.94}},
      {0, std::nullopt},
  };
  for (const auto& [code, box] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(epsg_area_of_use(code), box);
  }
}

// pyproj as the oracle: the middle of every horizontal CRS's box lies in the
// area of use EPSG gives the code (boxes crossing the antimeridian included).
// The NAD27 and NAD83 zone families share the whole UTM band (0 to 84°N), wider
// than EPSG's land areas of those zones, so they are not listed here.
TEST(EpsgCatalogue, AreasOfUseLieWhereEpsgPutsTheCrs) {
  std::vector<std::string> args;
  for (uint32_t code : {2193u, 3857u, 4230u, 4258u, 4267u, 4269u, 4283u, 4284u, 4326u, 4617u, 27700u, 28348u, 28349u,
                        28350u, 28351u, 28352u, 28353u, 28354u, 28355u, 32601u, 32633u, 32660u, 32733u, 25832u,
                        23030u})
    args.push_back(std::to_string(code));
  const auto run = gorvex_test::run_python_code(
      "import sys, warnings\n"
      "warnings.simplefilter('ignore')\n"
      "from pyproj import CRS\n"
      "for c in sys.argv[1:]:\n"
      "    print(c, *CRS.from_epsg(int(c)).area_of_use.bounds)\n",
      args, {.timeout_s = 120, .quiet = true});
  if (!run.ok() || run.out.empty()) GORVEX_ORACLE_SKIP() << "python3 with pyproj is not available";
  std::istringstream in(run.out);
  uint32_t code;
  double w, s, e, n;
  size_t seen = 0;
  auto within = [](double lo, double hi, double v) { return lo <= hi ? lo <= v && v <= hi : v >= lo || v <= hi; };
  while (in >> code >> w >> s >> e >> n) {
    ++seen;
    SCOPED_TRACE(code);
    const auto box = epsg_area_of_use(code);
    ASSERT_TRUE(box);
    const double east = (*box)[2] < (*box)[0] ? (*box)[2] + 360.0 : (*box)[2];
    double lon = ((*box)[0] + east) / 2;
    if (lon > 180.0) lon -= 360.0;
    const double lat = ((*box)[1] + (*box)[3]) / 2;
    EXPECT_TRUE(within(w, e, lon) && s <= lat && lat <= n)
        << "middle (" << lon << ", " << lat << ") outside EPSG's (" << w << ", " << s << ", " << e << ", " << n << ")";
  }
  EXPECT_EQ(seen, args.size());
}

TEST(EpsgCatalogue, GeographicCodesAndVerticalUnits) {
  for (uint32_t c : {4326u, 4258u, 7844u, 4148u, 6318u}) EXPECT_TRUE(is_geographic_epsg(c)) << c;
  for (uint32_t c : {4601u, 4954u, 3857u, 0u, 4120u, 4019u}) EXPECT_FALSE(is_geographic_epsg(c)) << c;
  struct Case {
    uint32_t code;
    bool esri;
    const char* name;
    double factor;
  };
  const Case cases[] = {
      {5702, false, "US survey foot", 0.3048006096012192},
      {8228, false, "foot", 0.3048},  // NAVD88 height (ft): international feet in EPSG
      {8228, true, "Foot", 0.3048},
      {2227, false, "US survey foot", 0.3048006096012192},
      {5703, false, "metre", 1.0},
      {2222, false, "foot", 0.3048},  // international foot: not the survey foot
      {1, false, "metre", 1.0},
      {1, true, "Meter", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const VerticalUnit u = vertical_wkt_unit(c.code, c.esri);
    EXPECT_EQ(u.name, c.name);
    EXPECT_EQ(u.to_metre, c.factor);
  }
  EXPECT_EQ(vertical_wkt_unit(5702, false).to_metre, 1200.0 / 3937.0);
}

}  // namespace
}  // namespace kxprojection::epsg
