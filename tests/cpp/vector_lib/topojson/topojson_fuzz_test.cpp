// Deterministic mutations of a small seed corpus through the TopoJSON reader:
// every input ends in a layer or an error, never a crash or a hang, and
// whatever is read writes back as a topology the reader accepts again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/fuzz_mutation.h"
#include "vector_lib/topojson/topojson.h"

namespace kxvector::topojson {
namespace {

const std::vector<std::string> kSeeds = {
    R"({"type":"Topology","transform":{"scale":[0.5,2],"translate":[10,-5]},"arcs":[[[0,0],[4,0],[0,4],[-4,0],[0,-4]],[[1,1],[1,0]]],"objects":{"a":{"type":"Polygon","arcs":[[0]],"properties":{"n":1,"s":"x"},"id":3},"b":{"type":"MultiLineString","arcs":[[1],[-2,0]]},"c":{"type":"MultiPoint","coordinates":[[1,2],[3,4]]}}})",
    R"({"type":"Topology","arcs":[[[0,0],[1,1]],[[1,1],[2,0]]],"objects":{"layer":{"type":"FeatureCollection","features":[{"type":"Feature","id":0,"properties":{"a":[1,{"b":null}],"t":true},"geometry":{"type":"LineString","arcs":[0,1]}},{"type":"Feature","geometry":{"type":"MultiPolygon","arcs":[[[0,1,-2]],[[~0]]]}},7]}}})",
    R"({"type":"Topology","arcs":[],"objects":{"g":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1e308,-0.0]},{"type":"GeometryCollection","geometries":[]}]},"f":{"type":"Feature","geometry":null,"properties":{"\u00e9":"\uD83D\uDE00"}}}})",
};

constexpr gorvex_test::Mutation kMutation{"{}[]\",:\\u0123456789.eE+-~tfn \t\xC3\xA9\xFF", 2, 3, {2, 3, 2, 1}};

TEST(TopoJsonFuzz, MutatedSeedsNeverCrashAndReadBackWhatTheyWrite) {
  gorvex_test::Rng rng{0x2545F4914F6CDD1Dull};
  size_t layers = 0;
  for (int round = 0; round < 10000; ++round) {
    const std::string text = gorvex_test::mutate(kSeeds[rng.below(kSeeds.size())], rng, kMutation);
    auto layer = parse_str(text);
    if (!layer.ok()) continue;
    ++layers;
    // JSON has no token for infinities (1e400 reads as one): they are
    // written as null, which no reader takes as a coordinate.
    bool finite = true;
    for (const Feature& f : layer.value().features)
      if (f.geometry) f.geometry->for_each_coord([&](const Coord& c) { finite = finite && std::isfinite(c.x) && std::isfinite(c.y); });
    const std::string quantized = to_string_with_options(layer.value(), {1 + static_cast<uint32_t>(rng.below(50)), true});
    if (!finite) continue;
    for (const std::string& written : {to_string_with_options(layer.value(), {}), quantized}) {
      auto again = parse_str(written);
      ASSERT_TRUE(again.ok()) << text << "\n-> " << written << "\n-> " << again.error().text();
      ASSERT_EQ(again.value().features.size(), layer.value().features.size()) << text;
    }
  }
  EXPECT_GT(layers, 300u);  // the mutations still reach the geometry code
}

}  // namespace
}  // namespace kxvector::topojson
