#include "core/drivers/png/png.h"

#include "base/number_format.h"

#include "../grid_test_support.h"
#include "core/drivers/common/world_file.h"
#include "raster_lib/formats/png_jpeg/png_jpeg.h"

namespace gorvex::drivers::png {
namespace {

using gorvex_test::failure;
using kxraster::DataType;

class Png : public gorvex_test::GridDir {};

TEST_F(Png, WorldFileLinesAndReadBack) {
  auto r = gorvex_test::grid(1, 10, 1, DataType::U8, std::vector<double>(10, 1), 100, 200, 2);
  ASSERT_TRUE(write(r, std::nullopt, path("a.png")).ok());
  EXPECT_EQ(get("a.wld"), "2\n0\n0\n-2\n101\n219\n");
  EXPECT_FALSE(exists("a.png.aux.xml"));
  auto back = read(path("a.png"));
  ASSERT_TRUE(back.ok()) << failure(back);
  EXPECT_EQ(back->raster.x_min, 100);
  EXPECT_EQ(back->raster.y_max(), 220);
  EXPECT_EQ(back->raster.cell_size_x, 2);
  EXPECT_EQ(back->driver, formats::RasterDriver::PNG);
  auto odd = gorvex_test::grid(1, 1, 1, DataType::U8, {0}, -30, 0.25, 0.5);
  EXPECT_EQ(common::world_file_text(odd), "0.5\n0\n0\n-0.5\n-29.75\n0.5\n");
}

TEST_F(Png, WorldFileParsing) {
  EXPECT_EQ(common::parse_world_file("2 0 0 -2 101 219"), (common::GeoTransform{100, 2, 0, 220, 0, -2}));
  EXPECT_EQ(common::parse_world_file("2\nx\n0\n0\n-2\n101\n219\n"), (common::GeoTransform{100, 2, 0, 220, 0, -2}));
  EXPECT_FALSE(common::parse_world_file("2 0 0 -2 101"));
}

// This driver and kxraster's PNG module share the world-file numbers and
// their parsing, and differ where each keeps its own behaviour: this driver
// writes the shortest numbers to .wld, reads .wld before .pgw and passes
// over words that are not numbers; the module writes 15 decimals to .pgw,
// reads .pgw first and refuses a line that is not a number.
TEST_F(Png, WorldFilesDifferFromTheLibraryModuleWhereEachKeepsItsOwnRules) {
  auto r = gorvex_test::grid(2, 2, 1, DataType::U8, {1, 2, 3, 4}, 100, 200, 2);
  ASSERT_TRUE(write(r, std::nullopt, path("a.png")).ok());
  ASSERT_TRUE(kxraster::formats::png_jpeg::write_png(r, path("b.png")).ok());
  EXPECT_EQ(get("a.wld"), "2\n0\n0\n-2\n101\n203\n");
  EXPECT_EQ(get("b.pgw"),
            "2.000000000000000\n0.000000000000000\n0.000000000000000\n-2.000000000000000\n"
            "101.000000000000000\n203.000000000000000\n");
  EXPECT_FALSE(exists("a.pgw"));
  EXPECT_FALSE(exists("b.wld"));

  // Both world files beside one image: each reader takes its first candidate.
  put("b.wld", "4 0 0 -4 1002 2002\n");
  auto core = read(path("b.png"));
  auto lib = kxraster::formats::png_jpeg::read_png(path("b.png"));
  ASSERT_TRUE(core.ok()) << failure(core);
  ASSERT_TRUE(lib.ok()) << lib.error().text();
  EXPECT_EQ(core->raster.x_min, 1000);
  EXPECT_EQ(core->raster.cell_size_x, 4);
  EXPECT_EQ(lib->x_min, 100);
  EXPECT_EQ(lib->cell_size_x, 2);

  // A word among the numbers: passed over here, an error in the module.
  std::filesystem::remove(path("b.pgw"));
  put("b.wld", "2\nx\n0\n0\n-2\n101\n203\n");
  auto skipped = read(path("b.png"));
  ASSERT_TRUE(skipped.ok()) << failure(skipped);
  EXPECT_EQ(skipped->raster.x_min, 100);
  auto refused = kxraster::formats::png_jpeg::read_png(path("b.png"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "parse error in field 'world file value': got 'x', expected floating-point number");
}

TEST_F(Png, FloatsKeepTheirValuesOrAreRefusedAndFiveBandsAreRefused) {
  auto f = gorvex_test::grid(3, 1, 1, DataType::F32, {0, 3, 65535});
  ASSERT_TRUE(write(f, std::nullopt, path("f.png")).ok());
  auto back = read(path("f.png"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->raster.data_type, DataType::U16);
  EXPECT_EQ(back->raster.data.to_f64_vec(), (std::vector<double>{0, 3, 65535}));
  for (double bad : {-3.7, 2.5, 70000.0}) {
    auto g = gorvex_test::grid(3, 1, 1, DataType::F32, {1, bad, 2});
    EXPECT_EQ(failure(write(g, std::nullopt, path("g.png"))),
              "InvalidArgument: band 1: value " + kxbase::format_shortest_debug(static_cast<float>(bad)) +
                  " cannot be stored as uint16 in PNG");
    EXPECT_FALSE(exists("g.png"));
  }
  auto five = gorvex_test::grid(1, 1, 5, DataType::U8, {1, 2, 3, 4, 5});
  EXPECT_EQ(failure(write(five, std::nullopt, path("x.png"))), "Unsupported: PNG holds 1 to 4 bands, not 5");
  EXPECT_FALSE(exists("x.png"));
  EXPECT_FALSE(exists("x.wld"));
}

}  // namespace
}  // namespace gorvex::drivers::png
