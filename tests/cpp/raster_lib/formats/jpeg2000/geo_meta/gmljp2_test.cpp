#include <gtest/gtest.h>

#include <string>

#include "raster_lib/formats/jpeg2000_core/geo_meta/gmljp2_reader.h"

namespace geo = kxraster::formats::jpeg2000_core::geo_meta;
using Transform = std::array<double, 6>;

namespace {

std::string grid(const std::string& srs, const std::string& low, const std::string& pos, const std::string& v1,
                 const std::string& v2) {
  std::string s = "<gml:FeatureCollection><gml:RectifiedGrid dimension=\"2\">";
  if (!low.empty())
    s += "<gml:limits><gml:GridEnvelope><gml:low>" + low + "</gml:low><gml:high>99 99</gml:high></gml:GridEnvelope></gml:limits>";
  s += "<gml:origin><gml:Point";
  if (!srs.empty()) s += " srsName=\"" + srs + "\"";
  s += "><gml:pos>" + pos + "</gml:pos></gml:Point></gml:origin>";
  if (!v1.empty()) s += "<gml:offsetVector srsName=\"x\">" + v1 + "</gml:offsetVector>";
  if (!v2.empty()) s += "<gml:offsetVector>" + v2 + "</gml:offsetVector>";
  return s + "</gml:RectifiedGrid></gml:FeatureCollection>";
}

}  // namespace

TEST(GmlJp2, TransformFromTheRectifiedGrid) {
  const struct {
    const char* name;
    std::string text;
    Transform t;
    std::optional<uint16_t> epsg, model;
  } cases[] = {
      // Origin index 0 0: the first cell's centre is the origin.
      {"low 0 0", grid("urn:ogc:def:crs:EPSG::32633", "0 0", "100.5 200.5", "1 0", "0 -1"), {100, 1, 0, 201, 0, -1}, 32633, 1},
      {"no low", grid("EPSG:32633 ", "", "100.5 200.5", "1 0", "0 -1"), {100, 1, 0, 201, 0, -1}, 32633, 1},
      // The image's first cell sits at grid index low.
      {"low 2 3", grid("", "2 3", "100.5 200.5", "1 0", "0 -1"), {102, 1, 0, 198, 0, -1}, std::nullopt, std::nullopt},
      {"unparsable low", grid("", "2 x", "100.5 200.5", "1 0", "0 -1"), {100, 1, 0, 201, 0, -1}, std::nullopt, std::nullopt},
      {"rotated", grid("", "0 0", "10 20", "2 1", "1 -2"), {8.5, 2, 1, 20.5, 1, -2}, std::nullopt, std::nullopt},
      // Geographic codes list latitude first: swapped to longitude first.
      {"EPSG 4326", grid("urn:ogc:def:crs:EPSG::4326", "0 0", "45.25 10.25", "0 0.5", "-0.5 0"),
       {10, 0.5, 0, 45.5, 0, -0.5}, 4326, 2},
      {"EPSG 4326 http", grid("http://www.opengis.net/def/crs/EPSG/0/4326", "0 0", "45.25 10.25", "0 0.5", "-0.5 0"),
       {10, 0.5, 0, 45.5, 0, -0.5}, 4326, 2},
      // The short form keeps longitude first, as GDAL reads it.
      {"EPSG:4326 short", grid("EPSG:4326", "0 0", "10.25 45.25", "0.5 0", "0 -0.5"), {10, 0.5, 0, 45.5, 0, -0.5}, 4326, 2},
      // 70000 does not fit 16 bits: no code, but still a transform.
      {"EPSG 70000", grid("urn:ogc:def:crs:EPSG::70000", "0 0", "100.5 200.5", "1 0", "0 -1"), {100, 1, 0, 201, 0, -1},
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = geo::parse_gmljp2_xml_payload(c.text);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->geo_transform, c.t) << c.name;
    EXPECT_EQ(r->epsg, c.epsg) << c.name;
    EXPECT_EQ(r->model_type, c.model) << c.name;
    EXPECT_EQ(r->raster_type, 1) << c.name;
    EXPECT_FALSE(r->nodata) << c.name;
    EXPECT_TRUE(r->geo_keys.empty()) << c.name;
  }
}

TEST(GmlJp2, IncompleteGridsGiveNothing) {
  const struct { const char* name; std::string text; } cases[] = {
      {"no RectifiedGrid", "<gml:pos>1 2</gml:pos><gml:offsetVector>1 0</gml:offsetVector><gml:offsetVector>0 1</gml:offsetVector>"},
      {"one offset vector", grid("", "0 0", "1 2", "1 0", "")},
      {"bad vector", grid("", "0 0", "1 2", "1 0", "0 y")},
      {"one-number vector", grid("", "0 0", "1 2", "1 0", "5")},
      {"no origin", grid("", "0 0", "", "1 0", "0 -1")},
      {"bad origin", grid("", "0 0", "1 north", "1 0", "0 -1")},
      {"unclosed vector", "<gml:RectifiedGrid><gml:pos>1 2</gml:pos><gml:offsetVector>1 0</gml:offsetVector><gml:offsetVector>0 1"},
  };
  for (const auto& c : cases) EXPECT_FALSE(geo::parse_gmljp2_xml_payload(c.text).has_value()) << c.name;
}

TEST(GmlJp2, Helpers) {
  EXPECT_EQ(geo::gmljp2::extract_first("a<x>  mid \n</x><x>2</x>", "<x>", "</x>"), "mid");
  EXPECT_EQ(geo::gmljp2::extract_first("</x><x>", "<x>", "</x>"), std::nullopt);
  EXPECT_EQ(geo::gmljp2::extract_first("no tags", "<x>", "</x>"), std::nullopt);
  const struct { const char* srs; std::optional<uint16_t> code; } codes[] = {
      {"urn:ogc:def:crs:EPSG::32633", 32633}, {"EPSG:4326", 4326}, {"http://www.opengis.net/def/crs/EPSG/0/3857", 3857},
      {"EPSG:65535", 65535}, {"EPSG:65536", std::nullopt}, {"EPSG:", std::nullopt}, {"EPSG:4326x", std::nullopt},
      {"EPSG:000000000004326", 4326},
  };
  for (const auto& c : codes) EXPECT_EQ(geo::gmljp2::parse_epsg(c.srs), c.code) << c.srs;
}
