#include "core/drivers/ers/ers.h"

#include <cmath>

#include "../grid_test_support.h"
#include "projection_lib/bridges/raster_crs.h"

namespace gorvex::drivers::ers {
namespace {

using gorvex_test::failure;
using gorvex_test::grid;
using kxraster::DataType;

class Ers : public gorvex_test::GridDir {};

std::string header(const std::string& raster_info, const std::string& top = "",
                   const std::string& space = "") {
  return "DatasetHeader Begin\n" + top + "\tCoordinateSpace Begin\n" + space + "\tCoordinateSpace End\n" +
         "\tRasterInfo Begin\n" + raster_info + "\tRasterInfo End\nDatasetHeader End\n";
}

TEST_F(Ers, ReadsCellsRegistrationAndByteOrder) {
  put("img", gorvex_test::le_bytes(std::vector<uint16_t>{1, 2, 3, 4}));
  const std::string dims = "\t\tNrOfLines = 2\n\t\tNrOfCellsPerLine = 2\n";
  struct Case {
    std::string text;
    std::vector<double> values;
    double west, north;
  };
  const std::vector<Case> cases = {
      {header("\t\tCELLTYPE = \"Unsigned16BitInteger\"\n" + dims), {1, 2, 3, 4}, 0, 2},
      {header("\t\tCellType = Unsigned16BitInteger\n" + dims, "\tByteOrder = MSBFirst\n"), {256, 512, 768, 1024}, 0,
       2},
      {header("\t\tCellType = Unsigned16BitInteger\n" + dims +
              "\t\tCellInfo Begin\n\t\t\tXdimension = 10\n\t\t\tYdimension = 10\n\t\tCellInfo End\n"
              "\t\tRegistrationCellX = 0.5\n\t\tRegistrationCellY = 0.5\n"
              "\t\tRegistrationCoord Begin\n\t\t\tEastings = 500000\n\t\t\tNorthings = 7000000\n"
              "\t\tRegistrationCoord End\n"),
       {1, 2, 3, 4}, 499995, 7000005},
      // A negative Ydimension: the first file row is the south one.
      {header("\t\tCellType = Unsigned16BitInteger\n" + dims +
              "\t\tCellInfo Begin\n\t\t\tYdimension = -1\n\t\tCellInfo End\n"
              "\t\tRegistrationCoord Begin\n\t\t\tEastings = 0\n\t\t\tNorthings = 10\n\t\tRegistrationCoord End\n"),
       {3, 4, 1, 2}, 0, 12},
  };
  for (const Case& c : cases) {
    put("img.ers", c.text);
    auto r = read(path("img.ers"));
    ASSERT_TRUE(r.ok()) << c.text << failure(r);
    EXPECT_EQ(r->raster.data.to_f64_vec(), c.values) << c.text;
    EXPECT_EQ(r->raster.x_min, c.west) << c.text;
    EXPECT_EQ(r->raster.y_max(), c.north) << c.text;
  }
}

TEST_F(Ers, CoordinateSpacesAndAngles) {
  struct Case {
    const char* projection;
    const char* datum;
    std::optional<uint32_t> epsg;
  };
  for (const Case& c : {Case{"NUTM17", "WGS84", 32617}, Case{"NUTM17", "NAD83", 26917}, Case{"nutm05", "NAD27", 26705},
                        Case{"SUTM56", "NAD83", 32756}, Case{"NUTM61", "WGS84", std::nullopt},
                        Case{"GEODETIC", "GDA94", 4283}, Case{"GEODETIC", "AGD66", std::nullopt},
                        Case{"GEODETIC", "EPSG:4230", 4230}, Case{"EPSG:3857", "RAW", 3857},
                        Case{"RAW", "WGS84", std::nullopt}}) {
    const auto crs = crs_from_erm(c.projection, c.datum);
    EXPECT_EQ(crs ? crs->epsg : std::nullopt, c.epsg) << c.projection << " " << c.datum;
  }
  EXPECT_NEAR(*dms("153:01:24"), 153.02333333333334, 1e-12);
  EXPECT_EQ(*dms("-27:30:00"), -27.5);
  EXPECT_EQ(*dms("-0:30:0"), -0.5);
  EXPECT_EQ(*dms("12.25"), 12.25);
  EXPECT_EQ(dms("1:2"), std::nullopt);
  EXPECT_EQ(dms("1:x:3"), std::nullopt);
}

TEST_F(Ers, ReadFailures) {
  const std::string h = path("f.ers");
  put("f", "\x01\x02");
  const std::string dims = "\t\tNrOfLines = 1\n\t\tNrOfCellsPerLine = 1\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CellType = Unsigned8BitInteger\n" + header(dims), "InvalidData: " + h + ": missing 'CellType'"},
      {header("\t\tCellType = unsigned8bitinteger\n" + dims),
       "Unsupported: " + h + ": cell type unsigned8bitinteger is not supported"},
      {header("\t\tCellType = Unsigned8BitInteger\n\t\tNrOfLines = 1\n"),
       "InvalidData: " + h + ": missing 'NrOfCellsPerLine'"},
      {header("\t\tCellType = Unsigned8BitInteger\n\t\tNrOfCellsPerLine = 1\n"),
       "InvalidData: " + h + ": missing 'NrOfLines'"},
      {header("\t\tCellType = IEEE8ByteReal\n" + dims), "InvalidData: expected 8 bytes of pixels, found 2"},
      // The data file must lie beside the header.
      {header("\t\tCellType = Unsigned8BitInteger\n" + dims, "\tDataFile = ../x\n"),
       "InvalidData: " + h + ": DataFile '../x' is not a file name beside the header"},
      {header("\t\tCellType = Unsigned8BitInteger\n" + dims, "\tDataFile = /etc/hostname\n"),
       "InvalidData: " + h + ": DataFile '/etc/hostname' is not a file name beside the header"},
  };
  for (const auto& [text, want] : cases) {
    put("f.ers", text);
    EXPECT_EQ(failure(read(h)), want) << text;
  }
  put("other.raw", "\x05");
  put("f.ers", header("\t\tCellType = Unsigned8BitInteger\n" + dims, "\tDataFile = \"other.raw\"\n"));
  EXPECT_EQ(read(h)->raster.data.to_f64_vec(), std::vector<double>{5});
}

