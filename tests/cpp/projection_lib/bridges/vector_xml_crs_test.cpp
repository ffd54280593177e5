// The vector library's XML formats with the projection engine installed:
// srsName codes and axis order in GML, output in longitude/latitude for KML,
// KMZ and GPX.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "projection_lib/bridges/vector_crs.h"
#include "support/temp_dir.h"
#include "vector_lib/gml/gml.h"
#include "vector_lib/gpx/gpx.h"
#include "vector_lib/kml/kml.h"
#include "vector_lib/kmz/kmz.h"
#include "vector_lib/registry/vector_registry.h"

namespace kxvector {
namespace {

class LibXmlCrs : public ::testing::Test {
 protected:
  void SetUp() override { crs::install_projection_services(); }
};

std::string point_member(const std::string& srs) {
  return "<gml:featureMember><f><gml:Point srsName='" + srs +
         "'><gml:pos>52.5 13.4</gml:pos></gml:Point></f></gml:featureMember>";
}

std::string point_doc(const std::string& srs, const std::string& pos) {
  return "<gml:FeatureCollection><gml:featureMember><f><gml:Point srsName='" + srs + "'><gml:pos>" + pos +
         "</gml:pos></gml:Point></f></gml:featureMember></gml:FeatureCollection>";
}

TEST_F(LibXmlCrs, GmlAxisOrderFollowsTheSrsName) {
  struct Case {
    const char* srs;
    uint32_t code;
    double x, y;
  };
  const Case cases[] = {
      {"urn:ogc:def:crs:EPSG::4326", 4326, 13.4, 52.5},
      {"http://www.opengis.net/def/crs/EPSG/0/4326", 4326, 13.4, 52.5},
      {"EPSG:4326", 4326, 52.5, 13.4},
      {"http://www.opengis.net/gml/srs/epsg.xml#4326", 4326, 52.5, 13.4},
      {"urn:ogc:def:crs:EPSG::3857", 3857, 52.5, 13.4},
  };
  for (const Case& c : cases) {
    auto layer = gml::parse_str(point_doc(c.srs, "52.5 13.4"));
    ASSERT_TRUE(layer.ok()) << layer.error().text();
    ASSERT_TRUE(layer.value().crs) << c.srs;
    EXPECT_EQ(layer.value().crs->epsg, c.code) << c.srs;
    EXPECT_TRUE(layer.value().crs->wkt) << c.srs;
    EXPECT_EQ(*layer.value().features[0].geometry, Geometry::point(c.x, c.y)) << c.srs;
  }
  // The first feature's geometry names the CRS whatever the root says.
  auto first = gml::parse_str(
      "<FeatureCollection srsName='EPSG:4326'><member><f><Point srsName='urn:ogc:def:crs:EPSG::3857'><pos>1 2</pos>"
      "</Point></f></member></FeatureCollection>");
  EXPECT_EQ(first.value().crs->epsg, 3857u);
}

// srsName on any element names the CRS: the features' own and their
// geometries' (nested ones too) first, then the collection's bounds. Each
// geometry is read in the axis order of its own srsName.
TEST_F(LibXmlCrs, GmlSrsNameOnAnyElement) {
  const std::string bounds =
      "<gml:boundedBy><gml:Envelope srsName='EPSG:2056'><gml:lowerCorner>0 0</gml:lowerCorner>"
      "<gml:upperCorner>1 1</gml:upperCorner></gml:Envelope></gml:boundedBy>";
  auto nested = gml::parse_str(
      "<gml:FeatureCollection>" + bounds + "<gml:featureMember><f><n>1</n></f></gml:featureMember>"
      "<gml:featureMember><f><g><gml:MultiSurface><gml:surfaceMember><gml:Polygon srsName='EPSG:32633'>"
      "<gml:exterior><gml:LinearRing><gml:posList>0 0 1 0 1 1 0 0</gml:posList></gml:LinearRing></gml:exterior>"
      "</gml:Polygon></gml:surfaceMember></gml:MultiSurface></g></f></gml:featureMember></gml:FeatureCollection>");
  ASSERT_TRUE(nested.ok()) << nested.error().text();
  EXPECT_EQ(nested.value().crs->epsg, 32633u);
  auto only_bounds = gml::parse_str("<gml:FeatureCollection><gml:boundedBy><gml:Box srsName='EPSG:2056'><gml:coord>"
                                    "<gml:X>0</gml:X><gml:Y>0</gml:Y></gml:coord></gml:Box></gml:boundedBy>"
                                    "<gml:featureMember><f><n>1</n></f></gml:featureMember></gml:FeatureCollection>");
  ASSERT_TRUE(only_bounds.ok()) << only_bounds.error().text();
  EXPECT_EQ(only_bounds.value().crs->epsg, 2056u);
  auto two_forms = gml::parse_str(
      "<gml:FeatureCollection>" + point_member("urn:ogc:def:crs:EPSG::4326") + point_member("EPSG:4326") +
      "</gml:FeatureCollection>");
  ASSERT_TRUE(two_forms.ok()) << two_forms.error().text();
  EXPECT_EQ(*two_forms.value().features[0].geometry, Geometry::point(13.4, 52.5));
  EXPECT_EQ(*two_forms.value().features[1].geometry, Geometry::point(52.5, 13.4));
}

TEST_F(LibXmlCrs, GmlWriterPutsLatitudeFirstUnderItsUri) {
  Layer layer("x");
  layer.set_crs_epsg(4326);
  Feature f;
  f.geometry = Geometry::point(13.4, 52.5);
  layer.push(f);
  const std::string text = gml::to_documents(layer, "x.xsd").gml;
  EXPECT_NE(text.find("<gml:Point srsName=\"http://www.opengis.net/def/crs/EPSG/0/4326\"><gml:pos>52.5 13.4</gml:pos>"),
            std::string::npos)
      << text;
  auto back = gml::parse_str(text);
  EXPECT_EQ(*back.value().features[0].geometry, Geometry::point(13.4, 52.5));

  Layer projected("x");
  projected.set_crs_wkt(*crs::ogc_wkt_from_epsg(32633));
  projected.push(f);
  const std::string projected_text = gml::to_documents(projected, "x.xsd").gml;
  EXPECT_NE(projected_text.find("srsName=\"http://www.opengis.net/def/crs/EPSG/0/32633\"><gml:pos>13.4 52.5"),
            std::string::npos)
      << projected_text.substr(0, 400);
}

// Writers whose format is longitude/latitude reproject first; GPX too, so
// projected metres are never written as degrees.
TEST_F(LibXmlCrs, WritersReprojectToWgs84) {
  Layer layer("m");
  layer.set_crs_epsg(3857);
  layer.add_field(FieldDef("gpx_type", FieldType::Text));
  Feature f;
  f.geometry = Geometry::point(1113194.9079327357, 6446275.841017158);  // 10 E, 50 N
  f.attributes = {FieldValue::text("wpt")};
  layer.push(f);
  gorvex_test::TempDir dir("xml-crs");
  for (VectorFormat format : {VectorFormat::Kml, VectorFormat::Gpx, VectorFormat::Kmz}) {
    const std::string path = dir.path() + "/out." + std::string(vector_format::name(format));
    ASSERT_TRUE(vector_format::write(format, layer, path).ok()) << vector_format::name(format);
    auto back = vector_format::read(format, path);
    ASSERT_TRUE(back.ok()) << back.error().text();
    const Coord c = back.value().features[0].geometry->as<Point>().coord;
    EXPECT_NEAR(c.x, 10.0, 1e-9) << vector_format::name(format);
    EXPECT_NEAR(c.y, 50.0, 1e-9) << vector_format::name(format);
  }
}

}  // namespace
}  // namespace kxvector
