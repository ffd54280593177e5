// MIF/MID both ways against GDAL (pyogrio): a pair GDAL writes (style
// clauses, LargeInt, Date and DateTime digits) reads as GDAL reads it; a
// pair we write reads in GDAL with our values and types (64-bit integers
// whole, dates as dates). Skipped when python3 with pyogrio, pyarrow and
// shapely is missing (a failure under CI).
#include <gtest/gtest.h>

#include <string>

#include "../gdal_layers.h"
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

// Writes gdal.mif in the folder given; exit 77 without the modules.
constexpr const char* kGdalWrites = R"(
import sys, os
try:
    import numpy as np, shapely, pyogrio.raw
except ImportError:
    sys.exit(77)
shell = [(0, 0), (10, 0), (10, 10), (0, 10)]
geoms = [shapely.Polygon(shell, [[(2, 2), (4, 2), (4, 4), (2, 4)]]),
         shapely.MultiPolygon([shapely.Polygon([(20, 0), (30, 0), (30, 10)]),
                               shapely.Polygon([(40, 0), (50, 0), (50, 10), (40, 10)], [[(42, 2), (44, 2), (44, 4)]])]),
         shapely.LineString([(0, 0), (3.25, 4.5)]), shapely.LineString([(0, 0), (3, 4), (6, 0.125)]),
         shapely.MultiLineString([[(0, 0), (1, 1)], [(2, 2), (3, 3), (4, 2)]]),
         shapely.Point(-71.0625, 42.25), shapely.MultiPoint([(1, 2), (3, 4)])]
n = len(geoms)
long_text = "Zürich — Grüezi " + "w" * 300
fields = {
    "name": np.array([long_text, "東京", "a, \"quoted\" b", "", "x", "y", "z"], dtype=object),
    "big": np.array([2**40 + 1, -3000000000, 2**53 + 1, 0, 2**63 - 1, -2**63, 5], dtype="int64"),
    "small": np.array([7, -2147483648, 2147483647, 0, 1, 2, 3], dtype="int32"),
    "real": np.array([2.0, 0.1, -1e-7, 1e300, -0.5, 12.25, 3.0]),
    "day": np.array(["1291-08-01", "2024-02-29", "NaT", "1970-01-01", "2000-01-01", "1900-01-01", "2099-12-31"],
                    dtype="datetime64[D]"),
    "stamp": np.array(["2024-01-31T12:34:56.789", "NaT", "1999-12-31T23:59:59", "2000-01-01T00:00:00",
                       "2024-01-31T00:00:01", "2024-01-31T12:00:00", "2024-01-31T12:00:00.5"], dtype="datetime64[ms]"),
}
pyogrio.raw.write(os.path.join(sys.argv[1], "gdal.mif"), geometry=np.array([shapely.to_wkb(g) for g in geoms], dtype=object),
                  field_data=list(fields.values()), fields=list(fields), driver="MapInfo File",
                  geometry_type="Unknown", crs="EPSG:4326")
)";

TEST(MifGdal, GdalWrittenPairReadsAsGdalReadsIt) {
  if (!testing::gdal_oracle_available()) GORVEX_ORACLE_SKIP() << "python3 with pyogrio, pyarrow and shapely is missing";
  gorvex_test::TempDir dir("mif-gdal-read");
  ASSERT_TRUE(dir.ok());
  const auto made = gorvex_test::run_python_code(kGdalWrites, {dir.path()}, {.timeout_s = 120, .merge_stderr = true});
  if (made.exit_code == 77) GORVEX_ORACLE_SKIP() << "python3 with pyogrio and shapely is missing";
  ASSERT_EQ(made.exit_code, 0) << made.out;

  auto read = kxvector::read(dir.file("gdal.mif"));
  ASSERT_TRUE(read.ok()) << read.error().text();
  Layer l = std::move(read).value();
  l.name = "gdal";  // GDAL names the layer by the file
  const std::pair<const char*, FieldType> want[] = {{"name", FieldType::Text},  {"big", FieldType::Integer},
                                                    {"small", FieldType::Integer}, {"real", FieldType::Float},
                                                    {"day", FieldType::Date},    {"stamp", FieldType::DateTime}};
  ASSERT_EQ(l.schema.size(), std::size(want));
  for (size_t k = 0; k < std::size(want); ++k) {
    EXPECT_EQ(l.schema.field(k).name, want[k].first);
    EXPECT_EQ(l.schema.field(k).field_type, want[k].second) << want[k].first;
  }
  ASSERT_EQ(l.features.size(), 8u);  // GDAL writes the multipoint as points
  EXPECT_EQ(l.features[2].get(1), FieldValue::integer(9007199254740993));
  EXPECT_EQ(l.features[0].get(4), FieldValue::date("1291-08-01"));
  EXPECT_EQ(l.features[0].get(5), FieldValue::date_time("2024-01-31T12:34:56.789"));
  EXPECT_TRUE(l.features[2].get(4).is_null());

  const std::string expected = dir.write("expected.json", testing::layers_json({l}));
  const auto run = testing::gdal_report(dir.file("gdal.mif"), expected, true);
  EXPECT_EQ(run.out, "OK\n");
}

