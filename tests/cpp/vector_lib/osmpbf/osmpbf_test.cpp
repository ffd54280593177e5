#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file_io.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"
#include "vector_lib/osmpbf/osmpbf.h"
#include "vector_lib/registry/vector_registry.h"

namespace {

using namespace kxvector;

// Writes a PBF with pyosmium, an independent implementation: nodes 1-8, and
// ways over them (closed or open, tagged for the area rules, one with a node
// the file lacks, one whose tags need escaping).
const char* kWriter = R"(
import sys, osmium
from osmium.osm.mutable import Node, Way
w = osmium.SimpleWriter(sys.argv[1])
coords = {1: (-0.1, 51.5), 2: (0.0, 51.5), 3: (0.0, 51.6), 4: (-0.1, 51.6), 5: (1, 1), 6: (2, 2), 7: (3, 3), 8: (4, 4)}
for i, (x, y) in coords.items():
    w.add_node(Node(id=i, location=(x, y), tags={"kind": "n"} if i == 5 else {}))
square = [1, 2, 3, 4, 1]
w.add_way(Way(id=10, nodes=square, tags={"building": "yes", "name": 'Say "hi"', "note": "a\nb"}))
w.add_way(Way(id=11, nodes=[1, 2, 3, 4], tags={"building": "yes"}))
w.add_way(Way(id=12, nodes=square, tags={"area": "yes"}))
w.add_way(Way(id=13, nodes=square, tags={"area": "no"}))
w.add_way(Way(id=14, nodes=square, tags={"area": "no", "landuse": "grass"}))
w.add_way(Way(id=15, nodes=square, tags={"highway": "pedestrian"}))
w.add_way(Way(id=16, nodes=[5, 99, 6], tags={"highway": "residential"}))
w.add_way(Way(id=17, nodes=[7, 98, 97], tags={}))
w.add_way(Way(id=9, nodes=[7, 8], tags={}))
w.close()
)";

class OsmPbfTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
  std::string path(const std::string& name) const { return tmp_.path() + "/" + name; }
  gorvex_test::TempDir tmp_{"gorvex-kxosm"};
};

TEST_F(OsmPbfTest, PyosmiumWaysBecomeTheWaysLayer) {
  if (!gorvex_test::python_can_import("osmium"))
    GORVEX_ORACLE_SKIP() << "pyosmium (python3 -m pip install osmium) is not installed";
  const std::string file = path("x.osm.pbf");
  gorvex_test::ProgramRun run = gorvex_test::run_python_code(kWriter, {file}, {.timeout_s = 120});
  ASSERT_TRUE(run.ok()) << run.out;

  // Through the registry, which picks the reader by the ".osm.pbf" name.
  auto r = kxvector::read(file);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const Layer& l = r.value();
  EXPECT_EQ(l.name, "osm_ways");
  ASSERT_TRUE(l.crs);
  EXPECT_EQ(l.crs->epsg, 4326u);
  EXPECT_FALSE(l.crs->wkt);
  std::vector<std::string> names;
  for (const FieldDef& f : l.schema.fields()) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"osm_id", "name", "highway", "building", "osm_tags"}));
  EXPECT_EQ(l.schema.fields()[0].field_type, FieldType::Integer);
  EXPECT_EQ(l.geometry_type, GeometryType::GeometryCollection);  // lines and areas both

  struct Expect {
    int64_t id;
    GeometryType type;
  };
  const std::vector<Expect> want = {
      {9, GeometryType::LineString},   {10, GeometryType::Polygon},    {11, GeometryType::LineString},
      {12, GeometryType::Polygon},     {13, GeometryType::LineString}, {14, GeometryType::Polygon},
      {15, GeometryType::LineString},  {16, GeometryType::LineString},  // 17 has one resolved node: no feature
  };
  ASSERT_EQ(l.features.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const Feature& f = l.features[i];
    EXPECT_EQ(f.fid, uint64_t(want[i].id));
    EXPECT_EQ(f.get(0), FieldValue::integer(want[i].id));
    ASSERT_TRUE(f.geometry);
    EXPECT_EQ(f.geometry->type(), want[i].type) << want[i].id;
  }
  const Feature& building = l.features[1];
  const auto& ring = building.geometry->as<Polygon>().exterior;
  ASSERT_EQ(ring.size(), 5u);
  EXPECT_EQ(ring[0], Coord::xy(-0.1, 51.5));
  EXPECT_TRUE(building.geometry->as<Polygon>().interiors.empty());
  EXPECT_EQ(building.get(1), FieldValue::text("Say \"hi\""));  // the field keeps the quote
  EXPECT_EQ(building.get(3), FieldValue::text("yes"));
  EXPECT_TRUE(building.get(2).is_null());
  EXPECT_EQ(building.get(4), FieldValue::text(R"({"building":"yes","name":"Say \"hi\"","note":"a\nb"})"));
  EXPECT_EQ(l.features[0].get(4), FieldValue::text("{}"));
  EXPECT_EQ(l.features[7].geometry, Geometry::line_string({Coord::xy(1, 1), Coord::xy(2, 2)}));
}

