// Deterministic mutations of a small seed corpus through the TopoJSON reader:
// every input ends in a layer or an error, never a crash or a hang, and
// whatever is read writes back as a topology the reader accepts again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "vector_lib/topojson/topojson.h"

namespace kxvector::topojson {
namespace {

const std::vector<std::string> kSeeds = {
    R"({"type":"Topology","transform":{"scale":[0.5,2],"translate":[10,-5]},"arcs":[[[0,0],[4,0],[0,4],[-4,0],[0,-4]],[[1,1],[1,0]]],"objects":{"a":{"type":"Polygon","arcs":[[0]],"properties":{"n":1,"s":"x"},"id":3},"b":{"type":"MultiLineString","arcs":[[1],[-2,0]]},"c":{"type":"MultiPoint","coordinates":[[1,2],[3,4]]}}})",
    R"({"type":"Topology","arcs":[[[0,0],[1,1]],[[1,1],[2,0]]],"objects":{"layer":{"type":"FeatureCollection","features":[{"type":"Feature","id":0,"properties":{"a":[1,{"b":null}],"t":true},"geometry":{"type":"LineString","arcs":[0,1]}},{"type":"Feature","geometry":{"type":"MultiPolygon","arcs":[[[0,1,-2]],[[~0]]]}},7]}}})",
    R"({"type":"Topology","arcs":[],"objects":{"g":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1e308,-0.0]},{"type":"GeometryCollection","geometries":[]}]},"f":{"type":"Feature","geometry":null,"properties":{"\u00e9":"\uD83D\uDE00"}}}})",
};

struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 2685821657736338717ull;
  }
  size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
};

std::string mutate(std::string s, Rng& rng) {
  static const std::string kBytes = "{}[]\",:\\u0123456789.eE+-~tfn \t\xC3\xA9\xFF";
  const int edits = 1 + static_cast<int>(rng.below(2));
  for (int i = 0; i < edits; ++i) {
    const size_t at = rng.below(s.size() + 1);
    switch (rng.below(8)) {
      case 0: case 1: if (at < s.size()) s.erase(at, 1 + rng.below(3)); break;
      case 2: case 3: case 4: s.insert(at, 1, kBytes[rng.below(kBytes.size())]); break;
      case 5: case 6: if (at < s.size()) s[at] = kBytes[rng.below(kBytes.size())]; break;
      default: s = s.substr(0, at); break;
    }
  }
  return s;
}

TEST(TopoJsonFuzz, MutatedSeedsNeverCrashAndReadBackWhatTheyWrite) {
  Rng rng{0x2545F4914F6CDD1Dull};
  size_t layers = 0;
  for (int round = 0; round < 10000; ++round) {
    const std::string text = mutate(kSeeds[rng.below(kSeeds.size())], rng);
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