TEST(MifGdal, OurPairReadsInGdalWithOurValuesAndTypes) {
  if (!testing::gdal_oracle_available()) GORVEX_ORACLE_SKIP() << "python3 with pyogrio, pyarrow and shapely is missing";
  gorvex_test::TempDir dir("mif-gdal-write");
  ASSERT_TRUE(dir.ok());
  Layer l("kinds");
  for (auto [name, type] : {std::pair{"name", FieldType::Text}, {"big", FieldType::Integer},
                            {"small", FieldType::Integer}, {"real", FieldType::Float}, {"day", FieldType::Date},
                            {"stamp", FieldType::DateTime}, {"flag", FieldType::Boolean}})
    l.add_field(FieldDef(name, type));
  const auto shell = xys({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  const Geometry geometries[] = {
      Geometry::polygon(shell, {xys({{2, 2}, {2, 4}, {4, 4}, {4, 2}})}),
      Geometry::multi_polygon({{xys({{20, 0}, {30, 0}, {30, 10}}), {}},
                               {xys({{40, 0}, {50, 0}, {50, 10}, {40, 10}}), {xys({{42, 2}, {44, 2}, {44, 4}})}}}),
      Geometry::line_string(xys({{0, 0}, {3.25, 4.5}})),
      Geometry::line_string(xys({{0, 0}, {3, 4}, {6, -0.125}})),
      Geometry(MultiLineString{{xys({{6, 0}, {3, 4}}), xys({{10, 0}, {10, 10}, {12, 12}})}}),
      Geometry::point(-71.0625, 42.25),
      Geometry(MultiPoint{xys({{1, 1}, {2, 2}})}),
  };
  const std::string long_text = "Zürich — Grüezi " + std::string(300, 'w');
  const std::vector<FieldValue> rows[] = {
      {FieldValue::text(long_text), FieldValue::integer(1099511627777), FieldValue::integer(7), FieldValue::real(2.0),
       FieldValue::date("1291-08-01"), FieldValue::date_time("2024-01-31T12:34:56.789"), FieldValue::boolean(true)},
      {FieldValue::text("東京"), FieldValue::integer(-3000000000), FieldValue::null(), FieldValue::real(0.1),
       FieldValue::null(), FieldValue::null(), FieldValue::boolean(false)},
      {FieldValue::text("a, \"quoted\" b"), FieldValue::integer(9007199254740993), FieldValue::integer(-2147483648),
       FieldValue::real(-1e-7), FieldValue::date("2024-02-29"), FieldValue::date_time("1999-12-31T23:59:59"),
       FieldValue::null()},
      {FieldValue::null(), FieldValue::integer(0), FieldValue::integer(2147483647), FieldValue::real(1e300),
       FieldValue::date("2000-01-01"), FieldValue::date_time("2000-01-01T00:00:00"), FieldValue::boolean(true)},
      {FieldValue::text(""), FieldValue::integer(-9223372036854775807LL - 1), FieldValue::integer(0),
       FieldValue::null(), FieldValue::null(), FieldValue::null(), FieldValue::null()},
      {FieldValue::text("pt"), FieldValue::integer(9223372036854775807LL), FieldValue::integer(1), FieldValue::real(-0.5),
       FieldValue::date("1970-01-01"), FieldValue::date_time("1970-01-01T00:00:00"), FieldValue::boolean(false)},
      {FieldValue::text("mp"), FieldValue::null(), FieldValue::integer(2), FieldValue::real(12.25),
       FieldValue::date("2099-12-31"), FieldValue::date_time("2099-12-31T23:59:59"), FieldValue::boolean(true)},
  };
  for (size_t i = 0; i < std::size(geometries); ++i) {
    Feature f;
    f.fid = i;
    f.geometry = geometries[i];
    f.attributes = rows[i];
    l.push(std::move(f));
  }
  const std::string path = dir.file("kinds.mif");
  auto written = vector_format::write(VectorFormat::MapInfo, l, path);
  ASSERT_TRUE(written.ok()) << written.error().text();
  const std::string expected = dir.write("expected.json", testing::layers_json({l}));
  const auto run = testing::gdal_report(path, expected, true);
  if (run.exit_code == 77) GORVEX_ORACLE_SKIP() << "python3 with pyogrio, pyarrow and shapely is missing";
  EXPECT_EQ(run.out, "OK\n");

  // We read our pair back with the same values and types.
  auto back = kxvector::read(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  const Layer& r = back.value();
  ASSERT_EQ(r.schema.size(), l.schema.size());
  for (size_t k = 0; k < l.schema.size(); ++k) EXPECT_EQ(r.schema.field(k).field_type, l.schema.field(k).field_type);
  ASSERT_EQ(r.features.size(), l.features.size());
  for (size_t i = 0; i < l.features.size(); ++i)
    for (size_t k = 0; k < l.schema.size(); ++k) {
      // An empty text ("") and a null (an empty cell) both come back as written.
      EXPECT_EQ(r.features[i].get(k), l.features[i].get(k)) << i << "/" << k;
    }
}

}  // namespace
}  // namespace kxvector::mapinfo
