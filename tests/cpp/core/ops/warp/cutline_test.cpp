#include "core/ops/warp/cutline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

namespace w = gorvex::ops::warp;
using gorvex::crs::SpatialRef;
using kxvector::Coord;
using kxvector::Geometry;

std::vector<std::string> rows_of(const std::vector<uint8_t>& m, size_t width) {
  std::vector<std::string> out;
  for (size_t r = 0; r * width < m.size(); ++r) {
    std::string s;
    for (size_t c = 0; c < width; ++c) s += m[r * width + c] ? '#' : '.';
    out.push_back(s);
  }
  return out;
}

w::CutlineRing square(double a, double b, bool closed) {
  w::CutlineRing r{{a, a}, {b, a}, {b, b}, {a, b}};
  if (closed) r.push_back(r.front());
  return r;
}

TEST(CutlineRasterize, SquareCoversTheCentresInside) {
  for (const bool closed : {false, true}) {
    const auto m = w::rasterize_pixel_polygons({{square(1, 3, closed)}}, 5, 5);
    EXPECT_EQ(rows_of(m, 5), (std::vector<std::string>{".....", ".##..", ".##..", ".....", "....."})) << closed;
  }
}

TEST(CutlineRasterize, HolesCutOnlyTheirOwnPolygon) {
  const w::CutlinePolygon with_hole{square(0, 6, false), square(2, 4, false)};
  EXPECT_EQ(rows_of(w::rasterize_pixel_polygons({with_hole}, 6, 6), 6),
            (std::vector<std::string>{"######", "######", "##..##", "##..##", "######", "######"}));
  // A second polygon over the hole fills it again.
  EXPECT_EQ(rows_of(w::rasterize_pixel_polygons({with_hole, {square(2, 4, false)}}, 6, 6), 6)[2], "######");
  // Parts beyond the raster are clipped; an empty polygon is skipped.
  EXPECT_EQ(rows_of(w::rasterize_pixel_polygons({{square(-5, 2, false)}, {{}}}, 3, 3), 3),
            (std::vector<std::string>{"##.", "##.", "..."}));
}

TEST(CutlineRasterize, ManyVerticesMatchAPointInPolygonTest) {
  // A star of 2000 vertices (spikes cross many rows) with a square hole.
  w::CutlineRing star;
  for (int i = 0; i < 2000; ++i) {
    const double a = i * 2 * M_PI / 2000, r = (i % 2 ? 40 : 25) + 5 * std::sin(i * 0.37);
    star.push_back({50 + r * std::cos(a), 50 + r * std::sin(a)});
  }
  const w::CutlinePolygon poly{star, square(45, 55, false)};
  const auto m = w::rasterize_pixel_polygons({poly}, 100, 100);
  // Even-odd crossing count at each centre, over every ring.
  size_t inside = 0;
  for (int r = 0; r < 100; ++r)
    for (int c = 0; c < 100; ++c) {
      const double x = c + 0.5, y = r + 0.5;
      bool in = false;
      for (const auto& ring : poly)
        for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
          const auto& p = ring[i];
          const auto& q = ring[j];
          if ((p[1] <= y) != (q[1] <= y) && x < p[0] + (q[0] - p[0]) * (y - p[1]) / (q[1] - p[1])) in = !in;
        }
      inside += in;
      ASSERT_EQ(m[r * 100 + c], in ? 1 : 0) << r << " " << c;
    }
  EXPECT_GT(inside, 2000u);
}

TEST(Cutline, FromVectorCollectsPolygonsAndTheFirstCrs) {
  kxvector::Layer plain, with_crs;
  kxvector::Feature f;
  f.geometry = Geometry(kxvector::GeometryCollection{
      {Geometry(kxvector::MultiPolygon{{kxvector::Polygon{{Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)}, {}},
                                        kxvector::Polygon{{Coord::xy(5, 5), Coord::xy(6, 5), Coord::xy(6, 6)}, {}}}}),
       Geometry::line_string({Coord::xy(0, 0), Coord::xy(9, 9)})}});
  plain.features.push_back(f);
  plain.features.push_back(kxvector::Feature{});  // no geometry
  with_crs.features.push_back(f);
  SpatialRef::from_epsg(4326).value().apply_to_layer(with_crs);
  auto c = w::Cutline::from_vector({plain, with_crs});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value().polygons.size(), 4u);
  ASSERT_TRUE(c.value().crs);
  EXPECT_EQ(c.value().crs->epsg, std::optional<uint32_t>(4326));

  kxvector::Layer lines;
  kxvector::Feature lf;
  lf.geometry = Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1)});
  lines.features.push_back(lf);
  auto none = w::Cutline::from_vector({lines});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "the cutline has no polygons");
}

TEST(Cutline, MaskInSourcePixelsAndTransformFailure) {
  w::Cutline c;
  c.polygons = {{{{110, 890}, {130, 890}, {130, 870}, {110, 870}}}};
  // Grid origin (100, 900), 10 m pixels: the square covers columns and rows 1-2.
  auto m = w::cutline_mask(c, {100, 10, 0, 900, 0, -10}, SpatialRef{}, 4, 4);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(rows_of(m.value(), 4), (std::vector<std::string>{"....", ".##.", ".##.", "...."}));

  auto bad = w::cutline_mask(c, {100, 0, 0, 900, 0, -10}, SpatialRef{}, 4, 4);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "invalid geotransform");

  // A vertex outside the source CRS's domain.
  c.crs = SpatialRef::from_epsg(4326).value();
  c.polygons = {{{{0, 0}, {1, 0}, {0, 91}}}};
  auto fail = w::cutline_mask(c, {100, 10, 0, 900, 0, -10}, SpatialRef::from_epsg(3857).value(), 4, 4);
  ASSERT_FALSE(fail.ok());
  EXPECT_EQ(fail.error().text(),
            "coordinate reference system: cannot transform the cutline point (0, 91) from EPSG:4326 to the "
            "raster's CRS; the cutline says EPSG:4326 longitudes and latitudes, and these are not: give it its "
            "CRS (a GeoJSON \"crs\" member, or a Layer that has its CRS)");
}

TEST(Cutline, CropExtentKeepsEveryPixelWhoseCentreIsInsideWithoutReprojection) {
  // Source pixels of 10 m from x = 0, y = 100 (north); centres at 5, 15, ...
  const w::Geotransform g{0, 10, 0, 100, 0, -10};
  struct Case {
    double x0, x1;
    double ex0, ex1;
  };
  for (const Case k : {Case{23, 76, 20, 80}, Case{26, 74, 30, 70}, Case{20.005, 79.996, 20, 80}}) {
    w::Cutline c;
    c.polygons = {{{{k.x0, 10}, {k.x1, 10}, {k.x1, 90}, {k.x0, 90}}}};
    auto e = w::crop_extent(c, g, SpatialRef{}, SpatialRef{}, false);
    ASSERT_TRUE(e.ok());
    EXPECT_NEAR(e.value()[0], k.ex0, 1e-9);
    EXPECT_NEAR(e.value()[2], k.ex1, 1e-9);
    EXPECT_NEAR(e.value()[1], 10, 1e-9);
    EXPECT_NEAR(e.value()[3], 90, 1e-9);
    // With tr given the extent is used as it is.
    auto raw = w::crop_extent(c, g, SpatialRef{}, SpatialRef{}, true);
    EXPECT_EQ(raw.value()[0], k.x0);
  }
}

}  // namespace
