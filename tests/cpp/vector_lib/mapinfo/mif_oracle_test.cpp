// A MIF/MID pair written and read back through the vector format registry,
// geometries compared by shapely's topological equality (rings may come back
// closed, regions as a Polygon or MultiPolygon by containment). Skipped when
// python3 or shapely is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../test_support.h"
#include "support/oracle_skip.h"
#include "support/temp_dir.h"
#include "vector_lib/registry/vector_registry.h"

namespace kxvector::mapinfo {
namespace {

std::vector<Coord> xys(std::initializer_list<std::pair<double, double>> pts) {
  std::vector<Coord> out;
  for (auto [x, y] : pts) out.push_back(Coord::xy(x, y));
  return out;
}

constexpr const char* kEqualsScript = R"(
import sys
try:
    import shapely
except ImportError:
    sys.exit(77)
def load(path):
    return [None if l.strip() == "-" else shapely.from_wkb(bytes.fromhex(l.strip())) for l in open(path) if l.strip()]
a, b = load(sys.argv[1]), load(sys.argv[2])
bad = [i for i, (x, y) in enumerate(zip(a, b)) if (x is None) != (y is None) or (x is not None and not x.equals(y))]
print("OK" if len(a) == len(b) and not bad else "FAIL %d/%d %s" % (len(a), len(b), bad))
)";

std::string wkb_lines(const Layer& l) {
  std::string out;
  for (const Feature& f : l.features) out += (f.geometry ? testing::to_hex(f.geometry->to_wkb()) : "-") + "\n";
  return out;
}

TEST(MifOracle, WriteThenReadGivesShapelyEqualGeometriesAndEqualValues) {
  if (!gorvex_test::python_can_import("shapely")) GORVEX_ORACLE_SKIP() << "python3 with shapely is not available";
  gorvex_test::TempDir dir("mif-oracle");
  ASSERT_TRUE(dir.ok());

  const auto shell = xys({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  const auto hole_a = xys({{1, 1}, {3, 1}, {3, 3}, {1, 3}});
  const auto hole_b = xys({{6, 6}, {8, 6}, {8, 8}});
  const auto island = xys({{20, 0}, {30, 0}, {30, 10}, {20, 10}, {20, 0}});
  const auto island_hole = xys({{22, 2}, {24, 2}, {24, 4}});
  const std::optional<Geometry> geometries[] = {
      Geometry::point(1.25, -3.5),
      Geometry::line_string(xys({{0, 0}, {3, 4}})),
      Geometry::line_string(xys({{0, 0}, {3, 4}, {6, 0}, {0.1, 1e-7}})),
      Geometry::polygon(shell, {hole_a, hole_b}),
      Geometry(MultiPoint{xys({{1, 1}, {2, 2}, {-1e6, 1e6}})}),
      Geometry(MultiLineString{{xys({{6, 0}, {3, 4}, {0, 0}}), xys({{20, 20}, {21, 22}})}}),
      Geometry::multi_polygon({{shell, {hole_a}}, {island, {island_hole}}}),
      // A polygon inside another polygon's hole is a third shell.
      Geometry::multi_polygon({{shell, {xys({{2, 2}, {8, 2}, {8, 8}, {2, 8}})}}, {xys({{4, 4}, {6, 4}, {6, 6}}), {}}}),
      std::nullopt,
  };
  Layer l = Layer("kinds").with_epsg(4326);
  for (auto [name, type] : {std::pair{"i", FieldType::Integer}, {"f", FieldType::Float}, {"t", FieldType::Text},
                            {"b", FieldType::Boolean}, {"d", FieldType::Date}, {"dt", FieldType::DateTime}})
    l.add_field(FieldDef(name, type));
  int64_t i = 0;
  for (const auto& g : geometries) {
    Feature f;
    f.fid = static_cast<uint64_t>(i);
    f.geometry = g;
    f.attributes = {FieldValue::integer(i * 1000 - 3), FieldValue::real(0.1 * static_cast<double>(i)),
                    FieldValue::text("a, \"b\"; " + std::to_string(i)), FieldValue::boolean(i % 2 == 0),
                    FieldValue::date("2024-01-0" + std::to_string(i + 1)), FieldValue::date_time("2024-01-02T03:04:05")};
    if (i == 3) f.attributes = {FieldValue::null(), FieldValue::null(), FieldValue::null()};
    l.push(std::move(f));
    ++i;
  }

  const std::string path = dir.file("kinds.mif");
  auto written = vector_format::write(VectorFormat::MapInfo, l, path);
  ASSERT_TRUE(written.ok()) << written.error().text();
  auto back = kxvector::read(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  const Layer& r = back.value();
  ASSERT_TRUE(r.crs);
  EXPECT_EQ(r.crs->epsg, 4326u);
  ASSERT_EQ(r.features.size(), l.features.size());
  ASSERT_EQ(r.schema.size(), l.schema.size());
  for (size_t j = 0; j < l.schema.size(); ++j) {
    EXPECT_EQ(r.schema.field(j).name, l.schema.field(j).name);
    EXPECT_EQ(r.schema.field(j).field_type, l.schema.field(j).field_type);
  }
  EXPECT_EQ(r.schema.field(2).width, 254u);  // text columns are written as Char(254)
  for (size_t k = 0; k < l.features.size(); ++k) {
    for (size_t j = 0; j < l.schema.size(); ++j) EXPECT_EQ(r.features[k].get(j), l.features[k].get(j)) << k << "/" << j;
  }

  const std::string a = dir.write("a.txt", wkb_lines(l));
  const std::string b = dir.write("b.txt", wkb_lines(r));
  const auto run = gorvex_test::run_python_code(kEqualsScript, {a, b}, {.timeout_s = 120, .output_cap = 1 << 16});
  if (!run.started || run.exit_code == 77) GORVEX_ORACLE_SKIP() << "python3 with shapely is not available";
  EXPECT_EQ(run.out, "OK\n");
}

// GDAL writes a style clause (Pen, Brush, Symbol) after each geometry and
// 64-bit integers as LargeInt: we read its MIF with the values and geometries
// GDAL reads back.
constexpr const char* kGdalMifScript = R"(
import sys, os
try:
    import geopandas, pyogrio, shapely
    from shapely.geometry import Point, MultiPoint, LineString, MultiLineString, Polygon, MultiPolygon
except ImportError:
    sys.exit(77)
d = sys.argv[2]
if sys.argv[1] == "make":
    shell = [(0, 0), (10, 0), (10, 10), (0, 10)]
    geoms = [Point(1.25, -3.5), LineString([(0, 0), (3, 4)]), LineString([(0, 0), (3, 4), (6, 0.5)]),
             Polygon(shell, [[(1, 1), (3, 1), (3, 3)]]), MultiLineString([[(0, 0), (1, 1)], [(2, 2), (3, 3), (4, 2)]]),
             MultiPolygon([Polygon([(0, 0), (1, 0), (1, 1)]), Polygon([(5, 5), (6, 5), (6, 6)])]),
             MultiPoint([(1, 2), (3, 4)])]
    frame = geopandas.GeoDataFrame({"name": ["p%d" % i for i in range(len(geoms))],
                                    "n": [2 ** 40 + i for i in range(len(geoms))],
                                    "x": [i / 8 for i in range(len(geoms))]}, geometry=geoms, crs="EPSG:4326")
    pyogrio.write_dataframe(frame, os.path.join(d, "gdal.mif"), driver="MapInfo File")
    sys.exit(0)
frame = pyogrio.read_dataframe(os.path.join(d, "gdal.mif"))
ours = open(os.path.join(d, "ours.txt")).read().splitlines()
bad = []
for (_, row), line in zip(frame.iterrows(), ours):
    name, n, x, wkb = line.split("|")
    if [name, n, x] != [row["name"], str(row["n"]), "%.17g" % row["x"]] or not shapely.from_wkb(bytes.fromhex(wkb)).equals(row.geometry):
        bad.append(line)
print("OK" if len(ours) == len(frame) and not bad else "FAIL %d/%d %s" % (len(ours), len(frame), bad))
)";

TEST(MifOracle, GdalWrittenMifReadsAsGdalReadsIt) {
  gorvex_test::TempDir dir("mif-gdal");
  ASSERT_TRUE(dir.ok());
  const auto made = gorvex_test::run_python_code(kGdalMifScript, {"make", dir.path()}, {.timeout_s = 120, .output_cap = 1 << 16});
  if (!made.started || made.exit_code == 77) GORVEX_ORACLE_SKIP() << "python3 with geopandas and pyogrio is not available";
  ASSERT_EQ(made.exit_code, 0) << made.out;

  auto read = kxvector::read(dir.file("gdal.mif"));
  ASSERT_TRUE(read.ok()) << read.error().text();
  const Layer& l = read.value();
  ASSERT_EQ(l.schema.size(), 3u);
  EXPECT_EQ(l.schema.field(1).field_type, FieldType::Integer);  // LargeInt
  ASSERT_TRUE(l.crs);
  EXPECT_EQ(l.crs->epsg, 4326u);
  std::string lines;
  for (const Feature& f : l.features) {
    char number[40];
    std::snprintf(number, sizeof number, "%.17g", f.get(2).if_float() ? *f.get(2).if_float() : -1.0);
    lines += (f.get(0).if_text() ? *f.get(0).if_text() : "?") + "|" +
             (f.get(1).if_integer() ? std::to_string(*f.get(1).if_integer()) : "?") + "|" + number + "|" +
             (f.geometry ? testing::to_hex(f.geometry->to_wkb()) : "") + "\n";
  }
  dir.write("ours.txt", lines);
  const auto run = gorvex_test::run_python_code(kGdalMifScript, {"check", dir.path()}, {.timeout_s = 120, .output_cap = 1 << 16});
  EXPECT_EQ(run.out, "OK\n");
}

}  // namespace
}  // namespace kxvector::mapinfo
