#include <gtest/gtest.h>

#include <string>

#include "projection_lib/bridges/raster_crs.h"
#include "projection_lib/bridges/vector_crs.h"

namespace {

TEST(VectorCrsHelpers, NameCarriesTheCodeAndFailuresAnswerNone) {
  EXPECT_EQ(kxvector::crs::crs_name_from_epsg(4230), "ED50 (EPSG:4230)");
  EXPECT_EQ(kxvector::crs::crs_name_from_epsg(3857), "WGS 84 / Web Mercator (EPSG:3857)");
  for (uint32_t unknown : {0u, 1u, 4294967295u}) {
    EXPECT_EQ(kxvector::crs::crs_name_from_epsg(unknown), std::nullopt) << unknown;
    EXPECT_EQ(kxvector::crs::ogc_wkt_from_epsg(unknown), std::nullopt) << unknown;
  }
  for (const char* text : {"", "not wkt at all", "GEOGCS[", "PROJCS[\"x\",GEOGCS[\"y\"]]"})
    EXPECT_EQ(kxvector::crs::epsg_from_wkt_lenient(text), std::nullopt) << text;
}

TEST(RasterCrsInfo, FromEpsgAlwaysKeepsTheCode) {
  for (uint32_t code : {4326u, 32633u, 0u, 1u}) {
    const kxraster::CrsInfo info = kxraster::crs_info_from_epsg(code);
    EXPECT_EQ(info.epsg, code);
    EXPECT_FALSE(info.proj4.has_value());
    EXPECT_EQ(info.wkt, kxvector::crs::ogc_wkt_from_epsg(code));
  }
  EXPECT_FALSE(kxraster::crs_info_from_epsg(0).wkt.has_value());
  const std::optional<std::string> wgs84 = kxraster::crs_info_from_epsg(4326).wkt;
  ASSERT_TRUE(wgs84.has_value());
  EXPECT_TRUE(wgs84->starts_with("GEOGCS[\"WGS 84\"")) << *wgs84;
  EXPECT_EQ(wgs84->find("AUTHORITY"), std::string::npos);
}

TEST(RasterCrsInfo, FromWktKeepsTheTextExactlyAndNeverFillsProj4) {
  using kxraster::crs_info_from_wkt_with_policy;
  const std::string texts[] = {"", "  garbage  ",
                               "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                               "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]"};
  for (const std::string& t : texts) {
    for (kxraster::IdentifyPolicy p : {kxraster::IdentifyPolicy::Lenient, kxraster::IdentifyPolicy::Strict}) {
      const kxraster::CrsInfo borrowed = crs_info_from_wkt_with_policy(std::string_view(t), p);
      ASSERT_TRUE(borrowed.wkt.has_value());
      EXPECT_EQ(*borrowed.wkt, t);
      EXPECT_FALSE(borrowed.proj4.has_value());
      EXPECT_EQ(crs_info_from_wkt_with_policy(std::string(t), p), borrowed);
    }
  }
  EXPECT_FALSE(crs_info_from_wkt_with_policy(std::string_view(""), kxraster::IdentifyPolicy::Lenient).epsg.has_value());
  // A WGS 84 text without authority is identified; the text stays as given.
  const kxraster::CrsInfo wgs84 = crs_info_from_wkt_with_policy(std::string_view(texts[2]), kxraster::IdentifyPolicy::Lenient);
  EXPECT_EQ(wgs84.epsg, 4326u);
  EXPECT_EQ(wgs84.wkt, texts[2]);
  EXPECT_EQ(kxvector::crs::epsg_from_wkt_lenient(texts[2]), 4326u);
}

TEST(RasterCrsInfo, FromProj4KeepsTheTextAndIdentifiesWhatParses) {
  using kxraster::crs_info_from_proj4;
  // Rejected by the parser: only the text.
  for (const char* t : {"+proj=foo", "+proj=utm"}) {
    const kxraster::CrsInfo info = crs_info_from_proj4(std::string_view(t));
    EXPECT_EQ(info.proj4, t);
    EXPECT_FALSE(info.epsg.has_value()) << t;
    EXPECT_FALSE(info.wkt.has_value()) << t;
    EXPECT_EQ(crs_info_from_proj4(std::string(t)), info);
  }
  // A registry reference parses to the registry's CRS, which identifies as its code.
  const kxraster::CrsInfo coded = crs_info_from_proj4(std::string_view("EPSG:32633"));
  EXPECT_EQ(coded.proj4, "EPSG:32633");
  EXPECT_EQ(coded.epsg, 32633u);
  EXPECT_EQ(coded.wkt, kxvector::crs::ogc_wkt_from_epsg(32633));
  // Whatever is identified, the input never lands in wkt.
  const kxraster::CrsInfo plain = crs_info_from_proj4(std::string_view("+proj=longlat +datum=WGS84 +no_defs"));
  EXPECT_EQ(plain.proj4, "+proj=longlat +datum=WGS84 +no_defs");
  EXPECT_EQ(plain.epsg, 4326u);
  EXPECT_EQ(plain.wkt, kxvector::crs::ogc_wkt_from_epsg(4326));
  const kxraster::CrsInfo utm = crs_info_from_proj4(std::string_view("+proj=utm +zone=33 +datum=WGS84"));
  EXPECT_EQ(utm.epsg, 32633u);
  ASSERT_TRUE(utm.wkt.has_value());
  EXPECT_TRUE(utm.wkt->starts_with("PROJCS[")) << *utm.wkt;
}

}  // namespace
