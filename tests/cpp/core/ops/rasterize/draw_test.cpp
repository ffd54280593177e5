// The drawing layer of rasterization: the Burner's conversions and spans,
// the all-touched tracer's pixel order, ring preparation.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "core/ops/rasterize/draw.h"

namespace gorvex::ops::rasterize {
namespace {

using Pixels = std::vector<std::pair<int, int>>;  // (row, column) in burning order

// The pixels one segment burns on a 5 x 5 raster, in row-major order: the
// tracer records every burned pixel in the burner's seen set (add mode).
Pixels traced(double x0, double y0, double x1, double y1, bool polygon = false) {
  std::vector<double> band(25, 0.0);
  std::vector<double> value{1};
  Burner<double> b;
  b.bands = {std::span<double>(band)};
  b.rows = 5;
  b.width = 5;
  b.values = value;
  b.add = true;
  std::unordered_set<int64_t> seen;
  b.seen = &seen;
  b.record = true;
  Parts p;
  p.xs = {x0, x1};
  p.ys = {y0, y1};
  p.part_lengths = {2};
  image_line_all_touched(b, 5, 5, p, polygon);
  Pixels out;
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c)
      if (seen.count(pixel_key(r, c))) {
        out.emplace_back(r, c);
        EXPECT_EQ(band[static_cast<size_t>(r * 5 + c)], 1.0);  // burned once
      }
  return out;
}

TEST(AllTouched, TracesThePixelsASegmentPassesThrough) {
  // Pixels as a set (row-major order); the walk's own order is checked by
  // the oracle tests.
  EXPECT_EQ(traced(0.5, 0.5, 2.5, 2.5), (Pixels{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(traced(0.5, 2.5, 2.5, 0.5), (Pixels{{0, 2}, {1, 1}, {1, 2}, {2, 0}, {2, 1}}));
  EXPECT_EQ(traced(0.2, 0.5, 3.7, 1.5), (Pixels{{0, 0}, {0, 1}, {1, 1}, {1, 2}, {1, 3}}));
  EXPECT_EQ(traced(0.5, 0.5, 0.5, 3.0), (Pixels{{0, 0}, {1, 0}, {2, 0}}));
  EXPECT_EQ(traced(0.5, 3.0, 0.5, 0.5), (Pixels{{0, 0}, {1, 0}, {2, 0}}));
  EXPECT_EQ(traced(1.0, 0.5, 1.0, 3.5), (Pixels{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(traced(1.0, 0.5, 1.0, 3.5, true), Pixels{});
  EXPECT_EQ(traced(0.0, 1.0, 3.0, 1.0), (Pixels{{1, 0}, {1, 1}, {1, 2}}));
  EXPECT_EQ(traced(0.0, 1.0, 3.0, 1.0, true), Pixels{});
  EXPECT_EQ(traced(-2, -1, 6, 3), (Pixels{{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}));
  EXPECT_EQ(traced(-3, 1, -1, 4), Pixels{});
  EXPECT_EQ(traced(1, 1, 3e9, 2), Pixels{});
}

TEST(Burner, ConvertsSaturatesAndClipsSpans) {
  EXPECT_EQ(to_sample<uint8_t>(300), 255);
  EXPECT_EQ(to_sample<uint8_t>(-5), 0);
  EXPECT_EQ(to_sample<uint8_t>(2.5), 3);
  EXPECT_EQ(to_sample<int8_t>(-2.5), -3);
  EXPECT_EQ(to_sample<int32_t>(NAN), 0);
  EXPECT_TRUE(std::isnan(to_sample<double>(NAN)));
  EXPECT_EQ(to_sample<float>(0.1), 0.1f);
  EXPECT_EQ(to_sample<float>(1e40), INFINITY);
  EXPECT_EQ(to_sample<uint64_t>(1e30), UINT64_MAX);
  EXPECT_EQ(to_sample<int64_t>(-1e30), INT64_MIN);
  EXPECT_EQ(to_sample<int64_t>(9223372036854775807.0), INT64_MAX);
  // Halves rounding to one past a signed maximum saturate, not wrap.
  EXPECT_EQ(to_sample<int8_t>(127.5), 127);
  EXPECT_EQ(to_sample<int16_t>(32767.5), 32767);
  EXPECT_EQ(to_sample<int32_t>(2147483647.5), INT32_MAX);
  EXPECT_EQ(to_sample<int8_t>(-128.5), -128);

  std::vector<uint8_t> row(6, 0);
  Burner<uint8_t> b;
  b.bands = {std::span<uint8_t>(row)};
  b.rows = 1;
  b.width = 6;
  std::vector<double> v{9};
  b.values = v;
  b.scanline(0, 5, 3);
  EXPECT_EQ(row, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
  b.scanline(0, -10, 2);
  EXPECT_EQ(row, (std::vector<uint8_t>{9, 9, 9, 0, 0, 0}));
  b.scanline(1, 0, 5);  // a row this burner does not hold
  b.scanline(0, 7, 9);
  EXPECT_EQ(row, (std::vector<uint8_t>{9, 9, 9, 0, 0, 0}));
  b.add = true;
  std::vector<double> ten{250};
  b.values = ten;
  b.burn(0, 0);
  EXPECT_EQ(row[0], 255);
  std::vector<double> nan{NAN};
  b.values = nan;
  b.burn(0, 1);
  EXPECT_EQ(row[1], 0);
}

TEST(Parts, RingsAreClosedAndTurnedLinesReversed) {
  using kxvector::Coord;
  Parts p;
  p.push_ring({Coord::xy(0, 0), Coord::xy(10, 0), Coord::xy(10, 10), Coord::xy(0, 10)});
  EXPECT_EQ(p.xs, (std::vector<double>{0, 0, 10, 10, 0}));
  EXPECT_EQ(p.ys, (std::vector<double>{0, 10, 10, 0, 0}));
  Parts q;
  q.push_ring({Coord::xy(0, 0), Coord::xy(0, 10), Coord::xy(10, 10), Coord::xy(10, 0), Coord::xy(0, 0)});
  EXPECT_EQ(q.xs, (std::vector<double>{0, 0, 10, 10, 0}));
  q.push_ring({});
  EXPECT_EQ(q.part_lengths, (std::vector<size_t>{5}));
  Parts line;
  collect(kxvector::Geometry::line_string({Coord::xy(0, 0), Coord::xy(5, 0), Coord::xy(5, 5)}), line);
  EXPECT_EQ(line.xs, (std::vector<double>{5, 5, 0}));
  EXPECT_EQ(line.ys, (std::vector<double>{5, 0, 0}));
  // Multi-part geometries: split unless add keeps them whole.
  kxvector::MultiPolygon mp;
  for (int k = 0; k < 3; ++k) mp.polygons.push_back({{Coord::xy(k, 0), Coord::xy(k + 1, 0), Coord::xy(k, 1)}, {}});
  std::vector<std::pair<size_t, Shape>> shapes;
  prepare_shape(kxvector::Geometry(mp), false, {}, 4, shapes);
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(shapes[2].first, 4u);
  EXPECT_EQ(shapes[2].second.kind, kxvector::GeometryType::Polygon);
  shapes.clear();
  prepare_shape(kxvector::Geometry(mp), true, {}, 4, shapes);
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].second.kind, kxvector::GeometryType::MultiPolygon);
  EXPECT_EQ(shapes[0].second.parts.part_lengths.size(), 3u);
  // A collection gives one shape per member, of the member's kind, in both
  // modes; a multi member stays whole in add mode.
  kxvector::GeometryCollection gc;
  gc.geometries.push_back(kxvector::Geometry::point(1, 1));
  gc.geometries.push_back(kxvector::Geometry::line_string({Coord::xy(0, 0), Coord::xy(5, 0)}));
  gc.geometries.push_back(kxvector::Geometry(mp));
  for (bool add : {false, true}) {
    shapes.clear();
    prepare_shape(kxvector::Geometry(gc), add, {}, 2, shapes);
    ASSERT_EQ(shapes.size(), add ? 3u : 5u);
    EXPECT_EQ(shapes[0].second.kind, kxvector::GeometryType::Point);
    EXPECT_EQ(shapes[1].second.kind, kxvector::GeometryType::LineString);
    EXPECT_EQ(shapes[2].second.kind, add ? kxvector::GeometryType::MultiPolygon : kxvector::GeometryType::Polygon);
    for (const auto& s : shapes) EXPECT_EQ(s.first, 2u);
  }
  shapes.clear();
  prepare_shape(kxvector::Geometry::point(1, NAN), false, {}, 0, shapes);
  EXPECT_TRUE(std::isnan(shapes[0].second.row_min));
}

}  // namespace
}  // namespace gorvex::ops::rasterize
