#include "core/drivers/rst/rst.h"

#include "../grid_test_support.h"
#include "projection_lib/bridges/raster_crs.h"

namespace gorvex::drivers::rst {
namespace {

using gorvex_test::failure;
using gorvex_test::grid;
using kxraster::DataType;

class Rst : public gorvex_test::GridDir {};

TEST_F(Rst, ReadsTypesPlacementNodataAndCrs) {
  put("g.rst", gorvex_test::le_bytes(std::vector<int16_t>{1, 2, 3, 4, 5, 6}));
  struct Case {
    std::string doc;
    std::optional<uint32_t> epsg;
    bool local_metres;
    std::optional<double> nodata;
  };
  const std::string base = "DATA TYPE : Integer\nCOLUMNS : 3\nROWS : 2\n";
  const std::vector<Case> cases = {
      {base + "ref. system : utm-33n\n", 32633, false, std::nullopt},
      {base + "ref. system : UTM-33N\n", 32633, false, std::nullopt},
      {base + "ref. system : utm-33s\n", 32733, false, std::nullopt},
      {base + "ref. system : utm-n\n", std::nullopt, false, std::nullopt},
      {base + "ref. system : utm-\n", std::nullopt, false, std::nullopt},
      {base + "ref. system : latlong\nflag def'n : Missing Data\nflag value : -9999\n", 4326, false, -9999},
      {base + "ref. system : myref\nflag def'n : none\nflag value : -9999\n", 4326, false, std::nullopt},
      {base + "ref. system : nosuchref\n", std::nullopt, false, std::nullopt},
      {base + "ref. units : Meters\n", std::nullopt, true, std::nullopt},
      {base + "ref. system : plane\nref. units : m\n", std::nullopt, false, std::nullopt},
  };
  put("myref.ref", "ref. system : mine\nprojection  : none\ndatum       : WGS84\n");
  for (const Case& c : cases) {
    put("g.rdc", c.doc);
    auto r = read(path("g.rst"));
    ASSERT_TRUE(r.ok()) << c.doc << failure(r);
    EXPECT_EQ(r->raster.data_type, DataType::I16);
    EXPECT_EQ(r->raster.crs.epsg, c.epsg) << c.doc;
    EXPECT_EQ(r->raster.crs.wkt.has_value() && r->raster.crs.wkt->starts_with("LOCAL_CS"), c.local_metres) << c.doc;
    EXPECT_EQ(r->nodata_set, c.nodata.has_value()) << c.doc;
    // No min./max. entries: x 0..3, y 0..2, unit cells.
    EXPECT_EQ(r->raster.x_max(), 3);
    EXPECT_EQ(r->raster.y_max(), 2);
    EXPECT_EQ(r->raster.cell_size_x, 1);
  }
  // max. y below min. y: the first file row is the south one.
  put("g.rdc", base + "min. X : 0\nmax. X : 30\nmin. Y : 20\nmax. Y : 0\n");
  auto south = read(path("g.rdc"));
  ASSERT_TRUE(south.ok()) << failure(south);
  EXPECT_EQ(south->raster.data.to_f64_vec(), (std::vector<double>{4, 5, 6, 1, 2, 3}));
  EXPECT_EQ(south->raster.y_min, 0);
  EXPECT_EQ(south->raster.y_max(), 20);
}

TEST_F(Rst, ReadFailures) {
  put("b.rst", "");
  const std::string d = path("b.rdc");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"columns : 1\n", "Unsupported: " + d + ": Idrisi data type '' is not supported"},
      {"data type : Complex\n", "Unsupported: " + d + ": Idrisi data type 'complex' is not supported"},
      {"data type : byte\nfile type : ascii\n", "Unsupported: " + d + ": only binary Idrisi files are supported"},
      {"data type : byte\nrows : 1\n", "InvalidData: " + d + ": missing 'columns'"},
      {"data type : byte\ncolumns : 1\nrows : x\n", "InvalidData: " + d + ": missing 'rows'"},
      {"data type : byte\ncolumns : 1\nrows : 1\n", "InvalidData: expected 1 bytes of pixels, found 0"},
      // Reference files are looked for beside the data only.
      {"data type : byte\ncolumns : 1\nrows : 1\nref. system : ../../etc/x\n",
       "InvalidData: " + d + ": reference system '../../etc/x' is not a file name beside the data"},
      {"data type : byte\ncolumns : 1\nrows : 1\nref. system : /tmp/x\n",
       "InvalidData: " + d + ": reference system '/tmp/x' is not a file name beside the data"},
  };
  for (const auto& [doc, want] : cases) {
    put("b.rdc", doc);
    EXPECT_EQ(failure(read(path("b.rst"))), want) << doc;
  }
}

