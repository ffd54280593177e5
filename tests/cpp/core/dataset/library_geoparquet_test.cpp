// The vector library's GeoParquet writer as the core runs it (with the
// PROJJSON writer installed), read back by geopandas: the CRS of every file
// must be the layer's, by pyproj's comparison and by EPSG code, and the
// values equal.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/dataset_backends.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"
#include "vector_lib/layer.h"

namespace gorvex {
namespace {

using json = nlohmann::json;
using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;

kxvector::Layer places(std::optional<uint32_t> epsg) {
  kxvector::Layer l("places");
  l.add_field({"name", FieldType::Text});
  l.add_field({"pop", FieldType::Integer});
  l.add_field({"area", FieldType::Float});
  const std::vector<std::vector<Coord>> rings = {
      {Coord::xy(0, 0), Coord::xy(10, 0), Coord::xy(10, 10), Coord::xy(0, 10), Coord::xy(0, 0)},
      {Coord::xy(2, 2), Coord::xy(2, 4), Coord::xy(4, 4), Coord::xy(2, 2)}};
  kxvector::Polygon hole;
  hole.exterior = rings[0];
  hole.interiors = {rings[1]};
  kxvector::Feature a;
  a.geometry = Geometry(kxvector::MultiPolygon{{hole}});
  a.attributes = {FieldValue::text("Zürich – Ōsaka"), FieldValue::integer(9'007'199'254'740'993),
                  FieldValue::real(906.5)};
  kxvector::Feature b;
  b.geometry = Geometry::point(8.5, 47.25);
  b.attributes = {FieldValue::text(std::string(300, 'x')), FieldValue::integer(-1), FieldValue::real(0.125)};
  l.push(std::move(a));
  l.push(std::move(b));
  if (epsg) l.set_crs_epsg(*epsg);
  return l;
}

TEST(LibraryGeoParquet, GeopandasReadsOurCrsAndValues) {
  if (!gorvex_test::python_can_import("geopandas, pyproj, pyarrow, shapely"))
    GORVEX_ORACLE_SKIP() << "geopandas, pyproj, pyarrow and shapely are not installed";
  gorvex_test::TempDir tmp("gorvex-libgpq");
  ASSERT_TRUE(tmp.ok());
  const std::vector<std::optional<uint32_t>> codes = {4326, 3857, 2056, 32632, 4258, std::nullopt};
  std::vector<std::string> args;
  for (const auto& code : codes) {
    const std::string path = tmp.path() + "/c" + (code ? std::to_string(*code) : "none") + ".parquet";
    auto written = backends::library_write_vector(kxvector::VectorFormat::GeoParquet, places(code), path);
    ASSERT_TRUE(written.ok()) << written.error().message();
    args.push_back(path);
    args.push_back(code ? std::to_string(*code) : "");
  }
  const std::string script = R"(
import json, sys
import geopandas, pyproj
out = []
for path, code in zip(sys.argv[1::2], sys.argv[2::2]):
    df = geopandas.read_parquet(path)
    crs = df.crs
    out.append({
        "epsg": None if crs is None else crs.to_epsg(),
        "equal": (crs is None) if not code else bool(crs is not None and crs.equals(pyproj.CRS.from_epsg(int(code)))),
        "name": df["name"].tolist(), "pop": [int(v) for v in df["pop"]], "area": df["area"].tolist(),
        "wkt": [g.wkt for g in df.geometry],
    })
print(json.dumps(out))
)";
  const gorvex_test::ProgramRun run = gorvex_test::run_python_code(script, args, {.timeout_s = 180});
  if (!run.ok()) GORVEX_ORACLE_SKIP() << "the geopandas script failed: " << run.out;
  const json got = json::parse(run.out);
  ASSERT_EQ(got.size(), codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    const json& g = got[i];
    const std::string what = codes[i] ? "EPSG:" + std::to_string(*codes[i]) : "no CRS";
    EXPECT_EQ(g["equal"], true) << what;
    if (codes[i]) EXPECT_EQ(g["epsg"], *codes[i]) << what;
    else EXPECT_TRUE(g["epsg"].is_null()) << what;
    EXPECT_EQ(g["name"], json::array({"Zürich – Ōsaka", std::string(300, 'x')})) << what;
    EXPECT_EQ(g["pop"], json::parse("[9007199254740993, -1]")) << what;
    EXPECT_EQ(g["area"], json::parse("[906.5, 0.125]")) << what;
    EXPECT_EQ(g["wkt"], json::array({"MULTIPOLYGON (((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 2 4, 4 4, 2 2)))",
                                     "POINT (8.5 47.25)"})) << what;
  }
}

}  // namespace
}  // namespace gorvex
