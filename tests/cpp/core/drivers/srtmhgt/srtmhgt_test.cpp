#include "core/drivers/srtmhgt/srtmhgt.h"

#include "../grid_test_support.h"

namespace gorvex::drivers::srtmhgt {
namespace {

using gorvex_test::failure;

TEST(SrtmHgtName, GivesTheSouthWestCornerOrNothing) {
  const struct {
    const char* name;
    std::optional<Corner> want;
  } cases[] = {
      {"N10W110.hgt", Corner{10, -110}},   {"s45e007.HGT", Corner{-45, 7}},
      {"N00E000.hgt", Corner{0, 0}},       {"S90W180.hgt", Corner{-90, -180}},
      {"N89E179.hgt", Corner{89, 179}},    {"N10W110.SRTMGL1.hgt", Corner{10, -110}},
      {"N10W110_x.hgt", Corner{10, -110}}, {"N90E000.hgt", std::nullopt},
      {"N10E180.hgt", std::nullopt},       {"X10W110.hgt", std::nullopt},
      {"N1AW110.hgt", std::nullopt},       {"N10W11.hgt", std::nullopt},
      {"N10W1100.hgt", std::nullopt},      {"dem.hgt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(corner_of(c.name), c.want) << c.name;
}

class SrtmHgt : public gorvex_test::GridDir {};

TEST_F(SrtmHgt, BigEndianPostsNorthRowFirstOnTheCornersGrid) {
  std::string bytes(1201 * 1201 * 2, '\0');
  // First post -2 (0xFFFE), second 300 (0x012C), the last a void.
  bytes[0] = '\xFF', bytes[1] = '\xFE', bytes[2] = '\x01', bytes[3] = '\x2C';
  bytes[bytes.size() - 2] = '\x80', bytes[bytes.size() - 1] = '\x00';
  auto r = read(put("S45E007.hgt", bytes));
  ASSERT_TRUE(r.ok()) << failure(r);
  const kxraster::Raster& m = r->raster;
  ASSERT_EQ(m.cols, 1201u);
  ASSERT_EQ(m.rows, 1201u);
  const auto& v = *m.data.get_if<int16_t>();
  EXPECT_EQ(v[0], -2);
  EXPECT_EQ(v[1], 300);
  EXPECT_EQ(v.back(), kVoid);
  EXPECT_TRUE(r->nodata_set);
  EXPECT_EQ(m.nodata, -32768);
  EXPECT_EQ(m.crs.epsg, 4326u);
  // Posts on whole multiples of 3": the cell's edges half a post outside.
  EXPECT_DOUBLE_EQ(m.x_min, 7 - 0.5 / 1200);
  EXPECT_DOUBLE_EQ(m.y_min, -45 - 0.5 / 1200);
}

TEST_F(SrtmHgt, NamesWithoutACornerAndUnknownSizesAreRefused) {
  const std::string cell(1201 * 1201 * 2, '\0');
  const struct {
    std::string name;
    size_t size;
    const char* message;
  } cases[] = {
      {"dem.hgt", cell.size(), "named after its south-west corner"},
      {"N10W110.hgt", cell.size() - 2, "are no SRTM grid"},
      {"N10W110.hgt", 0, "are no SRTM grid"},
  };
  for (const auto& c : cases) {
    auto r = read(put(c.name, cell.substr(0, c.size)));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidData) << c.name;
    EXPECT_NE(r.error().text().find(c.message), std::string::npos) << r.error().text();
  }
}

}  // namespace
}  // namespace gorvex::drivers::srtmhgt
