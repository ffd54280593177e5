#include "vector_lib/gpx/gpx.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kxvector::gpx {
namespace {

std::string error_of(const std::string& text) {
  auto r = parse_str(text);
  if (r.ok()) return "ok";
  EXPECT_EQ(r.error().kind(), GeoError::Kind::GpxParse);
  return std::to_string(r.error().number()) + ": " + r.error().message();
}

std::vector<std::string> field_names(const Layer& l) {
  std::vector<std::string> out;
  for (const FieldDef& f : l.schema.fields()) out.push_back(f.name);
  return out;
}

TEST(LibGpxReader, RecordsGeometriesAndFields) {
  auto layer = parse_str(
      "<gpx><wpt gpx:lat='52.5' gpx:lon='13.4' x><ele> 12.5 </ele><ele>1</ele><name> Start </name>"
      "<extensions><kxv:attr name='speed'>5</kxv:attr><foo:heart>80</foo:heart><a><b>deep</b></a></extensions></wpt>"
      "<rte><name>r</name><rtept lat='1' lon='2'><ele>abc</ele></rtept></rte>"
      "<trk><trkseg><trkpt lat='1' lon='2'/><trkpt lat='3' lon='4'/></trkseg><trkseg/>"
      "<trkseg><trkpt lat='5' lon='6'/></trkseg><wpt lat='0' lon='0'/></trk>"
      "<trk><trkseg/><extensions><kxv:attr name='gpx_type'>custom</kxv:attr></extensions></trk>"
      "<rte/></gpx>");
  ASSERT_TRUE(layer.ok()) << layer.error().text();
  const Layer& l = layer.value();
  EXPECT_EQ(l.name, "layer");
  EXPECT_EQ(l.crs->epsg, 4326u);
  EXPECT_EQ(field_names(l), (std::vector<std::string>{"gpx_type", "name", "speed", "heart", "a"}));
  ASSERT_EQ(l.features.size(), 6u);
  EXPECT_EQ(*l.features[0].geometry, Geometry::point(Coord::xyz(13.4, 52.5, 12.5)));
  EXPECT_EQ(l.features[0].get(1), FieldValue::text("Start"));
  EXPECT_EQ(l.features[0].get(2), FieldValue::integer(5));
  EXPECT_EQ(l.features[0].get(3), FieldValue::integer(80));
  EXPECT_TRUE(l.features[0].get(4).is_null());
  EXPECT_EQ(*l.features[1].geometry, Geometry::line_string({Coord::xy(2, 1)}));
  EXPECT_EQ(*l.features[2].geometry,
            Geometry(MultiLineString{{{Coord::xy(2, 1), Coord::xy(4, 3)}, {Coord::xy(6, 5)}}}));
  // A waypoint inside a track comes after the track.
  EXPECT_EQ(l.features[3].get(0), FieldValue::text("wpt"));
  EXPECT_FALSE(l.features[4].geometry);
  EXPECT_EQ(l.features[4].get(0), FieldValue::text("custom"));
  EXPECT_FALSE(l.features[5].geometry);
  for (size_t i = 0; i < l.features.size(); ++i) EXPECT_EQ(l.features[i].fid, i);
  EXPECT_EQ(l.geometry_type, GeometryType::GeometryCollection);

  auto empty = parse_str("<gpx/>");
  EXPECT_EQ(field_names(empty.value()), std::vector<std::string>{"gpx_type"});
  EXPECT_FALSE(empty.value().geometry_type);
  auto foreign = parse_str("<kml><wpt lat='1' lon='2'/></kml>");
  EXPECT_EQ(foreign.value().features.size(), 1u);
}

TEST(LibGpxReader, TypeInference) {
  struct Case {
    const char* name;
    std::vector<const char*> values;
    FieldType type;
  };
  const Case cases[] = {
      {"time", {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00+01:00"}, FieldType::DateTime},
      {"time", {"2024-05-01T10:00:00Z", "2024-05-01"}, FieldType::Text},
      {"x", {"0", "1", "1"}, FieldType::Boolean},
      {"x", {"0", "1", "2"}, FieldType::Text},
      {"x", {"3", "2.5"}, FieldType::Float},
      {"x", {"1", "2.5"}, FieldType::Text},
      {"x", {"inf"}, FieldType::Float},
      {"x", {"T", "no"}, FieldType::Boolean},
      {"x", {"2024-05-01T10:00:00Z"}, FieldType::Text},
  };
  for (const Case& c : cases) {
    std::string doc = "<gpx>";
    for (const char* v : c.values) {
      const std::string field = std::string(c.name) == "time" ? std::string("<time>") + v + "</time>"
                                                              : std::string("<extensions><x>") + v + "</x></extensions>";
      doc += "<wpt lat='1' lon='2'>" + field + "</wpt>";
    }
    auto layer = parse_str(doc + "</gpx>");
    ASSERT_TRUE(layer.ok()) << layer.error().text();
    EXPECT_EQ(layer.value().schema.field(1).field_type, c.type) << c.values[0] << ", " << c.values.back();
  }
}

TEST(LibGpxReader, Faults) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "0: no root element"},
      {"<gpx><wpt/></gpx><gpx/>", "17: multiple root elements"},
      {"<gpx><wpt/></gpx><gpx></gpx>", "22: multiple root elements"},
      {"<gpx><wpt lat='1'/></gpx>", "0: wpt missing lon"},
      {"<gpx><wpt lon='1'/></gpx>", "0: wpt missing lat"},
      {"<gpx><rte><rtept lat='1'/></rte></gpx>", "0: rtept missing lon"},
      {"<gpx><trk><trkseg><trkpt lon='1'/></trkseg></trk></gpx>", "0: trkpt missing lat"},
      {"<gpx><wpt lat=' 52.5' lon='1'/></gpx>", "0: invalid lat ' 52.5'"},
      {"<gpx><wpt lat='1' lon='1,5'/></gpx>", "0: invalid lon '1,5'"},
      {"<gpx><wpt lat='1' x lon='2'/></gpx>", "5: expected '=' after attribute 'x'"},
      {"<gpx><wpt name='a>b'/></gpx>", "5: unterminated quoted attribute"},
      {"<!DOCTYPE gpx><gpx/>", "20: unclosed tags"},
      {"<gpx><wpt lat='95' lon='1'/></gpx> trailing <!-- c -->", "ok"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text;
}

TEST(LibGpxWriter, WorkedExampleByteForByte) {
  Layer layer("x");
  layer.add_field(FieldDef("gpx_type", FieldType::Text));
  layer.add_field(FieldDef("name", FieldType::Text));
  layer.add_field(FieldDef("speed", FieldType::Float));
  Feature a;
  a.geometry = Geometry::point(13.4, 52.5);
  a.attributes = {FieldValue::text("wpt"), FieldValue::text("Start & Finish"), FieldValue::null()};
  layer.push(a);
  Feature b;
  b.geometry = Geometry::line_string({Coord::xyz(13.4, 52.5, 34), Coord::xy(13.5, 52.6)});
  b.attributes = {FieldValue::text("trk"), FieldValue::null(), FieldValue::real(4.25)};
  layer.push(b);
  auto text = to_string(layer);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<gpx version=\"1.1\" creator=\"kxvector\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
            "xmlns:kxv=\"https://gorvex.org/gpx\">\n"
            "  <wpt lat=\"52.5\" lon=\"13.4\">\n"
            "    <name>Start &amp; Finish</name>\n"
            "  </wpt>\n"
            "  <trk>\n"
            "    <extensions>\n"
            "      <kxv:attr name=\"speed\">4.25</kxv:attr>\n"
            "    </extensions>\n"
            "    <trkseg>\n"
            "      <trkpt lat=\"52.5\" lon=\"13.4\"><ele>34</ele></trkpt>\n"
            "      <trkpt lat=\"52.6\" lon=\"13.5\"></trkpt>\n"
            "    </trkseg>\n"
            "  </trk>\n"
            "</gpx>\n");
}

TEST(LibGpxWriter, ElementKindsValuesAndRefusals) {
  Layer layer("x");
  layer.add_field(FieldDef("gpx_type", FieldType::Text));
  layer.add_field(FieldDef("Name", FieldType::Text));
  layer.add_field(FieldDef("a<b", FieldType::Blob));
  layer.add_field(FieldDef("name", FieldType::Integer));
  auto add = [&](Geometry g, const char* mark, std::vector<FieldValue> extra = {}) {
    Feature f;
    f.geometry = std::move(g);
    f.attributes = {mark ? FieldValue::text(mark) : FieldValue::null()};
    for (auto& v : extra) f.attributes.push_back(std::move(v));
    layer.push(std::move(f));
  };
  add(Geometry::point(Coord::xyz(1, 2, 3)), "WPT", {FieldValue::text(""), FieldValue::blob({1, 2, 3}), FieldValue::integer(7)});
  add(Geometry::point(Coord::xyz(1, 2, 3)), "rte");
  add(Geometry::line_string({Coord::xy(1, 2)}), "Trk");
  add(Geometry::line_string({Coord::xy(1, 2)}), "wpt");
  add(Geometry(MultiLineString{{{Coord::xy(1, 2)}, {}}}), nullptr);
  Feature none;
  layer.push(none);
  auto text = to_string(layer);
  ASSERT_TRUE(text.ok());
  const std::string& t = text.value();
  EXPECT_NE(t.find("  <wpt lat=\"2\" lon=\"1\">\n    <ele>3</ele>\n    <name>7</name>\n    <extensions>\n"
                   "      <kxv:attr name=\"Name\"></kxv:attr>\n"
                   "      <kxv:attr name=\"a&lt;b\">&lt;blob 3 bytes&gt;</kxv:attr>\n    </extensions>\n  </wpt>\n"),
            std::string::npos);
  EXPECT_NE(t.find("  <rte>\n    <rtept lat=\"2\" lon=\"1\"><ele>3</ele></rtept>\n  </rte>\n"), std::string::npos);
  EXPECT_NE(t.find("  <trk>\n    <trkseg>\n      <trkpt lat=\"2\" lon=\"1\"></trkpt>\n    </trkseg>\n  </trk>\n"
                   "  <rte>\n    <rtept lat=\"2\" lon=\"1\"></rtept>\n  </rte>\n"),
            std::string::npos);
  EXPECT_NE(t.find("    <trkseg>\n    </trkseg>\n"), std::string::npos);

  std::vector<Geometry> refused = {Geometry::polygon({Coord::xy(0, 0)}), Geometry(MultiPoint{}),
                                   Geometry(MultiPolygon{}), Geometry(GeometryCollection{})};
  for (const Geometry& g : refused) {
    Layer bad = layer;
    Feature f;
    f.geometry = g;
    bad.push(f);
    auto r = to_string(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Not implemented: GPX writer supports Point, LineString, and MultiLineString geometries");
  }
}

// Points are waypoints unless gpx_type says rte; their ele is the z, else the
// ele field's number; a waypoint's time and ele come before its name, as the
// GPX schema orders them, and rte/trk (which have no time) keep it as an
// extension entry.
TEST(LibGpxWriter, PointsAreWaypointsWithElevationFromZOrField) {
  struct Case {
    const char* label;
    std::optional<std::string> gpx_type;
    Coord coord;
    FieldValue ele;
    std::string expected;
  };
  const std::string head = "  <wpt lat=\"2\" lon=\"1\">\n";
  const std::string tail = "    <time>2024-05-01T10:00:00Z</time>\n    <name>p</name>\n  </wpt>\n";
  const Case cases[] = {
      {"no gpx_type field", std::nullopt, Coord::xyz(1, 2, 3.5), FieldValue::null(), head + "    <ele>3.5</ele>\n" + tail},
      {"gpx_type null", "", Coord::xy(1, 2), FieldValue::null(), head + tail},
      {"ele field", "wpt", Coord::xy(1, 2), FieldValue::real(-12.25), head + "    <ele>-12.25</ele>\n" + tail},
      {"integer ele field", "wpt", Coord::xy(1, 2), FieldValue::integer(8848), head + "    <ele>8848</ele>\n" + tail},
      {"z wins over the field", "wpt", Coord::xyz(1, 2, 7), FieldValue::real(9), head + "    <ele>7</ele>\n" + tail},
      {"text ele stays an extension", "wpt", Coord::xy(1, 2), FieldValue::text("high"),
       head + "    <time>2024-05-01T10:00:00Z</time>\n    <name>p</name>\n    <extensions>\n"
              "      <kxv:attr name=\"ele\">high</kxv:attr>\n    </extensions>\n  </wpt>\n"},
      {"non-finite ele stays an extension", "wpt", Coord::xy(1, 2), FieldValue::text("nan"),
       head + "    <time>2024-05-01T10:00:00Z</time>\n    <name>p</name>\n    <extensions>\n"
              "      <kxv:attr name=\"ele\">nan</kxv:attr>\n    </extensions>\n  </wpt>\n"},
      {"text ele number", "wpt", Coord::xy(1, 2), FieldValue::text(" 12.5 "), head + "    <ele>12.5</ele>\n" + tail},
      {"one-point route", "rte", Coord::xyz(1, 2, 3), FieldValue::null(),
       "  <rte>\n    <name>p</name>\n    <extensions>\n      <kxv:attr name=\"time\">2024-05-01T10:00:00Z</kxv:attr>\n"
       "    </extensions>\n    <rtept lat=\"2\" lon=\"1\"><ele>3</ele></rtept>\n  </rte>\n"},
  };
  for (const Case& c : cases) {
    Layer layer("x");
    if (c.gpx_type) layer.add_field(FieldDef("gpx_type", FieldType::Text));
    layer.add_field(FieldDef("name", FieldType::Text));
    layer.add_field(FieldDef("ele", c.ele.if_text() ? FieldType::Text : FieldType::Float));
    layer.add_field(FieldDef("time", FieldType::DateTime));
    Feature f;
    f.geometry = Geometry::point(c.coord);
    if (c.gpx_type) f.attributes.push_back(c.gpx_type->empty() ? FieldValue::null() : FieldValue::text(*c.gpx_type));
    f.attributes.push_back(FieldValue::text("p"));
    f.attributes.push_back(c.ele);
    f.attributes.push_back(FieldValue::date_time("2024-05-01T10:00:00Z"));
    layer.push(f);
    auto text = to_string(layer);
    ASSERT_TRUE(text.ok()) << c.label;
    const size_t open = text.value().find("  <", text.value().find("xmlns:kxv"));
    EXPECT_EQ(text.value().substr(open), c.expected + "</gpx>\n") << c.label;
  }
}

}  // namespace
}  // namespace kxvector::gpx
