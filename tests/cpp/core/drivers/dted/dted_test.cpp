#include "core/drivers/dted/dted.h"

#include "../grid_test_support.h"

namespace gorvex::drivers::dted {
namespace {

using gorvex_test::failure;
using kxraster::DataType;

class Dted : public gorvex_test::GridDir {};

// A level 0 cell at 7°E 45°S: 121 × 121 posts 30" apart.
kxraster::Raster level0(std::vector<double> values) {
  const double step = 30.0 / 3600.0;
  return gorvex_test::grid(121, 121, 1, DataType::I16, std::move(values), 7 - step / 2, -45 - step / 2, step);
}

TEST_F(Dted, SignedMagnitudePostsRoundTripNorthRowFirst) {
  std::vector<double> v(121 * 121);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(static_cast<int>(i % 997) - 400);
  v[0] = -32767, v[1] = 32767, v[121] = -1, v.back() = 0;
  ASSERT_TRUE(write(level0(v), -32767.0, path("c.dt0")).ok());
  const std::string raw = get("c.dt0");
  EXPECT_EQ(raw.substr(0, 28), "UHL10070000E0450000S03000300");
  EXPECT_EQ(raw.size(), kUhlSize + kDsiSize + kAccSize + 121 * (12 + 2 * 121));
  // Column 0's first post is the south-west one (last row of the grid); -1
  // is stored as sign bit and magnitude, not two's complement.
  const size_t data = kUhlSize + kDsiSize + kAccSize;
  EXPECT_EQ(static_cast<uint8_t>(raw[data]), 0xAA);
  EXPECT_EQ(static_cast<uint8_t>(raw[data + 8 + 2 * 119]), 0x80);  // row 1 from the north = post 119
  EXPECT_EQ(static_cast<uint8_t>(raw[data + 9 + 2 * 119]), 0x01);
  auto back = read(path("c.dt0"));
  ASSERT_TRUE(back.ok()) << failure(back);
  EXPECT_EQ(back->raster.data.to_f64_vec(), v);
  EXPECT_EQ(back->raster.data_type, DataType::I16);
  EXPECT_TRUE(back->nodata_set);
  EXPECT_EQ(back->raster.nodata, -32767);
  EXPECT_EQ(back->raster.crs.epsg, 4326u);
  EXPECT_DOUBLE_EQ(back->raster.x_min, 7 - 30.0 / 7200);
  EXPECT_DOUBLE_EQ(back->raster.y_max(), -44 + 30.0 / 7200);
}

TEST_F(Dted, RefusalsLeaveNoFile) {
  const std::vector<std::pair<kxraster::Raster, std::string>> cases = {
      {gorvex_test::grid(2, 2, 1, DataType::I16, {1, 2, 3, 4}),
       "InvalidArgument: DTED holds one 1° cell of posts at the level's intervals; this grid (2 × 2 cells of 1° × "
       "1° from 0, 0) has a latitude interval that is not 30\", 3\" or 1\""},
      {level0(std::vector<double>(121 * 121, -32768)),
       "InvalidArgument: band 1: value -32768 does not fit DTED's signed 16-bit posts (-32767 to 32767)"},
  };
  for (const auto& [raster, message] : cases) {
    EXPECT_EQ(failure(write(raster, std::nullopt, path("x.dt0"))), message);
    EXPECT_FALSE(exists("x.dt0"));
  }
}

TEST_F(Dted, DamagedHeadersAreInvalidData) {
  ASSERT_TRUE(write(level0(std::vector<double>(121 * 121, 5)), std::nullopt, path("c.dt0")).ok());
  std::string raw = get("c.dt0");
  std::string bad = raw;
  bad[80] = 'X';
  EXPECT_EQ(failure(read(put("b.dt0", bad))),
            "InvalidData: " + path("b.dt0") + ": damaged DTED file: no data set identification record (DSI)");
  EXPECT_EQ(failure(read(put("t.dt0", raw.substr(0, 100)))),
            "InvalidData: " + path("t.dt0") + ": damaged DTED file: the headers need 3428 bytes, the file has 100");
  EXPECT_TRUE(has_signature(raw.substr(0, 80)));
  EXPECT_TRUE(has_signature(std::string(80, 'V').replace(0, 3, "VOL") + raw.substr(0, 80)));
  EXPECT_FALSE(has_signature("UHX1"));
  // A volume label cut short leaves nothing to look at, not a read past the end.
  EXPECT_FALSE(has_signature("VOL      "));
  EXPECT_FALSE(has_signature(std::string(80, 'V').replace(0, 3, "VOL") + "HDR"));
}

}  // namespace
}  // namespace gorvex::drivers::dted
