// The core's TopoJSON writer and the kxvector library's differ on purpose:
// the core stores every line and ring as an arc of its own, the library
// shares a ring and its reversal (from any start vertex) as one arc.
#include <gtest/gtest.h>

#include "core/drivers/vector/topojson/topojson.h"
#include "vector_lib/json/parser.h"
#include "vector_lib/topojson/topojson.h"

namespace gorvex::drivers::topojson {
namespace {

size_t arc_count(const std::string& text) {
  auto doc = kxvector::json::parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  const kxvector::json::Jv* arcs = doc.ok() ? doc.value().get("arcs") : nullptr;
  return arcs ? arcs->array.size() : 0;
}

TEST(TopoJsonWriters, CoreWritesAnArcPerRingLibrarySharesARingAndItsReversal) {
  using kxvector::Coord;
  const std::vector<Coord> square = {Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1), Coord::xy(0, 1)};
  const std::vector<Coord> reversed_from_other_start = {Coord::xy(1, 1), Coord::xy(1, 0), Coord::xy(0, 0),
                                                         Coord::xy(0, 1)};
  kxvector::Layer layer("squares");
  for (const auto& ring : {square, reversed_from_other_start}) {
    kxvector::Feature f;
    f.fid = layer.features.size();
    f.geometry = kxvector::Geometry::polygon(ring);
    layer.push(std::move(f));
  }
  EXPECT_EQ(arc_count(to_string(std::span(&layer, 1))), 2u);
  EXPECT_EQ(arc_count(kxvector::topojson::to_string_with_options(layer, {})), 1u);
}

}  // namespace
}  // namespace gorvex::drivers::topojson