// An extract cut out of a larger area (the OSM tests' generator): ways name
// nodes the file lacks. pyosmium lists the ways with two or more nodes in the
// file, ascending: exactly those are features.
const char* kCutter = R"(
import sys, osmium
sys.path.insert(0, sys.argv[1])
from osm_cut import cut, write_area
area, out = sys.argv[2] + "/area.osm.pbf", sys.argv[2] + "/cut.osm.pbf"
write_area(area)
cut(area, out, (8.0045, 47.0045, 8.0105, 47.0105))
nodes, refs = set(), {}
for o in osmium.FileProcessor(out):
    if o.is_node():
        nodes.add(o.id)
    elif o.is_way():
        refs[o.id] = [r.ref for r in o.nodes]
ways = {i: sum(r in nodes for r in rs) for i, rs in refs.items()}
print(" ".join(str(i) for i in sorted(ways) if ways[i] >= 2))
print(sum(1 for n in ways.values() if n < 2))
)";

TEST_F(OsmPbfTest, CutExtractGivesTheWaysWithTwoNodesInTheFile) {
  if (!gorvex_test::python_can_import("osmium"))
    GORVEX_ORACLE_SKIP() << "pyosmium (python3 -m pip install osmium) is not installed";
  gorvex_test::ProgramRun run = gorvex_test::run_python_code(
      kCutter, {gorvex_test::source_path("tests/python/osm"), tmp_.path()}, {.timeout_s = 120});
  ASSERT_TRUE(run.ok()) << run.out;
  const size_t eol = run.out.find('\n');
  ASSERT_NE(eol, std::string::npos) << run.out;
  EXPECT_GT(std::stoi(run.out.substr(eol + 1)), 0) << "the cut leaves no way short of nodes";
  auto r = osmpbf::read(path("cut.osm.pbf"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  std::string got;
  for (const Feature& f : r.value().features) got += (got.empty() ? "" : " ") + std::to_string(f.fid);
  EXPECT_EQ(got, run.out.substr(0, eol));
}

TEST_F(OsmPbfTest, DamagedFilesFailWithTheDecodersReason) {
  gorvex_test::write_file(path("bad.osm.pbf"), std::string("\x00\x00\x00\x05junk", 9));
  auto r = osmpbf::read(path("bad.osm.pbf"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), GeoError::Kind::OsmPbf);
  EXPECT_EQ(r.error().text().rfind("OSM PBF error: ", 0), 0u);
  EXPECT_EQ(osmpbf::read(path("missing.osm.pbf")).error().kind(), GeoError::Kind::Io);
  // A file of nothing: an empty layer without a declared type.
  gorvex_test::write_file(path("empty.osm.pbf"), "");
  auto empty = osmpbf::read(path("empty.osm.pbf"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().features.empty());
  EXPECT_FALSE(empty.value().geometry_type);
}

// Tag texts as JSON strings: every control character escaped, the rest
// (U+007F and UTF-8 included) as it is.
TEST(OsmJson, EscapesEveryControlCharacter) {
  const struct {
    std::string text, want;
  } cases[] = {
      {"a\tb\nc\rd\"e\\f", "a\\tb\\nc\\rd\\\"e\\\\f"},
      {std::string("x\x01y\x1fz\0", 6), "x\\u0001y\\u001fz\\u0000"},
      {"\b\f\x7f\xC5\x81", "\\b\\f\x7f\xC5\x81"},
  };
  for (const auto& c : cases) EXPECT_EQ(osmpbf::json_escape(c.text), c.want) << c.want;
}

}  // namespace
