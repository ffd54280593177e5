// OSM XML: the object state machine, lenient numbers, strict end tags and
// the format sniff, through osm::parse_xml and osm::read.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/drivers/vector/osm/osm.h"
#include "support/temp_dir.h"

namespace {

namespace osm = gorvex::drivers::osm;
using kxvector::Coord;
using kxvector::Geometry;
using kxvector::Layer;

std::vector<Layer> parse_ok(const std::string& body) {
  auto r = osm::parse_xml("<?xml version='1.0'?>\n<osm version='0.6'>\n" + body + "\n</osm>\n");
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : std::vector<Layer>(5);
}

std::string text(const Layer& l, size_t feature, const std::string& field) {
  const auto& v = l.features.at(feature).get(*l.schema.field_index(field));
  if (v.is_null()) return "<null>";
  return *v.if_text();
}

TEST(OsmXml, NodesWaysAndLenientNumbers) {
  const auto layers = parse_ok(R"(
    <node id="1" lat="51.50722249" lon="-0.12750001"><tag k="amenity" v="cafe"/></node>
    <node id="2" lat=" 2 " lon="3"/>
    <node id="3" lat="abc" lon="4"><tag k="amenity" v="lost"/></node>
    <node id="4" lat="5"><tag k="amenity" v="no lon"/></node>
    <node id="x" lat="6" lon="7"><tag k="amenity" v="id zero"/></node>
    <way id="10"><nd ref="1"/><nd ref="3"/><nd ref="bad"/><nd/><nd ref="2"/>
      <member type="node" ref="1" role="ignored"/>
      <tag k="highway" v="road"/></way>
  )");
  ASSERT_EQ(layers[0].features.size(), 2u);
  EXPECT_EQ(*layers[0].features[0].geometry, Geometry::point(-0.12750001, 51.50722249));
  EXPECT_EQ(text(layers[0], 1, "osm_id"), "0");
  EXPECT_EQ(text(layers[0], 1, "other_tags"), R"("amenity"=>"id zero")");
  // The way keeps nodes 1 and 2 (3 was dropped for its latitude), at seven decimals.
  ASSERT_EQ(layers[1].features.size(), 1u);
  EXPECT_EQ(*layers[1].features[0].geometry,
            Geometry::line_string({Coord::xy(-0.1275, 51.5072225), Coord::xy(3, 2)}));
}

TEST(OsmXml, TagsInDocumentOrderAndAttributeReferences) {
  const auto layers = parse_ok(R"(
    <node id="1" lat="0" lon="0">
      <tag k="a" v="1"/><tag k="a" v="2"/><tag k="x&amp;y" v="&#65;&#x42;&lt;"/>
      <tag k="unresolved" v="&nbsp;"/><tag k="only key"/><tag v="only value"/>
      <tag k="tab" v="a&#9;b	c"/>
    </node>)");
  ASSERT_EQ(layers[0].features.size(), 1u);
  EXPECT_EQ(text(layers[0], 0, "other_tags"), R"("a"=>"1","a"=>"2","x&y"=>"AB<","tab"=>"a	b c")");
}

TEST(OsmXml, RelationMembersAndElementsOutsideTheirObject) {
  const auto layers = parse_ok(R"(
    <node id="1" lat="1" lon="1"/>
    <node id="2" lat="2" lon="2"/>
    <relation id="5"><member type="relation" ref="1"/><member ref="1"/><nd ref="1"/>
      <tag k="name" v="no node members"/></relation>
    <relation id="6"><member type="node" ref="2" role="r"/><member type="node" ref="oops"/>
      <tag k="name" v="one point"/></relation>
    <tag k="name" v="outside any object"/>
    <way id="7"><nd ref="1"/><nd ref="2"/></way><tag k="highway" v="late"/>
  )");
  ASSERT_EQ(layers[4].features.size(), 1u);
  EXPECT_EQ(layers[4].features[0].fid, 6u);
  EXPECT_EQ(layers[4].features[0].geometry->as<kxvector::GeometryCollection>().geometries,
            std::vector<Geometry>{Geometry::point(2, 2)});
  EXPECT_TRUE(layers[1].features.empty());  // the late tag did not reach way 7
}

TEST(OsmXml, SelfClosingAndUnfinishedObjects) {
  // A self-closing node is remembered for ways; the way still open at the end
  // of input is never finished.
  auto r = osm::parse_xml(R"(<osm><node id="1" lat="1" lon="1"/><node id="2" lat="2" lon="2"/>
    <way id="3"><nd ref="1"/><nd ref="2"/><tag k="highway" v="x"/></way>
    <way id="4"><nd ref="1"/><nd ref="2"/><tag k="highway" v="y"/>)");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r.value()[0].features.empty());
  ASSERT_EQ(r.value()[1].features.size(), 1u);
  EXPECT_EQ(r.value()[1].features[0].fid, 3u);
}

TEST(OsmXml, FaultsCarryTheXmlDescription) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"(<osm><way id="1"><node id="2" lat="1" lon="2"></way></osm>)",
       "OSM XML: ill-formed document: expected `</node>`, but `</way>` was found"},
      {"<osm></node>", "OSM XML: ill-formed document: expected `</osm>`, but `</node>` was found"},
      {"<osm/></osm>", "OSM XML: ill-formed document: close tag `</osm>` does not match any open tag"},
      {"<osm><!-- open", "OSM XML: syntax error: comment not closed: `-->` not found before end of input"},
      {"<osm><node id='1", "OSM XML: syntax error: attribute value not closed: `'` not found before end of input"},
      {"<osm>a & b</osm>",
       "OSM XML: ill-formed document: entity or character reference not closed: `;` not found before end of input"},
  };
  for (const auto& [doc, message] : rows) {
    auto r = osm::parse_xml(doc);
    ASSERT_FALSE(r.ok()) << doc;
    EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::InvalidData);
    EXPECT_EQ(r.error().text(), message) << doc;
  }
}

