#include "core/drivers/envi/envi.h"

#include <cmath>

#include "../grid_test_support.h"
#include "projection_lib/bridges/raster_crs.h"

namespace gorvex::drivers::envi {
namespace {

// Thirty degrees in radians, as the reader converts them.
constexpr double kThirty = 30 * 0.017453292519943295;

using gorvex_test::failure;
using gorvex_test::grid;
using kxraster::DataType;

class Envi : public gorvex_test::GridDir {};

TEST_F(Envi, ReadsLayoutsAndByteOrders) {
  // Two bands of 2 × 2, band b row r column c holding 100b + 10r + c.
  const std::vector<double> bsq_values = {0, 1, 10, 11, 100, 101, 110, 111};
  struct Case {
    std::string header_extra;
    std::vector<int16_t> stored;
    bool big_endian;
  };
  const std::vector<Case> cases = {
      {"interleave = bsq\n", {0, 1, 10, 11, 100, 101, 110, 111}, false},
      {"interleave = BIL\n", {0, 1, 100, 101, 10, 11, 110, 111}, false},
      {"interleave = bip\n", {0, 100, 1, 101, 10, 110, 11, 111}, false},
      {"interleave = bsq2\nbyte order = x\n", {0, 1, 10, 11, 100, 101, 110, 111}, false},
      {"interleave = bsq\nbyte order = 1\n", {0, 1, 10, 11, 100, 101, 110, 111}, true},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> stored = c.stored;
    if (c.big_endian)
      for (int16_t& v : stored) v = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(v)));
    put("x.img", gorvex_test::le_bytes(stored) + "trailing bytes are ignored");
    put("x.hdr", "ENVI and more text\nsamples = 2\nlines = 2\nbands = 2\ndata type = 2\n" + c.header_extra);
    for (const std::string& p : {path("x.hdr"), path("x.img")}) {
      auto r = read(p);
      ASSERT_TRUE(r.ok()) << c.header_extra << failure(r);
      EXPECT_EQ(r->raster.data.to_f64_vec(), bsq_values) << c.header_extra;
      EXPECT_EQ(r->raster.x_min, 0);
      EXPECT_EQ(r->raster.cell_size_y, 1);
    }
  }
}

