// Cross-checks of the WKB codec against shapely (GEOS) as an independent
// implementation: what we write, shapely reads as the intended geometry; what
// shapely writes in every byte order and flavour, we read with the same
// coordinates. Skipped when python3 or shapely is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "vector_lib/geometry.h"
#include "vector_lib/test_support.h"
#include "support/oracle_skip.h"

namespace kxvector {
namespace {

using testing::from_hex;
using testing::kOracleMissing;
using testing::run_python;
using testing::to_hex;
using testing::xy;
using testing::xyz;

std::vector<std::string> run_oracle_lines(const std::string& script, const std::vector<std::string>& args,
                                          bool& skipped) {
  skipped = false;
  auto run = run_python(script, args);
  if (!run || run->exit_code == kOracleMissing) {
    skipped = true;
    return {};
  }
  EXPECT_EQ(run->exit_code, 0) << run->out;
  std::vector<std::string> lines;
  std::istringstream in(run->out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Coord xym(double x, double y, double m) { return Coord::xym(x, y, m); }
Coord xyzm(double x, double y, double z, double m) { return Coord::xyzm(x, y, z, m); }

// Shapely reads each of our blobs and compares it, coordinates, dimensions
// and structure, with the WKT stating what the blob should hold.
const char* kReadOurs = R"(
import sys
try:
    import shapely
except ImportError:
    sys.exit(77)
args = sys.argv[1:]
for h, w in zip(args[0::2], args[1::2]):
    try:
        g = shapely.from_wkb(bytes.fromhex(h))
    except Exception as e:
        print("FAIL shapely refused:", e)
        continue
    e = shapely.from_wkt(w)
    if shapely.equals_identical(g, e):
        print("OK")
    else:
        print("FAIL", shapely.to_wkt(g, rounding_precision=-1, output_dimension=4))
)";

TEST(WkbOracle, ShapelyReadsOurWkbAsTheSameGeometry) {
  const Coord a = xy(0, 0), b = xy(10, 0), c = xy(10, 10), d = xy(0, 10);
  const std::vector<std::pair<Geometry, std::string>> cases = {
      {Geometry::point(1, 2), "POINT (1 2)"},
      {Geometry::point(xyz(-179.5, 0.1, -11034)), "POINT Z (-179.5 0.1 -11034)"},
      {Geometry::point(xym(1, 2, 3)), "POINT (1 2)"},  // m is not written
      {Geometry::line_string({}), "LINESTRING EMPTY"},
      {Geometry::line_string({xyz(0, 0, 5), xy(1, 1)}), "LINESTRING Z (0 0 5, 1 1 0)"},
      {Geometry::polygon({a, b, c, d}, {{xy(2, 2), xy(2, 4), xy(4, 4)}}),
       "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 2 4, 4 4, 2 2))"},
      {Geometry::polygon({a, b, c, a}), "POLYGON ((0 0, 10 0, 10 10, 0 0))"},
      {Geometry::polygon({}), "POLYGON EMPTY"},
      {Geometry(MultiPoint{{xy(1, 2), xy(3, 4)}}), "MULTIPOINT ((1 2), (3 4))"},
      {Geometry(MultiPoint{}), "MULTIPOINT EMPTY"},
      {Geometry(MultiLineString{{{a, xy(1, 1)}, {xy(2, 2), xy(3, 3), xy(4, 5)}}}),
       "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3, 4 5))"},
      {Geometry(MultiPolygon{{Polygon{{xyz(0, 0, 1), xyz(1, 0, 1), xyz(1, 1, 1)}, {}},
                              Polygon{{xyz(5, 5, 2), xyz(6, 5, 2), xyz(6, 6, 2)}, {}}}}),
       "MULTIPOLYGON Z (((0 0 1, 1 0 1, 1 1 1, 0 0 1)), ((5 5 2, 6 5 2, 6 6 2, 5 5 2)))"},
      {Geometry(GeometryCollection{{Geometry::point(1, 2), Geometry::line_string({a, xy(1, 1)}),
                                    Geometry(GeometryCollection{{Geometry::polygon({a, xy(1, 0), xy(0, 1)})}})}}),
       "GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (0 0, 1 1), GEOMETRYCOLLECTION (POLYGON ((0 0, 1 0, 0 1, 0 0))))"},
      {Geometry(GeometryCollection{{Geometry::point(xyz(1, 2, 3)), Geometry::line_string({xyz(0, 0, 0), xyz(1, 1, 1)})}}),
       "GEOMETRYCOLLECTION Z (POINT Z (1 2 3), LINESTRING Z (0 0 0, 1 1 1))"},
      {Geometry(GeometryCollection{}), "GEOMETRYCOLLECTION EMPTY"},
  };
  std::vector<std::string> args;
  for (const auto& [g, wkt] : cases) {
    args.push_back(to_hex(g.to_wkb()));
    args.push_back(wkt);
  }
  bool skipped;
  auto lines = run_oracle_lines(kReadOurs, args, skipped);
  if (skipped) GORVEX_ORACLE_SKIP() << "python3 with shapely is not available";
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], "OK") << cases[i].second;
}

// For each WKT, shapely writes ISO little-endian, ISO big-endian, EWKB
// little-endian with SRID 4326, and EWKB big-endian without SRID.
const char* kWriteTheirs = R"(
import sys
try:
    import shapely
except ImportError:
    sys.exit(77)
for w in sys.argv[1:]:
    g = shapely.from_wkt(w)
    s = shapely.set_srid(g, 4326)
    print(shapely.to_wkb(g, hex=True, flavor="iso", byte_order=1, output_dimension=4),
          shapely.to_wkb(g, hex=True, flavor="iso", byte_order=0, output_dimension=4),
          shapely.to_wkb(s, hex=True, flavor="extended", byte_order=1, output_dimension=4, include_srid=True),
          shapely.to_wkb(g, hex=True, flavor="extended", byte_order=0, output_dimension=4))
)";