TEST(OsmSniff, FirstNonBlankByteWithinTheFirst512) {
  auto xml = [](const std::string& s) {
    return osm::looks_like_xml(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  };
  EXPECT_TRUE(xml("\xEF\xBB\xBF\n\n\r\n\t\f <osm/>"));
  EXPECT_TRUE(xml(std::string(511, ' ') + "<"));
  EXPECT_FALSE(xml(std::string(512, ' ') + "<"));
  EXPECT_FALSE(xml("\xEF\xBB\xBF" + std::string(509, ' ') + "<"));  // the mark counts toward 512
  EXPECT_FALSE(xml(""));
  EXPECT_FALSE(xml("   "));
  EXPECT_FALSE(xml(std::string("\x00\x00\x00\x0d", 4)));
}

TEST(OsmRead, FilesAreSniffedAndIoErrorsReported) {
  gorvex_test::TempDir dir("osm-read");
  const std::string xml_path = dir.path() + "/a.osm";
  std::ofstream(xml_path, std::ios::binary) << "\xEF\xBB\xBF\n\n<osm><node id='1' lat='1' lon='2'>"
                                               "<tag k='name' v='caf\xE9'/></node></osm>";
  auto r = osm::read(xml_path);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Not UTF-8: read as ISO-8859-1.
  EXPECT_EQ(*r.value()[0].features.at(0).get(1).if_text(), "caf\xC3\xA9");

  const std::string spaced = dir.path() + "/b.osm";
  std::ofstream(spaced, std::ios::binary) << std::string(600, ' ') << "<osm/>";
  auto s = osm::read(spaced);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text().rfind("OSM PBF: ", 0), 0u) << s.error().text();

  auto missing = osm::read(dir.path() + "/none.osm.pbf");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), gorvex::Error::Kind::Io);
}

}  // namespace
