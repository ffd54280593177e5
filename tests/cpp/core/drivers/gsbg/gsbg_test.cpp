#include "core/drivers/gsbg/gsbg.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "../grid_test_support.h"
#include "projection_lib/bridges/raster_crs.h"

namespace gorvex::drivers::gsbg {
namespace {

using gorvex_test::failure;
using gorvex_test::grid;
using kxraster::DataType;

std::string surfer(int16_t nx, int16_t ny, double xlo, double xhi, double ylo, double yhi,
                   const std::vector<float>& values) {
  std::string out = "DSBB";
  out += gorvex_test::le_bytes(std::vector<int16_t>{nx, ny});
  out += gorvex_test::le_bytes(std::vector<double>{xlo, xhi, ylo, yhi, 0, 0});
  return out + gorvex_test::le_bytes(values);
}

double f64_at(const std::string& s, size_t at) {
  double v;
  std::memcpy(&v, s.data() + at, 8);
  return v;
}

class Gsbg : public gorvex_test::GridDir {};

TEST_F(Gsbg, ReadsNodesAsCellCentresNorthRowFirst) {
  const float blank = 1.70141e38f;
  auto r = read(put("g.grd", surfer(3, 2, 0, 20, 0, 10, {1, 2, 3, 4, blank, 6})));
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_EQ(r->raster.cell_size_x, 10);
  EXPECT_EQ(r->raster.cell_size_y, 10);
  EXPECT_EQ(r->raster.x_min, -5);
  EXPECT_EQ(r->raster.y_max(), 15);
  EXPECT_EQ(r->raster.data.to_f64_vec(), (std::vector<double>{4, kBlank, 6, 1, 2, 3}));
  EXPECT_TRUE(r->nodata_set);
  EXPECT_EQ(r->raster.nodata, kBlank);
  // yhi below ylo: the file's first row is the north one; row 0 stays north.
  auto flipped = read(put("f.grd", surfer(2, 2, 0, 1, 10, 0, {1, 2, 3, 4})));
  ASSERT_TRUE(flipped.ok());
  EXPECT_EQ(flipped->raster.data.to_f64_vec(), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(flipped->raster.y_max(), 15);
  EXPECT_EQ(flipped->raster.y_min, -5);
}

TEST_F(Gsbg, ReadFailures) {
  const std::string short_file = put("s.grd", surfer(2, 2, 0, 1, 0, 1, {}).substr(0, 55));
  EXPECT_TRUE(is_gsbg(short_file));
  EXPECT_FALSE(is_gsbg(path("missing.grd")));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {short_file, "InvalidData: " + short_file + ": not a Surfer 6 binary grid"},
      {put("n.grd", "DSRB" + std::string(60, '\0')), "InvalidData: " + path("n.grd") + ": not a Surfer 6 binary grid"},
      {put("t.grd", surfer(2, 2, 0, 1, 0, 1, {1, 2, 3})), "InvalidData: expected 16 bytes of pixels, found 12"},
      {put("o.grd", surfer(1, 5, 0, 1, 0, 1, {1, 2, 3, 4, 5})),
       "InvalidData: " + path("o.grd") + ": a Surfer 6 grid needs at least 2 × 2 nodes, not 1 × 5"},
      {put("m.grd", surfer(-3, 2, 0, 1, 0, 1, {})),
       "InvalidData: " + path("m.grd") + ": a Surfer 6 grid needs at least 2 × 2 nodes, not -3 × 2"},
  };
  for (const auto& [p, want] : cases) EXPECT_EQ(failure(read(p)), want) << p;
}

TEST_F(Gsbg, WritesBlanksRangeAndNodeExtent) {
  const std::string p = path("w.grd");
  ASSERT_TRUE(write(grid(4, 3, 1, DataType::F64, {1, -9999, NAN, 4, 5, 6, 7, 8, 9, 10, 11, 12}), -9999.0, p).ok());
  const std::string bytes = gorvex_test::read_file(p);
  ASSERT_EQ(bytes.size(), 56u + 48u);
  EXPECT_EQ(bytes.substr(0, 4), "DSBB");
  EXPECT_EQ(f64_at(bytes, 8), 0.5);
  EXPECT_EQ(f64_at(bytes, 16), 3.5);
  EXPECT_EQ(f64_at(bytes, 24), 0.5);
  EXPECT_EQ(f64_at(bytes, 32), 2.5);
  EXPECT_EQ(f64_at(bytes, 40), 1);
  EXPECT_EQ(f64_at(bytes, 48), 12);
  auto back = read(p);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->raster.data.to_f64_vec(),
            (std::vector<double>{1, kBlank, kBlank, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(back->raster.x_min, 0);
  EXPECT_EQ(back->raster.y_min, 0);

  ASSERT_TRUE(write(grid(2, 2, 1, DataType::F32, {NAN, NAN, NAN, NAN}), std::nullopt, p).ok());
  const std::string blank = gorvex_test::read_file(p);
  EXPECT_EQ(f64_at(blank, 40), DBL_MAX);
  EXPECT_EQ(f64_at(blank, 48), -DBL_MAX);
}

TEST_F(Gsbg, WriteRefusalsComeBeforeAnyFile) {
  const std::string p = path("r.grd");
  EXPECT_EQ(failure(write(grid(40000, 1, 2, DataType::U8, std::vector<double>(80000, 1)), std::nullopt, p)),
            "Unsupported: Surfer grids hold one band, not 2");
  EXPECT_EQ(failure(write(grid(32768, 2, 1, DataType::U8, std::vector<double>(65536, 1)), std::nullopt, p)),
            "Unsupported: Surfer 6 grids hold at most 32767 columns and rows");
  EXPECT_EQ(failure(write(grid(1, 3, 1, DataType::U8, {1, 2, 3}), std::nullopt, p)),
            "Unsupported: Surfer 6 grids need at least 2 columns and 2 rows");
  EXPECT_FALSE(exists("r.grd"));
  EXPECT_TRUE(write(grid(32767, 2, 1, DataType::U8, std::vector<double>(65534, 1)), std::nullopt, p).ok());
}

TEST_F(Gsbg, CrsGoesToPamAndAnOlderPrjIsRemoved) {
  const std::string p = path("c.grd");
  put("c.prj", R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4326"]])");
  kxraster::Raster r = grid(2, 2, 1, DataType::F32, {1, 2, 3, 4});
  r.crs = kxraster::crs_info_from_epsg(32633);
  ASSERT_TRUE(write(r, std::nullopt, p).ok());
  EXPECT_FALSE(exists("c.prj"));
  EXPECT_NE(get("c.grd.aux.xml").find("32633"), std::string::npos);
}

}  // namespace
}  // namespace gorvex::drivers::gsbg