TEST(WkbOracle, WeReadShapelyWkbInEveryOrderAndFlavour) {
  const std::vector<std::pair<std::string, Geometry>> cases = {
      {"POINT (1 2)", Geometry::point(1, 2)},
      {"POINT Z (1 2 3)", Geometry::point(xyz(1, 2, 3))},
      {"POINT M (1 2 4)", Geometry::point(xym(1, 2, 4))},
      {"POINT ZM (1 2 3 4)", Geometry::point(xyzm(1, 2, 3, 4))},
      {"LINESTRING (0 0, 1 1, 2 0.5)", Geometry::line_string({xy(0, 0), xy(1, 1), xy(2, 0.5)})},
      {"LINESTRING EMPTY", Geometry::line_string({})},
      {"LINESTRING ZM (0 0 1 2, 1 1 3 4)", Geometry::line_string({xyzm(0, 0, 1, 2), xyzm(1, 1, 3, 4)})},
      {"POLYGON ((0 0, 10 0, 10 10, 0 0), (1 1, 2 1, 2 2, 1 1))",
       Geometry::polygon({xy(0, 0), xy(10, 0), xy(10, 10)}, {{xy(1, 1), xy(2, 1), xy(2, 2)}})},
      {"POLYGON Z ((0 0 1, 1 0 2, 1 1 3, 0 0 1))", Geometry::polygon({xyz(0, 0, 1), xyz(1, 0, 2), xyz(1, 1, 3)})},
      {"POLYGON EMPTY", Geometry::polygon({})},
      {"MULTIPOINT Z ((1 2 3), (4 5 6))", Geometry(MultiPoint{{xyz(1, 2, 3), xyz(4, 5, 6)}})},
      {"MULTILINESTRING M ((0 0 1, 1 1 2), (5 5 0, 6 6 9))",
       Geometry(MultiLineString{{{xym(0, 0, 1), xym(1, 1, 2)}, {xym(5, 5, 0), xym(6, 6, 9)}}})},
      {"MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5), (5.2 5.1, 5.8 5.1, 5.8 5.7, 5.2 5.1)))",
       Geometry(MultiPolygon{{Polygon{{xy(0, 0), xy(1, 0), xy(1, 1)}, {}},
                              Polygon{{xy(5, 5), xy(6, 5), xy(6, 6)}, {{xy(5.2, 5.1), xy(5.8, 5.1), xy(5.8, 5.7)}}}}})},
      {"GEOMETRYCOLLECTION (POINT (1 2), MULTIPOINT ((3 4)), GEOMETRYCOLLECTION (LINESTRING (0 0, 1 1)))",
       Geometry(GeometryCollection{{Geometry::point(1, 2), Geometry(MultiPoint{{xy(3, 4)}}),
                                    Geometry(GeometryCollection{{Geometry::line_string({xy(0, 0), xy(1, 1)})}})}})},
      {"GEOMETRYCOLLECTION EMPTY", Geometry(GeometryCollection{})},
  };
  std::vector<std::string> args;
  for (const auto& c : cases) args.push_back(c.first);
  args.push_back("POINT EMPTY");
  bool skipped;
  auto lines = run_oracle_lines(kWriteTheirs, args, skipped);
  if (skipped) GORVEX_ORACLE_SKIP() << "python3 with shapely is not available";
  ASSERT_EQ(lines.size(), args.size());
  const char* flavours[] = {"ISO LE", "ISO BE", "EWKB LE + SRID", "EWKB BE"};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    for (const char* flavour : flavours) {
      std::string hex;
      in >> hex;
      SCOPED_TRACE(args[i] + " as " + flavour + ": " + hex);
      auto r = Geometry::from_wkb(from_hex(hex));
      ASSERT_TRUE(r.ok()) << r.error().text();
      if (i < cases.size()) {
        EXPECT_EQ(*r, cases[i].second);
      } else {
        // GEOS writes the empty point as NaN coordinates.
        ASSERT_TRUE(r->is<Point>());
        EXPECT_TRUE(std::isnan(r->as<Point>().coord.x) && std::isnan(r->as<Point>().coord.y));
      }
    }
  }
}

}  // namespace
}  // namespace kxvector