TEST_F(Ers, WritesHeaderAndRoundTrips) {
  kxraster::Raster r = grid(2, 1, 2, DataType::I16, {1, -2, 3, 4}, 500000, 7000000, 10);
  r.crs = kxraster::crs_info_from_epsg(32605);
  ASSERT_TRUE(write(r, -9999.0, path("out.img")).ok());
  EXPECT_TRUE(exists("out"));
  EXPECT_EQ(get("out.ers"),
            "DatasetHeader Begin\n\tVersion\t= \"6.0\"\n\tName\t= \"out.ers\"\n\tDataSetType\t= ERStorage\n"
            "\tDataType\t= Raster\n\tByteOrder\t= LSBFirst\n\tCoordinateSpace Begin\n\t\tDatum\t= \"WGS84\"\n"
            "\t\tProjection\t= \"NUTM05\"\n\t\tCoordinateType\t= EN\n\t\tUnits\t= \"METERS\"\n"
            "\t\tRotation\t= 0:0:0.0\n\tCoordinateSpace End\n\tRasterInfo Begin\n"
            "\t\tCellType\t= Signed16BitInteger\n\t\tNrOfLines\t= 1\n\t\tNrOfCellsPerLine\t= 2\n"
            "\t\tNrOfBands\t= 2\n\t\tCellInfo Begin\n\t\t\tXdimension\t= 10\n\t\t\tYdimension\t= 10\n"
            "\t\tCellInfo End\n\t\tRegistrationCoord Begin\n\t\t\tEastings\t= 500000\n"
            "\t\t\tNorthings\t= 7000010\n\t\tRegistrationCoord End\n\t\tNullCellValue\t= -9999\n"
            "\tRasterInfo End\nDatasetHeader End\n");
  auto back = read(path("out.ers"));
  ASSERT_TRUE(back.ok()) << failure(back);
  EXPECT_EQ(back->raster.data.to_f64_vec(), (std::vector<double>{1, -2, 3, 4}));
  EXPECT_EQ(back->raster.crs.epsg, 32605u);
  EXPECT_EQ(back->raster.y_min, 7000000);
  EXPECT_EQ(back->raster.nodata, -9999);

  for (uint32_t code : {4326u, 4269u, 32733u, 3857u}) {
    kxraster::Raster c = grid(1, 1, 1, DataType::U8, {1});
    c.crs = kxraster::crs_info_from_epsg(code);
    ASSERT_TRUE(write(c, std::nullopt, path("c.ers")).ok());
    EXPECT_EQ(read(path("c.ers"))->raster.crs.epsg, code);
    EXPECT_FALSE(exists("c.ers.aux.xml"));
  }
  kxraster::Raster custom = grid(1, 1, 1, DataType::U8, {1});
  custom.crs.wkt = R"(PROJCS["custom",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",7.5],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",300000],PARAMETER["false_northing",0],UNIT["metre",1]])";
  ASSERT_TRUE(write(custom, std::nullopt, path("c.ers")).ok());
  EXPECT_NE(get("c.ers").find("\t\tProjection\t= \"RAW\"\n"), std::string::npos);
  EXPECT_NE(get("c.ers.aux.xml").find("custom"), std::string::npos);

  EXPECT_EQ(failure(write(grid(1, 1, 1, DataType::U64, {1}), std::nullopt, path("n.ers"))),
            "Unsupported: ER Mapper cannot hold 64-bit integers");
  EXPECT_FALSE(exists("n.ers"));
}

}  // namespace
}  // namespace gorvex::drivers::ers
