#include "core/drivers/saga/saga.h"

#include "../grid_test_support.h"
#include "projection_lib/bridges/raster_crs.h"

namespace gorvex::drivers::saga {
namespace {

using gorvex_test::failure;
using gorvex_test::grid;
using kxraster::DataType;

class Saga : public gorvex_test::GridDir {};

TEST_F(Saga, ReadsLayoutPlacementAndNodata) {
  struct Case {
    std::string header;
    std::string data;
    std::vector<double> values;  // north row first
    DataType type;
    std::optional<double> nodata;
  };
  const std::string geo = "CELLCOUNT_X = 2\ncellcount_y = 2\nCELLSIZE = 1\nPOSITION_XMIN = 0.5\nPOSITION_YMIN = 0.5\n";
  const std::vector<Case> cases = {
      // Defaults: offset 0, little-endian, south row first.
      {"DATAFORMAT = SHORTINT\n" + geo, gorvex_test::le_bytes(std::vector<int16_t>{1, 2, 3, 4}), {3, 4, 1, 2},
       DataType::I16, std::nullopt},
      {"DATAFORMAT = SHORTINT\nTOPTOBOTTOM = true\n" + geo, gorvex_test::le_bytes(std::vector<int16_t>{1, 2, 3, 4}),
       {1, 2, 3, 4}, DataType::I16, std::nullopt},
      {"DATAFORMAT = SHORTINT_UNSIGNED\nBYTEORDER_BIG = TRUE\nTOPTOBOTTOM = TRUE\nDATAFILE_OFFSET = 3\n"
       "NODATA_VALUE = -99999\n" + geo,
       std::string("xyz\x01\x02\x00\x03\x00\x04\x00\x05", 11), {258, 3, 4, 5}, DataType::U16, -99999},
      // "1" and "YES" are not true.
      {"DATAFORMAT = BYTE\nBYTEORDER_BIG = 1\nTOPTOBOTTOM = YES\n" + geo, "\x01\x02\x03\x04", {3, 4, 1, 2},
       DataType::U8, std::nullopt},
  };
  for (const Case& c : cases) {
    put("g.sgrd", c.header);
    put("g.sdat", c.data);
    auto r = read(path("g.sdat"));
    ASSERT_TRUE(r.ok()) << c.header << failure(r);
    EXPECT_EQ(r->raster.data_type, c.type);
    EXPECT_EQ(r->raster.data.to_f64_vec(), c.values) << c.header;
    EXPECT_EQ(r->nodata_set, c.nodata.has_value());
    EXPECT_EQ(r->raster.x_min, 0);
    EXPECT_EQ(r->raster.y_max(), 2);
  }
}

TEST_F(Saga, ReadFailuresInCheckOrder) {
  const std::string h = path("b.sgrd");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CELLCOUNT_X = 1\nCELLCOUNT_Y = 1\nCELLSIZE = 1\n", "InvalidData: " + h + ": missing 'DATAFORMAT'"},
      {"DATAFORMAT = float\nCELLCOUNT_X = 1\n", "Unsupported: " + h + ": SAGA data format float is not supported"},
      {"DATAFORMAT = FLOAT\nCELLCOUNT_X = -1\nCELLCOUNT_Y = 1\n", "InvalidData: " + h + ": missing 'CELLCOUNT_X'"},
      {"DATAFORMAT = FLOAT\nCELLCOUNT_X = 1\n", "InvalidData: " + h + ": missing 'CELLCOUNT_Y'"},
      {"DATAFORMAT = FLOAT\nCELLCOUNT_X = 2\nCELLCOUNT_Y = 1\n", "InvalidData: expected 8 bytes of pixels, found 4"},
      {"DATAFORMAT = FLOAT\nCELLCOUNT_X = 1\nCELLCOUNT_Y = 1\nCELLSIZE = wide\n",
       "InvalidData: " + h + ": missing 'CELLSIZE'"},
      {"DATAFORMAT = DOUBLE\nCELLCOUNT_X = 4294967296\nCELLCOUNT_Y = 4294967296\nCELLSIZE = 1\n",
       "InvalidData: expected 18446744073709551615 bytes of pixels, found 4"},
  };
  put("b.sdat", "abcd");
  for (const auto& [header, want] : cases) {
    put("b.sgrd", header);
    EXPECT_EQ(failure(read(path("b.sgrd"))), want) << header;
  }
}

TEST_F(Saga, WritesHeaderAndRoundTrips) {
  kxraster::Raster r = grid(2, 3, 1, DataType::I8, {-1, 2, 3, 4, 5, 6}, 10, 20, 5);
  r.crs = kxraster::crs_info_from_epsg(32633);
  ASSERT_TRUE(write(r, std::nullopt, path("o.sdat")).ok());
  EXPECT_EQ(get("o.sgrd"),
            "NAME\t= o\nDESCRIPTION\t=\nUNIT\t=\nDATAFILE_OFFSET\t= 0\nDATAFORMAT\t= SHORTINT\nBYTEORDER_BIG\t= FALSE\n"
            "POSITION_XMIN\t= 12.5\nPOSITION_YMIN\t= 22.5\nCELLCOUNT_X\t= 2\nCELLCOUNT_Y\t= 3\nCELLSIZE\t= 5\n"
            "Z_FACTOR\t= 1.000000\nNODATA_VALUE\t= -99999\nTOPTOBOTTOM\t= FALSE\n");
  EXPECT_EQ(get("o.sdat").size(), 12u);
  auto back = read(path("o.sgrd"));
  ASSERT_TRUE(back.ok()) << failure(back);
  EXPECT_EQ(back->raster.data_type, DataType::I16);
  EXPECT_EQ(back->raster.data.to_f64_vec(), (std::vector<double>{-1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(back->raster.x_min, 10);
  EXPECT_EQ(back->raster.y_min, 20);
  EXPECT_EQ(back->raster.crs.epsg, 32633u);
  EXPECT_TRUE(back->nodata_set);
  EXPECT_EQ(back->raster.nodata, -99999);

  // 64-bit integers become F64; a rewrite without CRS drops the old .prj.
  ASSERT_TRUE(write(grid(1, 1, 1, DataType::I64, {-1099511627776.0}), 7.0, path("o.sdat")).ok());
  EXPECT_FALSE(exists("o.prj"));
  back = read(path("o.sdat"));
  EXPECT_EQ(back->raster.data_type, DataType::F64);
  EXPECT_EQ(back->raster.nodata, 7);
  EXPECT_TRUE(back->raster.crs.is_empty());
}

TEST_F(Saga, WriteRefusals) {
  EXPECT_EQ(failure(write(grid(1, 1, 2, DataType::U8, {1, 2}), std::nullopt, path("x.sdat"))),
            "Unsupported: SAGA grids hold one band, not 2");
  EXPECT_EQ(failure(write(grid(1, 1, 1, DataType::U8, {1}, 0, 0, 10, 10.5), std::nullopt, path("x.sdat"))),
            "Unsupported: SAGA grids need square cells");
  EXPECT_FALSE(exists("x.sdat"));
  EXPECT_FALSE(exists("x.sgrd"));
  EXPECT_TRUE(write(grid(1, 1, 1, DataType::U8, {1}, 0, 0, 10, 10 + 1e-12), std::nullopt, path("x.sdat")).ok());
}

}  // namespace
}  // namespace gorvex::drivers::saga
