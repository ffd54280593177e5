// The text readers over damaged input: deterministic byte mutations of small
// valid documents must give a value or a clean error, never a crash or hang.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/drivers/vector/csv/csv.h"
#include "core/drivers/vector/geojson/geojson.h"
#include "core/drivers/vector/topojson/topojson.h"
#include "core/drivers/vector/wkt/wkt.h"

namespace {

// A small linear congruential generator: the same mutations on every run.
struct Lcg {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(s >> 33);
  }
};

std::vector<std::string> mutations(const std::string& seed, size_t count) {
  static const std::string kBytes = "{}[](),;:\"\\ 0123456789.-eE\n\rtnfaZMx\xC3\xFF\x00";
  std::vector<std::string> out;
  Lcg rng{seed.size() * 7919 + 17};
  for (size_t i = 0; i < count; ++i) {
    std::string s = seed;
    const uint32_t edits = 1 + rng.next() % 4;
    for (uint32_t e = 0; e < edits && !s.empty(); ++e) {
      const size_t at = rng.next() % s.size();
      const char b = kBytes[rng.next() % kBytes.size()];
      switch (rng.next() % 4) {
        case 0: s[at] = b; break;
        case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), b); break;
        case 2: s.erase(at, 1 + rng.next() % 8); break;
        default: s = s.substr(0, at); break;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

bool clean(const gorvex::Error& e) { return e.kind() == gorvex::Error::Kind::InvalidData; }

TEST(TextMutation, WktNeverFails) {
  for (const char* seed : {"POLYGON ((0 0,1 0,1 1,0 0),(0.2 0.2,0.4 0.2,0.2 0.4,0.2 0.2))",
                           "GEOMETRYCOLLECTION (POINT Z (1 2 3),MULTIPOINT ((1 2),(3 4)),LINESTRING M (0 0 1,1 1 2))",
                           "SRID=4326;MULTIPOLYGON (((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))"}) {
    for (const std::string& s : mutations(seed, 3000)) {
      if (auto g = gorvex::drivers::wkt::parse(s)) {
        std::string out;
        gorvex::drivers::wkt::write_geometry(out, *g, true);
        EXPECT_FALSE(out.empty());
      }
    }
  }
}

TEST(TextMutation, GeoJsonAndTopoJsonGiveLayersOrInvalidData) {
  const std::string geo =
      R"({"type":"FeatureCollection","name":"n","crs":{"type":"name","properties":{"name":"EPSG:3857"}},"features":[)"
      R"({"type":"Feature","id":"a","properties":{"v":1,"w":[1,{"x":2.5}],"d":"2020-01-01"},)"
      R"("geometry":{"type":"GeometryCollection","geometries":[{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]},)"
      R"({"type":"MultiLineString","coordinates":[[[0,0],[1,1]]]}]}}]})";
  for (const std::string& s : mutations(geo, 3000)) {
    auto r = gorvex::drivers::geojson::parse(s, "m");
    if (!r.ok()) EXPECT_TRUE(clean(r.error())) << r.error().text();
  }
  const std::string topo =
      R"({"type":"Topology","transform":{"scale":[0.5,0.5],"translate":[1,2]},"objects":{"a":{"type":"GeometryCollection",)"
      R"("geometries":[{"type":"Polygon","arcs":[[0,-2]],"properties":{"v":1}},{"type":"MultiLineString","arcs":[[1],[-1]]}]},)"
      R"("b":{"type":"Point","coordinates":[3,4]}},"arcs":[[[0,0],[2,0],[0,2]],[[2,2],[-2,-2]]]})";
  for (const std::string& s : mutations(topo, 3000)) {
    auto r = gorvex::drivers::topojson::parse(s);
    if (!r.ok()) EXPECT_TRUE(clean(r.error())) << r.error().text();
  }
}

TEST(TextMutation, CsvGivesALayerOrEmptyFile) {
  const std::string seed = "id;x;y;geometry;when\n1;1.5;2;\"POINT (1 2)\";2020-01-01\n2;\"3\"\"\";4;;2020-01-01 10:00:00\n";
  for (const std::string& s : mutations(seed, 3000)) {
    auto r = gorvex::drivers::csv::parse(s, "m.csv", {});
    if (!r.ok()) EXPECT_EQ(r.error().text(), "CSV: empty file");
  }
}

}  // namespace
