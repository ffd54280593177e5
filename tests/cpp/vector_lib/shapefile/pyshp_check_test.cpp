// Our shapefile sets read by pyshp, an independent implementation run as a
// black-box oracle (skipped with a reason when it is not installed).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"
#include "vector_lib/ring.h"
#include "vector_lib/shapefile/shapefile.h"

namespace {

using namespace kxvector;
using json = nlohmann::json;

TEST(ShapefilePyshp, ReadsOurSetsWithClockwiseClosedExteriorsAndTheValues) {
  if (!gorvex_test::python_can_import("shapefile"))
    GORVEX_ORACLE_SKIP() << "pyshp (python3 -m pip install pyshp) is not installed";
  gorvex_test::TempDir tmp("gorvex-kxshp-pyshp");
  ASSERT_TRUE(tmp.ok());

  Layer l("parcels");
  l.add_field({"id", FieldType::Integer});
  l.add_field({"area", FieldType::Float, 0, 3, true});
  l.add_field({"name", FieldType::Text, 12, 0, true});
  l.add_field({"ok", FieldType::Boolean});
  // Counter-clockwise exteriors and clockwise holes, as GeoJSON writes them.
  const std::vector<Coord> ccw = {Coord::xy(0, 0), Coord::xy(10, 0), Coord::xy(10, 10), Coord::xy(0, 10)};
  const std::vector<Coord> cw_hole = {Coord::xy(2, 2), Coord::xy(2, 4), Coord::xy(4, 4), Coord::xy(4, 2)};
  const std::vector<Coord> far = {Coord::xy(20, 20), Coord::xy(21, 20), Coord::xy(21, 21), Coord::xy(20, 21)};
  Feature a;
  a.geometry = Geometry::polygon(ccw, {cw_hole});
  a.attributes = {FieldValue::integer(-12345678901), FieldValue::real(96.5), FieldValue::text("Zürich"),
                  FieldValue::boolean(true)};
  Feature b;
  b.geometry = Geometry(MultiPolygon{{Polygon{ccw, {}}, Polygon{far, {}}}});
  b.attributes = {FieldValue::integer(7), FieldValue::real(-0.25), FieldValue::text("x"), FieldValue::boolean(false)};
  l.push(a);
  l.push(b);
  const std::string shp = tmp.path() + "/parcels.shp";
  ASSERT_TRUE(shapefile::write(l, shp).ok());

  const std::string script = R"(
import json, sys, shapefile
r = shapefile.Reader(sys.argv[1], encoding="utf-8")
out = {"fields": [f[:4] for f in r.fields[1:]], "records": [list(x) for x in r.records()], "shapes": []}
for s in r.shapes():
    out["shapes"].append({"type": s.shapeType, "parts": list(s.parts), "points": [list(p) for p in s.points]})
print(json.dumps(out))
)";
  gorvex_test::ProgramRun run = gorvex_test::run_python_code(script, {shp}, {.timeout_s = 120});
  ASSERT_TRUE(run.ok()) << run.out;
  const json got = json::parse(run.out);
  EXPECT_EQ(got["fields"], json::parse(R"([["id","N",12,0],["area","N",14,3],["name","C",12,0],["ok","L",1,0]])"));
  EXPECT_EQ(got["records"], json::parse(R"([[-12345678901, 96.5, "Zürich", true], [7, -0.25, "x", false]])"));
  ASSERT_EQ(got["shapes"].size(), 2u);
  for (const json& s : got["shapes"]) {
    EXPECT_EQ(s["type"], 5);
    const std::vector<int> parts = s["parts"];
    const auto& pts = s["points"];
    for (size_t p = 0; p < parts.size(); ++p) {
      const size_t end = p + 1 < parts.size() ? size_t(parts[p + 1]) : pts.size();
      std::vector<Coord> ring;
      for (size_t i = size_t(parts[p]); i < end; ++i) ring.push_back(Coord::xy(pts[i][0], pts[i][1]));
      ASSERT_GE(ring.size(), 4u);
      EXPECT_EQ(ring.front(), ring.back()) << "ring " << p << " is closed";
      const bool hole = parts.size() == 2 && s == got["shapes"][0] && p == 1;
      EXPECT_EQ(signed_area(ring, YAxis::Up) < 0, !hole) << "exteriors clockwise, holes counter-clockwise";
    }
  }
  EXPECT_EQ(got["shapes"][0]["parts"], json::parse("[0, 5]"));
  EXPECT_EQ(got["shapes"][1]["parts"], json::parse("[0, 5]"));
}

}  // namespace
