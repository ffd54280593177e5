#include "vector_lib/gpkg_blob.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "vector_lib/geometry.h"
#include "vector_lib/test_support.h"

namespace kxvector {
namespace {

using testing::Bytes;
using testing::from_hex;
using testing::to_hex;
using testing::xy;

TEST(GpkgBlob, WritesHeaderEnvelopeAndWkb) {
  EXPECT_EQ(to_hex(Geometry::point(1, 2).to_gpkg_wkb(4326)),
            to_hex(from_hex("47500003 e6100000"
                            "000000000000f03f 000000000000f03f 0000000000000040 0000000000000040"
                            "01 01000000 000000000000f03f 0000000000000040")));
  EXPECT_EQ(to_hex(Geometry::line_string({}).to_gpkg_wkb(0)), "4750001100000000010200000000000000");
  // The envelope is min x, max x, min y, max y over every coordinate.
  auto blob = Geometry::line_string({xy(3, -1), xy(-2, 7)}).to_gpkg_wkb(-1);
  EXPECT_EQ(to_hex({blob.begin(), blob.begin() + 40}),
            to_hex(Bytes().u8('G').u8('P').u8(0).u8(3).u32(0xFFFFFFFF).f64s({-2, 3, -1, 7})));
}

// Empties carry the empty flag (0x10) and no envelope, whatever their kind;
// the WKB after the 8-byte header still tells the kind.
TEST(GpkgBlob, EmptiesSetTheEmptyFlagWithoutEnvelope) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Geometry> empties = {Geometry::point(nan, nan), Geometry::line_string({}), Geometry(Polygon{}),
                                         Geometry(MultiPoint{}), Geometry(MultiPolygon{}), Geometry(GeometryCollection{})};
  for (const Geometry& g : empties) {
    const std::vector<uint8_t> blob = g.to_gpkg_wkb(4326);
    ASSERT_GE(blob.size(), 8u);
    EXPECT_EQ(blob[3], 0x11) << to_hex(blob);
    EXPECT_EQ(to_hex({blob.begin() + 8, blob.end()}), to_hex(g.to_wkb()));
  }
  // A geometry with coordinates is not flagged.
  EXPECT_EQ(Geometry::point(0, 0).to_gpkg_wkb(0)[3], 0x03);
}

TEST(GpkgBlob, RoundTripsGeometryAndSrsId) {
  const std::vector<std::pair<Geometry, int32_t>> cases = {
      {Geometry::point(1, 2), 4326},
      {Geometry::polygon({xy(0, 0), xy(1, 0), xy(1, 1)}), -1},
      {Geometry(GeometryCollection{}), 0},
      {Geometry(MultiPoint{{Coord::xyz(1, 2, 3)}}), 2147483647},
  };
  for (const auto& [g, srs] : cases) {
    auto r = Geometry::from_gpkg_wkb(g.to_gpkg_wkb(srs));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->first, g);
    EXPECT_EQ(r->second, srs);
  }
}

TEST(GpkgBlob, HeaderLengthFollowsEnvelopeCode) {
  const std::vector<uint8_t> wkb = Geometry::point(5, 6).to_wkb();
  const std::vector<std::pair<uint8_t, size_t>> codes = {{0, 8}, {1, 40}, {2, 56}, {3, 56}, {4, 72}, {5, 72}, {7, 72}};
  for (const auto& [code, len] : codes) {
    SCOPED_TRACE(int(code));
    EXPECT_EQ(geometry::gpkg_header_len(code), len);
    Bytes b;
    // Flags: little-endian header, this envelope code, and the empty and
    // extended bits set to show they are not looked at.
    b.u8('G').u8('P').u8(9).u8(static_cast<uint8_t>(0x01 | code << 1 | 0x30)).u32(3857);
    for (size_t i = 8; i < len; ++i) b.u8(0xEE);
    auto r = Geometry::from_gpkg_wkb(b.raw(wkb).get());
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->first, Geometry::point(5, 6));
    EXPECT_EQ(r->second, 3857);
  }
}

TEST(GpkgBlob, BigEndianHeaderSrsIdIsReadBigEndian) {
  // Byte-order bit 0 = big-endian header numbers; the WKB has its own order.
  auto blob = Bytes(false).u8('G').u8('P').u8(0).u8(0x02).u32(4326).f64s({1, 1, 2, 2})
                  .raw(Geometry::point(1, 2).to_wkb()).get();
  auto r = Geometry::from_gpkg_wkb(blob);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->second, 4326);
  EXPECT_EQ(r->first, Geometry::point(1, 2));
}

TEST(GpkgBlob, RejectsShortOrForeignBlobs) {
  const std::string magic = "Invalid WKB at offset 0: missing GP magic";
  const std::string eof = "I/O error: failed to fill whole buffer";
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {{}, magic},
      {from_hex("47 50 00 01 00 00 00"), magic},  // 7 bytes
      {from_hex("47 51 00 01 00 00 00 00 01 01 00 00 00"), magic},
      {Geometry::point(1, 2).to_wkb(), magic},
      {from_hex("47 50 00 03 e6 10 00 00 00 00"), eof},  // envelope announced, blob ends
      {from_hex("47 50 00 01 e6 10 00 00"), eof},        // header only, no WKB
      {from_hex("47 50 00 01 e6 10 00 00 01 11 00 00 00"), "Unsupported WKB geometry type 17 (Triangle)"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto r = Geometry::from_gpkg_wkb(cases[i].first);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), cases[i].second);
  }
}

}  // namespace
}  // namespace kxvector