TEST_F(Rst, WritesDocumentationAndColourOrder) {
  ASSERT_TRUE(write(grid(1, 1, 3, DataType::U8, {10, 20, 30}), std::nullopt, path("c.rst")).ok());
  EXPECT_EQ(get("c.rst"), std::string("\x1e\x14\x0a", 3));
  EXPECT_NE(get("c.rdc").find("data type   : RGB24\n"), std::string::npos);
  auto back = read(path("c.rst"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->raster.data.to_f64_vec(), (std::vector<double>{10, 20, 30}));

  kxraster::Raster r = grid(3, 1, 1, DataType::I32, {-9999, 1, 5}, 100, 200, 10);
  r.crs = kxraster::crs_info_from_epsg(32633);
  ASSERT_TRUE(write(r, -9999.0, path("i.rst")).ok());
  const std::string doc = get("i.rdc");
  for (const char* line : {"file format : Idrisi Raster A.1\nfile title  : \ndata type   : real\n",
                           "ref. system : utm-33n\nref. units  : m\nunit dist.  : 1\nmin. X      : 100\n"
                           "max. X      : 130\nmin. Y      : 200\nmax. Y      : 210\n",
                           "resolution  : 10\nmin. value  : 1\nmax. value  : 5\ndisplay min : 1\ndisplay max : 5\n",
                           "flag value  : -9999\nflag def'n  : missing data\nlegend cats : 0\nlineage     : \n"
                           "comment     : \n"})
    EXPECT_NE(doc.find(line), std::string::npos) << line << "\n" << doc;
  EXPECT_EQ(get("i.rst").size(), 12u);
  EXPECT_FALSE(exists("i.rst.aux.xml"));
  ASSERT_TRUE(write(grid(1, 1, 1, DataType::F32, {-9999}), -9999.0, path("n.rst")).ok());
  EXPECT_NE(get("n.rdc").find("min. value  : 0\nmax. value  : 0\n"), std::string::npos);

  kxraster::Raster merc = grid(1, 1, 1, DataType::U8, {1});
  merc.crs = kxraster::crs_info_from_epsg(3857);
  ASSERT_TRUE(write(merc, std::nullopt, path("m.rst")).ok());
  EXPECT_NE(get("m.rdc").find("ref. system : plane\nref. units  : m\n"), std::string::npos);
  EXPECT_TRUE(exists("m.rst.aux.xml"));
  // Rewritten without a CRS, the old PAM CRS goes too.
  ASSERT_TRUE(write(grid(1, 1, 1, DataType::U8, {1}), std::nullopt, path("m.rst")).ok());
  EXPECT_FALSE(exists("m.rst.aux.xml"));

  EXPECT_EQ(failure(write(grid(1, 1, 2, DataType::F32, {1, 2}), std::nullopt, path("x.rst"))),
            "Unsupported: Idrisi rasters hold 1 band (or 3 Byte bands), not 2");
  EXPECT_FALSE(exists("x.rst"));
}

}  // namespace
}  // namespace gorvex::drivers::rst
