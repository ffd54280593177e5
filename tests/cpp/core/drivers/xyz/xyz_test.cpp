#include "core/drivers/xyz/xyz.h"

#include <cmath>

#include "../grid_test_support.h"
#include "projection_lib/bridges/raster_crs.h"
#include "raster_lib/formats/xyz/axis_index.h"

namespace gorvex::drivers::xyz {
namespace {

using gorvex_test::failure;
using gorvex_test::grid;
using kxraster::DataType;

class Xyz : public gorvex_test::GridDir {};

TEST_F(Xyz, LatticeFromPoints) {
  struct Case {
    std::string text;
    size_t cols, rows;
    double west, north, cell;
    std::vector<double> values;
  };
  const std::vector<Case> cases = {
      {"0 0 1\n1 0 2\n0 1 3\n1 1 4\n", 2, 2, -0.5, 1.5, 1, {3, 4, 1, 2}},
      // Column titles, mixed separators, CR LF endings, surplus pieces.
      {"x,y,z\r\n0;0;1\r\n1\t0 , 2 extra\r\n0,,1;3\r\n1 1 4\r\n", 2, 2, -0.5, 1.5, 1, {3, 4, 1, 2}},
      {"10 20 7\n", 1, 1, 9.5, 20.5, 1, {7}},
      // A gap: the column at x 2 stays 0.
      {"0 0 1\n1 0 2\n3 0 4\n", 4, 1, -0.5, 0.5, 1, {1, 2, 0, 4}},
      // An off-lattice point goes to the nearest cell; a later point wins.
      {"0 0 1\n1 0 2\n2 0 3\n3.4 0 4\n1 0 9\n", 4, 1, -0.5, 0.5, 1, {1, 9, 3, 4}},
  };
  for (const Case& c : cases) {
    auto r = read(put("p.xyz", c.text));
    ASSERT_TRUE(r.ok()) << c.text << failure(r);
    EXPECT_EQ(r->raster.cols, c.cols) << c.text;
    EXPECT_EQ(r->raster.rows, c.rows) << c.text;
    EXPECT_EQ(r->raster.x_min, c.west) << c.text;
    EXPECT_EQ(r->raster.y_max(), c.north) << c.text;
    EXPECT_EQ(r->raster.cell_size_x, c.cell) << c.text;
    EXPECT_EQ(r->raster.data.to_f64_vec(), c.values) << c.text;
    EXPECT_FALSE(r->nodata_set);
  }
}

TEST_F(Xyz, SampleTypeHoldsEveryZExactly) {
  const std::vector<std::pair<std::string, DataType>> cases = {
      {"0 0 0\n1 0 255\n", DataType::U8},
      {"0 0 0\n1 0 300\n2 0 -5\n", DataType::I16},
      {"0 0 0\n1 0 300\n2 0 70000\n", DataType::I32},
      {"0 0 0\n1 0 0.5\n", DataType::F32},
      {"0 0 nan\n1 0 1\n", DataType::F32},
      {"0 0 -1099511627776\n1 0 1\n", DataType::F32},
      // Values float32 cannot hold exactly need F64.
      {"0 0 0.1\n1 0 1\n", DataType::F64},
      {"0 0 4294967295\n1 0 1\n", DataType::F64},
      {"0 0 16777217\n1 0 0.5\n", DataType::F64},
  };
  for (const auto& [text, type] : cases) {
    auto r = read(put("t.xyz", text));
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(r->raster.data_type, type) << text;
  }
}

// This reader places points on a regular lattice (the smallest step is the
// cell size, columns west to east, rows north to south); the library's axis
// maps number the distinct coordinates by rank in the same directions. They
// agree on a lattice without gaps and differ where a coordinate is missing.
TEST_F(Xyz, LatticeAgreesWithRankNumberingOnlyWithoutGaps) {
  namespace kx = kxraster::formats::xyz;
  struct Case {
    std::string text;
    std::vector<double> xs, ys;
    bool agree;
  };
  const std::vector<Case> cases = {
      {"0 3 1\n1 3 2\n3 3 3\n0 2 4\n0 0 5\n", {0, 1, 3}, {3, 2, 0}, false},
      {"0 2 1\n1 2 2\n2 2 3\n0 1 4\n1 1 5\n2 1 6\n", {0, 1, 2}, {2, 1}, true},
  };
  for (const Case& c : cases) {
    auto r = read(put("m.xyz", c.text));
    ASSERT_TRUE(r.ok()) << failure(r);
    kx::AxisKeys xk, yk;
    for (double x : c.xs) xk.emplace(*kx::axis_key(x), x);
    for (double y : c.ys) yk.emplace(*kx::axis_key(y), y);
    const kx::AxisIndex cols = kx::column_index_map(xk), rows = kx::row_index_map(yk);
    const bool same_shape = r->raster.cols == cols.size() && r->raster.rows == rows.size();
    EXPECT_EQ(same_shape, c.agree) << c.text;
    // Both put the west column first and the north row first.
    EXPECT_EQ(cols.at(*kx::axis_key(c.xs.front())), 0u);
    EXPECT_EQ(rows.at(*kx::axis_key(c.ys.front())), 0u);
    EXPECT_EQ(r->raster.x_min + r->raster.cell_size_x / 2, c.xs.front());
    EXPECT_EQ(r->raster.y_max() - r->raster.cell_size_y / 2, c.ys.front());
    if (c.agree) {
      for (double x : c.xs)
        for (double y : c.ys) {
          const size_t col = cols.at(*kx::axis_key(x)), row = rows.at(*kx::axis_key(y));
          EXPECT_EQ(r->raster.data.get_f64(row * r->raster.cols + col), double(row * c.xs.size() + col + 1));
        }
    }
  }
  // The gap case in numbers: the lattice keeps an empty column and row
  // (4 x 4) where the ranked maps give 3 x 3.
  auto r = read(put("m.xyz", cases[0].text));
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_EQ(r->raster.cols, 4u);
  EXPECT_EQ(r->raster.rows, 4u);

  // Coordinates closer than 1e-9 share one key of the maps; this reader
  // refuses neighbours of one line that close, where no step tells them apart.
  EXPECT_EQ(kx::axis_key(1.0), kx::axis_key(1.0000000000001));
  const std::string near = put("near.xyz", "0 0 1\n1 0 2\n1.0000000000001 0 3\n");
  EXPECT_EQ(failure(read(near)), "InvalidData: " + near +
                                     ": the point at 1.0000000000001 0 lies closer to the one before it than any "
                                     "grid step");
}

// Coordinates printed from computed positions differ in their last digits;
// across lines such values name one column or row, and the grid's step is
// its extent over its cells.
TEST_F(Xyz, CoordinatesApartByRoundingShareTheirColumn) {
  struct Case {
    std::string text;
    size_t cols, rows;
    double west, north, cell_x, cell_y;
    std::vector<double> values;
  };
  const std::vector<Case> cases = {
      {"10 5 1\n11 5 2\n12 5 3\n10 4 4\n11.000000000001 4 5\n12 4 6\n", 3, 2, 9.5, 5.5, 1, 1,
       {1, 2, 3, 4, 5, 6}},
      {"0 1 1\n0.1 1 2\n0.2 1 3\n0.30000000000000004 1 4\n", 4, 1, -0.05000000000000001, 1.5,
       0.30000000000000004 / 3, 1, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    auto r = read(put("n.xyz", c.text));
    ASSERT_TRUE(r.ok()) << c.text << failure(r);
    EXPECT_EQ(r->raster.cols, c.cols) << c.text;
    EXPECT_EQ(r->raster.rows, c.rows) << c.text;
    EXPECT_DOUBLE_EQ(r->raster.x_min, c.west) << c.text;
    EXPECT_DOUBLE_EQ(r->raster.y_max(), c.north) << c.text;
    EXPECT_DOUBLE_EQ(r->raster.cell_size_x, c.cell_x) << c.text;
    EXPECT_DOUBLE_EQ(r->raster.cell_size_y, c.cell_y) << c.text;
    EXPECT_EQ(r->raster.data.to_f64_vec(), c.values) << c.text;
  }
}

TEST_F(Xyz, ReadFailures) {
  const std::string empty = put("e.xyz", "x y z\n1 2\nfoo bar baz\n");
  EXPECT_EQ(failure(read(empty)), "InvalidData: " + empty + ": no x y z values");
  // A step tiny against the extent is refused before the grid is allocated.
  const std::string sparse = put("s.xyz", "0 0 1\n0.001 0 2\n1000000 0 3\n");
  const std::string msg = failure(read(sparse));
  EXPECT_EQ(msg.find("InvalidData: " + sparse + ": the points span"), 0u) << msg;
}

TEST_F(Xyz, WritesCellCentresAndRoundTripsExactly) {
  const std::string p = path("w.xyz");
  ASSERT_TRUE(write(grid(2, 1, 1, DataType::I32, {-3, 4}, 0, 0, 10), p).ok());
  EXPECT_EQ(gorvex_test::read_file(p), "5 5 -3\n15 5 4\n");
  struct Case {
    DataType type;
    double value;
  };
  for (const Case c : {Case{DataType::U32, 4294967295.0}, Case{DataType::I64, -1099511627776.0},
                       Case{DataType::F64, 0.1 + 0.2}, Case{DataType::I8, -7}}) {
    ASSERT_TRUE(write(grid(2, 2, 1, c.type, {c.value, 1, 2, 3}, 100, 200, 0.5), p).ok());
    auto r = read(p);
    ASSERT_TRUE(r.ok()) << failure(r);
    EXPECT_EQ(r->raster.data.to_f64_vec(), (std::vector<double>{c.value, 1, 2, 3})) << gorvex_test::read_file(p);
    EXPECT_EQ(r->raster.x_min, 100);
    EXPECT_EQ(r->raster.y_min, 200);
    EXPECT_EQ(r->raster.cell_size_x, 0.5);
  }
  // F32 samples are written as their shortest float text, which F64 holds
  // exactly: the value reads back as that decimal.
  ASSERT_TRUE(write(grid(1, 1, 1, DataType::F32, {0.1}), p).ok());
  EXPECT_EQ(gorvex_test::read_file(p), "0.5 0.5 0.1\n");
  EXPECT_EQ(read(p)->raster.data.to_f64_vec(), std::vector<double>{0.1});
  EXPECT_EQ(failure(write(grid(1, 1, 2, DataType::U8, {1, 2}), p)), "Unsupported: XYZ grids hold one band, not 2");
}

TEST_F(Xyz, CrsGoesToThePamSideFile) {
  const std::string p = path("c.xyz");
  kxraster::Raster r = grid(1, 1, 1, DataType::U8, {1});
  r.crs = kxraster::crs_info_from_epsg(4326);
  ASSERT_TRUE(write(r, p).ok());
  EXPECT_NE(get("c.xyz.aux.xml").find("<SRS"), std::string::npos);
  ASSERT_TRUE(write(grid(1, 1, 1, DataType::U8, {1}), p).ok());
  EXPECT_FALSE(exists("c.xyz.aux.xml"));
}

}  // namespace
}  // namespace gorvex::drivers::xyz
