#include "core/pointcloud/las_crs.h"

#include <gtest/gtest.h>

#include <cstring>

namespace gorvex::pointcloud {
namespace {

std::vector<uint8_t> shorts(std::vector<uint16_t> v) {
  std::vector<uint8_t> b(v.size() * 2);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

std::vector<uint16_t> as_shorts(const std::vector<uint8_t>& b) {
  std::vector<uint16_t> v(b.size() / 2);
  std::memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

std::vector<uint8_t> text(const std::string& s) {
  std::vector<uint8_t> b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

Vlr projection(uint16_t id, std::vector<uint8_t> data) { return Vlr::make("LASF_Projection", id, "", std::move(data)); }

const std::vector<uint16_t> kUtm33 = {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633};

TEST(LasCrs, WritesEpsgCodesAsGeoKeys) {
  auto [geo, geo_wkt] = las_crs::crs_vlrs(crs::SpatialRef::from_epsg(4326).value(), false);
  ASSERT_EQ(geo.size(), 1u);
  EXPECT_FALSE(geo_wkt);
  EXPECT_EQ(geo[0].user_id, "LASF_Projection");
  EXPECT_EQ(geo[0].record_id, 34735);
  EXPECT_EQ(geo[0].description, "GeoTIFF GeoKeyDirectoryTag");
  EXPECT_EQ(as_shorts(geo[0].data),
            (std::vector<uint16_t>{1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4326}));
  auto [utm, utm_wkt] = las_crs::crs_vlrs(crs::SpatialRef::from_epsg(32633).value(), false);
  EXPECT_EQ(as_shorts(utm[0].data), kUtm33);

  auto [wkt, is_wkt] = las_crs::crs_vlrs(crs::SpatialRef::from_epsg(32633).value(), true);
  ASSERT_EQ(wkt.size(), 1u);
  EXPECT_TRUE(is_wkt);
  EXPECT_EQ(wkt[0].record_id, 2112);
  EXPECT_EQ(wkt[0].data, text(*crs::SpatialRef::from_epsg(32633).value().to_wkt()));

  for (bool want : {false, true}) EXPECT_TRUE(las_crs::crs_vlrs(crs::SpatialRef{}, want).first.empty());
}

TEST(LasCrs, UserDefinedCrsCarriesDoublesAndCitation) {
  auto ref = crs::SpatialRef::parse("+proj=tmerc +lat_0=0 +lon_0=13 +k=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 +units=m");
  ASSERT_TRUE(ref.ok()) << ref.error();
  auto [vlrs, wkt] = las_crs::crs_vlrs(ref.value(), false);
  ASSERT_FALSE(vlrs.empty());
  if (wkt) GTEST_SKIP() << "this CRS has no GeoKeys form";
  const auto dir = as_shorts(vlrs[0].data);
  // Entries sorted by key id; ASCII entries count their text and its bar.
  for (size_t i = 8; i + 4 <= dir.size(); i += 4) EXPECT_LE(dir[i - 4], dir[i]);
  // Readers that take LAS 1.2 GeoKeys by their codes alone find the
  // definition in the WKT record beside them; the GeoKeys stay the CRS.
  ASSERT_EQ(vlrs.size(), 4u);
  EXPECT_EQ(vlrs[1].record_id, 34736);
  ASSERT_EQ(vlrs[2].record_id, 34737);
  EXPECT_EQ(vlrs[3].record_id, 2112);
  EXPECT_FALSE(wkt);
  // Each ASCII entry points at its text and bar; the record ends in a NUL.
  const std::string ascii(vlrs[2].data.begin(), vlrs[2].data.end());
  ASSERT_TRUE(ascii.ends_with(std::string("|") + '\0')) << ascii;
  size_t pieces = 0;
  for (size_t i = 4; i + 4 <= dir.size(); i += 4) {
    if (dir[i + 1] != 34737) continue;
    ++pieces;
    const std::string piece = ascii.substr(dir[i + 3], dir[i + 2]);
    EXPECT_EQ(piece.back(), '|');
    // The geographic citation is GDAL's "GCS Name = ...|Datum = ...||".
    if (dir[i] != 2049) EXPECT_EQ(piece.find('|'), piece.size() - 1);
  }
  EXPECT_GE(pieces, 1u);
  LasHeader h;
  h.vlrs = vlrs;
  const LasCrs back = las_crs::header_crs(h);
  ASSERT_TRUE(back.crs.proj || back.crs.wkt);
  auto kxp = back.crs.to_kxp();
  EXPECT_TRUE(kxp.ok());
}

TEST(LasCrs, ReadsGeoKeysOrWktByTheEncodingBit) {
  LasHeader h;
  h.vlrs.push_back(projection(34735, shorts(kUtm33)));
  EXPECT_EQ(las_crs::header_crs(h).crs.epsg, 32633u);
  h.vlrs.push_back(projection(2112, text(*crs::SpatialRef::from_epsg(4326).value().to_wkt())));
  EXPECT_EQ(las_crs::header_crs(h).crs.epsg, 32633u);
  h.global_encoding = 16;
  EXPECT_EQ(las_crs::header_crs(h).crs.epsg, 4326u);

  LasHeader blank;
  blank.vlrs.push_back(projection(2112, text("   \n")));
  EXPECT_TRUE(las_crs::header_crs(blank).crs.is_empty());
  blank.vlrs[0].data = {0, 'G', 'E', 'O'};
  EXPECT_TRUE(las_crs::header_crs(blank).crs.is_empty());
  blank.vlrs[0].data.clear();  // a record of no bytes holds no pointer
  EXPECT_TRUE(las_crs::header_crs(blank).crs.is_empty());
  LasHeader tiny;
  tiny.vlrs.push_back(projection(34735, shorts({1, 1, 0})));
  EXPECT_TRUE(las_crs::header_crs(tiny).crs.is_empty());
}

TEST(LasCrs, VerticalPartsOfCompoundWkt) {
  const std::string projcs = *crs::SpatialRef::from_epsg(26910).value().to_wkt();
  const std::string vert =
      "VERT_CS[\"NAVD88 height\",VERT_DATUM[\"North American Vertical Datum 1988\",2005],"
      "UNIT[\"metre\",1],AUTHORITY[\"EPSG\",\"5703\"]]";
  LasHeader h;
  h.global_encoding = 16;
  h.vlrs.push_back(projection(2112, text("COMPD_CS[\"NAD83 / UTM 10N + NAVD88\"," + projcs + "," + vert + "]")));
  LasCrs c = las_crs::header_crs(h);
  EXPECT_EQ(c.crs.wkt, projcs);
  EXPECT_EQ(c.crs.epsg, 26910u);
  EXPECT_EQ(c.vertical_crs, "NAVD88 height");
  EXPECT_EQ(c.vertical_epsg, 5703u);

  // A vertical node appended to a horizontal one is cut off with its comma.
  h.vlrs[0].data = text(projcs.substr(0, projcs.size() - 1) + "," + vert + "]");
  c = las_crs::header_crs(h);
  EXPECT_EQ(c.vertical_epsg, 5703u);
  EXPECT_EQ(c.crs.wkt->find("VERT_CS"), std::string::npos);

  h.vlrs[0].data = text(
      "COMPOUNDCRS[\"x\",GEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System 1984\",ELLIPSOID[\"WGS 84\",6378137,"
      "298.257223563]],CS[ellipsoidal,2],AXIS[\"lat\",north],AXIS[\"lon\",east],ANGLEUNIT[\"degree\",0.0174532925199433]],"
      "VERTCRS[\"EGM96 height\",VDATUM[\"EGM96 geoid\"],CS[vertical,1],AXIS[\"up\",up],LENGTHUNIT[\"metre\",1],"
      "ID[\"EPSG\",5773]]]");
  c = las_crs::header_crs(h);
  ASSERT_TRUE(c.crs.wkt);
  EXPECT_TRUE(c.crs.wkt->starts_with("GEOGCRS[\"WGS 84\""));
  EXPECT_EQ(c.vertical_epsg, 5773u);
  EXPECT_EQ(c.vertical_crs, "EGM96 height");
}

TEST(LasCrs, VerticalGeoKey) {
  for (auto [code, expected] : {std::pair<uint16_t, std::optional<uint32_t>>{32767, std::nullopt},
                                std::pair<uint16_t, std::optional<uint32_t>>{5703, 5703u}}) {
    LasHeader h;
    std::vector<uint16_t> keys = kUtm33;
    keys[3] = 4;
    for (uint16_t v : {uint16_t{4096}, uint16_t{0}, uint16_t{1}, code}) keys.push_back(v);
    h.vlrs.push_back(projection(34735, shorts(keys)));
    const LasCrs c = las_crs::header_crs(h);
    EXPECT_EQ(c.crs.epsg, 32633u);
    EXPECT_EQ(c.vertical_epsg, expected);
    EXPECT_EQ(c.vertical_crs.has_value(), expected.has_value());
  }
}

TEST(LasCrs, BracketedNode) {
  EXPECT_EQ(las_crs::bracketed("A[B[1],C[2]]", "B["), "B[1]");
  EXPECT_EQ(las_crs::bracketed("BASEGEOGCRS[x[1]]", "GEOGCRS["), "GEOGCRS[x[1]]");
  EXPECT_FALSE(las_crs::bracketed("B[1", "B["));
  EXPECT_FALSE(las_crs::bracketed("C[1]", "B["));
}

}  // namespace
}  // namespace gorvex::pointcloud
