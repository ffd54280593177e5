#include "core/drivers/ehdr/ehdr.h"

#include "../grid_test_support.h"
#include "projection_lib/bridges/raster_crs.h"

namespace gorvex::drivers::ehdr {
namespace {

using gorvex_test::failure;
using gorvex_test::grid;
using kxraster::DataType;

class Ehdr : public gorvex_test::GridDir {};

std::string type_name(DataType t) {
  static const char* names[] = {"U8", "I8", "U16", "I16", "U32", "I32", "U64", "I64", "F32", "F64"};
  return names[t.value()];
}

TEST_F(Ehdr, SampleTypeFromHeaderOrFileSize) {
  struct Case {
    std::string header;
    std::string ext;
    size_t bytes;      // data file size for 2 × 2 cells
    std::string want;  // type name, or the failure with {} for the header path
  };
  const std::string dims = "NCOLS 2\nNROWS 2\n";
  const std::vector<Case> cases = {
      {dims + "PIXELTYPE SIGNEDINT\nNBITS 16\n", "bil", 8, "I16"},
      {dims + "pixeltype float\nnbits 32\n", "bil", 16, "F32"},
      {dims + "PIXELTYPE FLOAT\nNBITS 64\n", "bil", 32, "Unsupported: {}: NBITS 64 is not supported"},
      {dims + "PIXELTYPE UNSIGNEDINT\n", "bil", 4, "U8"},
      {dims + "NBITS 16\nNODATA -1\n", "bil", 8, "I16"},
      {dims + "NBITS 32\n", "flt", 16, "F32"},
      {dims, "bil", 16, "F32"},
      {dims, "bil", 8, "U16"},
      {dims + "nodata_value -5\n", "bil", 8, "I16"},
      {dims, "flt", 8, "U16"},
      {dims, "bil", 32, "Unsupported: {}: NBITS 64 is not supported"},
      {dims, "bil", 12, "U8"},
      {dims, "flt", 2, "InvalidData: expected 16 bytes of pixels, found 2"},
      {"ncols 2\n", "bil", 4, "InvalidData: {}: missing 'nrows'"},
      {"nrows 2\nncols +\n", "bil", 4, "InvalidData: {}: missing 'ncols'"},
      {dims + "NBITS 8\nLAYOUT BIL\nTOTALROWBYTES 3\n", "bil", 4, "Unsupported: {}: padded rows are not supported"},
      {dims + "NBITS 8\nLAYOUT bsq\nTOTALROWBYTES 3\n", "bil", 4, "U8"},
      {dims + "NBITS 8\nBANDROWBYTES 3\n", "bil", 4, "Unsupported: {}: padded rows are not supported"},
      {dims + "NBITS 8\nBANDGAPBYTES 1\n", "bil", 4, "Unsupported: {}: padded rows are not supported"},
      // A product beyond 64 bits is refused before the data is read.
      {"NCOLS 4294967296\nNROWS 4294967296\nNBANDS 2\n", "bil", 4,
       "InvalidData: {}: ncols × nrows × nbands is too large"},
  };
  for (const Case& c : cases) {
    const std::string data = put("a." + c.ext, std::string(c.bytes, '\0'));
    const std::string hdr = put("a.hdr", c.header);
    std::string want = c.want;
    if (const size_t at = want.find("{}"); at != std::string::npos) want.replace(at, 2, hdr);
    auto r = read(data);
    EXPECT_EQ(r.ok() ? type_name(r->raster.data_type) : failure(r), want) << c.header << c.ext << c.bytes;
    std::filesystem::remove(data);
  }
}

TEST_F(Ehdr, LayoutByteOrderAndPlacement) {
  put("g.bil", gorvex_test::le_bytes(std::vector<uint16_t>{1, 2, 3, 4}));
  struct Case {
    std::string extra;
    std::vector<double> values;
    double west, north, cell_x, cell_y;
  };
  const std::string dims = "NCOLS 2\nNROWS 2\nNBITS 16\n";
  const std::vector<Case> cases = {
      {"", {256, 512, 768, 1024}, 0, 2, 1, 1},
      {"byteorder LSBFIRST\n", {1, 2, 3, 4}, 0, 2, 1, 1},
      {"BYTEORDER MSBFIRST\n", {256, 512, 768, 1024}, 0, 2, 1, 1},
      {"byteorder I\nULXMAP 100.5\nULYMAP 200.5\nXDIM 1\nYDIM 1\n", {1, 2, 3, 4}, 100, 201, 1, 1},
      {"byteorder I\nxllcorner 100\nyllcorner 50\ncellsize 2\n", {1, 2, 3, 4}, 100, 54, 2, 2},
      {"byteorder I\nxllcenter 101\nyllcenter 51\ncellsize 2\n", {1, 2, 3, 4}, 100, 54, 2, 2},
      // A negative YDIM: the first file row is the south one.
      {"byteorder I\nULXMAP 0.5\nULYMAP 10.5\nXDIM 1\nYDIM -1\n", {3, 4, 1, 2}, 0, 12, 1, 1},
  };
  for (const Case& c : cases) {
    put("g.hdr", dims + c.extra);
    auto r = read(path("g.bil"));
    ASSERT_TRUE(r.ok()) << c.extra << failure(r);
    EXPECT_EQ(r->raster.data.to_f64_vec(), c.values) << c.extra;
    EXPECT_EQ(r->raster.x_min, c.west) << c.extra;
    EXPECT_EQ(r->raster.y_max(), c.north) << c.extra;
    EXPECT_EQ(r->raster.cell_size_x, c.cell_x) << c.extra;
    EXPECT_EQ(r->raster.cell_size_y, c.cell_y) << c.extra;
  }
  // Two bands by pixel and band-sequential.
  put("m.bil", "\x01\x02\x03\x04");
  put("m.hdr", "ncols 2\nnrows 1\nnbands 2\nlayout bip\n");
  EXPECT_EQ(read(path("m.bil"))->raster.data.to_f64_vec(), (std::vector<double>{1, 3, 2, 4}));
  put("m.hdr", "ncols 2\nnrows 1\nnbands 2\nlayout bsq\n");
  EXPECT_EQ(read(path("m.bil"))->raster.data.to_f64_vec(), (std::vector<double>{1, 2, 3, 4}));
}

TEST_F(Ehdr, Probe) {
  put("e.bil", "x");
  put("e.hdr", "ENVI\nncols = 1\n");
  EXPECT_FALSE(is_ehdr(path("e.bil")));
  put("k.bil", "x");
  put("k.HDR", "  NCOLS 1\nNROWS 1\n");
  EXPECT_TRUE(is_ehdr(path("k.bil")));
  EXPECT_FALSE(is_ehdr(path("k.HDR")));
  EXPECT_FALSE(is_ehdr(path("none.bil")));
  EXPECT_EQ(failure(read(path("none.bil"))),
            "InvalidData: " + path("none.hdr") + ": No such file or directory (os error 2)");
}

TEST_F(Ehdr, WritesHeaderAndRoundTrips) {
  kxraster::Raster r = grid(2, 2, 2, DataType::F64, {0.5, 1, 2, 3, 4, 5, 6, 7}, 10, 20, 2);
  r.crs = kxraster::crs_info_from_epsg(32633);
  ASSERT_TRUE(write(r, -9999.0, path("o.bil")).ok());
  EXPECT_EQ(get("o.hdr"),
            "BYTEORDER      I\nLAYOUT         BIL\nNROWS          2\nNCOLS          2\nNBANDS         2\n"
            "NBITS          32\nBANDROWBYTES   8\nTOTALROWBYTES  16\nPIXELTYPE      FLOAT\nULXMAP         11\n"
            "ULYMAP         23\nXDIM           2\nYDIM           2\nNODATA         -9999\n");
  EXPECT_TRUE(exists("o.prj"));
  auto back = read(path("o.bil"));
  ASSERT_TRUE(back.ok()) << failure(back);
  EXPECT_EQ(back->raster.data_type, DataType::F32);
  EXPECT_EQ(back->raster.data.to_f64_vec(), (std::vector<double>{0.5, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(back->raster.x_min, 10);
  EXPECT_EQ(back->raster.y_min, 20);
  EXPECT_EQ(back->raster.crs.epsg, 32633u);
  EXPECT_EQ(back->raster.nodata, -9999);

  ASSERT_TRUE(write(grid(1, 1, 1, DataType::U8, {1}), std::nullopt, path("o.bil")).ok());
  EXPECT_NE(get("o.hdr").find("NBITS          8\n"), std::string::npos);
  EXPECT_NE(get("o.hdr").find("PIXELTYPE      UNSIGNEDINT\n"), std::string::npos);
  EXPECT_FALSE(exists("o.prj"));

  EXPECT_EQ(failure(write(grid(1, 1, 1, DataType::I64, {1}), std::nullopt, path("n.bil"))),
            "Unsupported: EHdr cannot hold 64-bit integers");
  EXPECT_FALSE(exists("n.bil"));
  EXPECT_FALSE(exists("n.hdr"));
}

}  // namespace
}  // namespace gorvex::drivers::ehdr
