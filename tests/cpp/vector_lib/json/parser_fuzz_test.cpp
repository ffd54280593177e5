// Replays deterministic mutations of a small seed corpus through the JSON
// reader and the GeoJSON reader: every input must end in a value or an error,
// never in a crash or a hang, and whatever is read must write back as JSON
// the reader accepts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/fuzz_mutation.h"
#include "vector_lib/geojson/geojson.h"
#include "vector_lib/json/json_text.h"
#include "vector_lib/json/parser.h"

namespace kxvector::json {
namespace {

const std::vector<std::string> kSeeds = {
    R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"a":1,"b":"x"}}]})",
    R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]],[[0.2,0.2],[0.4,0.2],[0.4,0.4]]]})",
    R"({"type":"GeometryCollection","geometries":[{"type":"MultiPoint","coordinates":[[1,2,3]]},{"type":"MultiLineString","coordinates":[[[0,0],[1,1]]]}]})",
    R"(["\u00e9\uD83D\uDE00\n",-0.5e-3,true,false,null,{"":{}}])",
    R"({"type":"MultiPolygon","coordinates":[[[[0,0],[4,0],[4,4]]]]})",
};

constexpr gorvex_test::Mutation kMutation{"{}[]\",:\\u0123456789.eE+-tfn \t\xC3\xA9\xFF", 4, 3, {1, 1, 1, 1}};

TEST(JsonFuzz, MutatedSeedsNeverCrashAndReadBackWhatTheyWrite) {
  gorvex_test::Rng rng{0x9E3779B97F4A7C15ull};
  size_t values = 0, layers = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string text = gorvex_test::mutate(kSeeds[rng.below(kSeeds.size())], rng, kMutation);
    auto v = parse(text);
    if (v.ok()) {
      ++values;
      const std::string written = to_text(*v);
      auto again = parse(written);
      ASSERT_TRUE(again.ok()) << written;
      EXPECT_EQ(to_text(*again), written);
    }
    auto layer = geojson::parse_str(text);
    if (layer.ok()) {
      ++layers;
      const std::string written = geojson::to_string(*layer);
      ASSERT_TRUE(geojson::parse_str(written).ok()) << written;
    }
  }
  // The corpus must keep exercising both outcomes.
  EXPECT_GT(values, 100u);
  EXPECT_GT(layers, 100u);
}

}  // namespace
}  // namespace kxvector::json