TEST_F(Envi, MapInfo) {
  struct Case {
    std::string value;
    std::optional<common::GeoTransform> gt;
    std::optional<uint32_t> epsg;
  };
  const std::vector<Case> cases = {
      {"UTM, 1.000, 1.000, 500000.0, 4000000.0, 30.0, 30.0, 33, North, WGS-84, units=Meters",
       common::GeoTransform{500000, 30, 0, 4000000, 0, -30}, 32633},
      {"UTM, 1, 1, 500000, 4000000, 30, 30, 33, South, WGS-84", common::GeoTransform{500000, 30, 0, 4000000, 0, -30},
       32733},
      {"UTM, 1, 1, 500000, 4000000, 30, 30, 17, North, North America 1983",
       common::GeoTransform{500000, 30, 0, 4000000, 0, -30}, 26917},
      {"UTM, 1, 1, 500000, 4000000, 30, 30", std::nullopt, std::nullopt},
      {"Geographic Lat/Lon, 1.5, 1.5, 10, 50, 0.5, 0.25, WGS-84",
       common::GeoTransform{9.75, 0.5, 0, 50.125, 0, -0.25}, 4326},
      {"Geographic Lat/Lon, 1, 1, 10, 50, 1, 1, North America 1927", common::GeoTransform{10, 1, 0, 50, 0, -1}, 4267},
      {"Arbitrary, 1, 1, 0, 0, 2, 2, rotation=180", common::GeoTransform{0, 2, 0, 0, 0, 2}, std::nullopt},
      // Other angles turn the grid, as GDAL reads them.
      {"Arbitrary, 2, 3, 100, 200, 2, 3, rotation=30",
       common::GeoTransform{98, 2 * std::cos(kThirty), 2 * std::sin(kThirty), 206, 3 * std::sin(kThirty),
                            -3 * std::cos(kThirty)},
       std::nullopt},
      {"Arbitrary, 1, 1, x, 0, 2, 2", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<MapInfo> mi = parse_map_info(c.value);
    ASSERT_EQ(mi.has_value(), c.gt.has_value()) << c.value;
    if (!mi) continue;
    EXPECT_EQ(mi->geotransform, *c.gt) << c.value;
    EXPECT_EQ(mi->crs ? mi->crs->epsg : std::nullopt, c.epsg) << c.value;
  }
}

TEST_F(Envi, SouthUpRotationReadsLastFileRowFirst) {
  put("s.dat", std::string("\x01\x02\x03\x04\x05\x06", 6));
  put("s.hdr", "ENVI\nsamples = 2\nlines = 3\ndata type = 1\n"
               "map info = {Arbitrary, 1, 1, 100, 200, 10, 10, 0, North, rotation=180}\n"
               "band names = {red, ,\n blue}\n");
  auto r = read(path("s.hdr"));
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_EQ(r->raster.data.to_f64_vec(), (std::vector<double>{5, 6, 3, 4, 1, 2}));
  EXPECT_EQ(r->raster.y_min, 200);
  EXPECT_EQ(r->raster.y_max(), 230);
  EXPECT_EQ(r->raster.metadata,
            (kxraster::Metadata{{"band_1_name", "red"}, {"band_2_name", "blue"}}));
}

TEST_F(Envi, HeaderAndDataFileDiscovery) {
  put("a.IMG", "\x07");
  put("a.hdr", "ENVI\nsamples = 1\nlines = 1\ndata type = 1\n");
  EXPECT_EQ(read(path("a.hdr"))->raster.data.to_f64_vec(), std::vector<double>{7});
  put("a.img", "\x08");
  EXPECT_EQ(read(path("a.hdr"))->raster.data.to_f64_vec(), std::vector<double>{8});
  put("b.dat", "\x09");
  put("b.dat.hdr", "ENVI\nsamples = 1\nlines = 1\ndata type = 1\n");
  EXPECT_EQ(header_path(path("b.dat")), path("b.dat.hdr"));
  EXPECT_EQ(read(path("b.dat.hdr"))->raster.data.to_f64_vec(), std::vector<double>{9});
  put("c.hdr", "envi\nsamples = 1\n");
  EXPECT_EQ(header_path(path("c.hdr")), std::nullopt);
  EXPECT_EQ(header_path(path("c.dat")), std::nullopt);
}

TEST_F(Envi, ReadFailures) {
  put("f.hdr", "ENVI\n");
  const std::string h = path("f.hdr");
  EXPECT_EQ(failure(read(path("none.dat"))), "InvalidData: " + path("none.dat") + ": no ENVI header");
  EXPECT_EQ(failure(read(h)), "InvalidData: " + h + ": no ENVI data file next to the header");
  put("f.dat", std::string(7, '\0'));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"samples = 2\nlines = 2\n", "InvalidData: " + h + ": missing or invalid 'data type'"},
      {"data type = 6\nsamples = 2\nlines = 2\n", "Unsupported: " + h + ": ENVI data type 6 is not supported"},
      {"data type = +4\nlines = 2\n", "InvalidData: " + h + ": missing or invalid 'samples'"},
      {"data type = 1\nsamples = 2\nlines = -2\n", "InvalidData: " + h + ": missing or invalid 'lines'"},
      {"data type = 2\nsamples = 2\nlines = 2\n", "InvalidData: expected 8 bytes of pixels, found 7"},
      {"data type = 5\nsamples = 4294967296\nlines = 4294967296\nbands = 4294967296\n",
       "InvalidData: expected 18446744073709551615 bytes of pixels, found 7"},
  };
  for (const auto& [body, want] : cases) {
    put("f.hdr", "ENVI\n" + body);
    EXPECT_EQ(failure(read(h)), want) << body;
  }
}

TEST_F(Envi, WritesHeaderAndRoundTrips) {
  kxraster::Raster r = grid(2, 1, 1, DataType::I8, {-1, 5}, 500000, 4000000, 30);
  r.crs = kxraster::crs_info_from_epsg(32633);
  ASSERT_TRUE(write(r, -9999.0, path("out.hdr")).ok());
  EXPECT_EQ(get("out.dat").size(), 4u);
  const std::string h = get("out.hdr");
  EXPECT_EQ(h.substr(0, 156),
            "ENVI\ndescription = {\nout.dat}\nsamples = 2\nlines   = 1\nbands   = 1\nheader offset = 0\n"
            "file type = ENVI Standard\ndata type = 2\ninterleave = bsq\nbyte order = 0\n");
  EXPECT_NE(h.find("map info = {UTM, 1, 1, 500000, 4000030, 30, 30, 33, North, WGS-84}\n"), std::string::npos) << h;
  EXPECT_NE(h.find("coordinate system string = {PROJCS["), std::string::npos);
  EXPECT_NE(h.find("data ignore value = -9999\n"), std::string::npos);
  auto back = read(path("out.dat"));
  ASSERT_TRUE(back.ok()) << failure(back);
  EXPECT_EQ(back->raster.data_type, DataType::I16);
  EXPECT_EQ(back->raster.data.to_f64_vec(), (std::vector<double>{-1, 5}));
  EXPECT_EQ(back->raster.crs.epsg, 32633u);
  EXPECT_EQ(back->raster.x_min, 500000);
  EXPECT_EQ(back->raster.y_min, 4000000);

  ASSERT_TRUE(write(grid(1, 1, 1, DataType::F32, {1}), std::nullopt, path("plain.bsq")).ok());
  EXPECT_TRUE(exists("plain.hdr"));
  EXPECT_NE(get("plain.hdr").find("map info = {Arbitrary, 1, 1, 0, 1, 1, 1, 0, North}\n"), std::string::npos);
  EXPECT_EQ(get("plain.hdr").find("coordinate system string"), std::string::npos);
}

}  // namespace
}  // namespace gorvex::drivers::envi
