#include "vector_lib/gpx/gpx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kxvector::gpx {
namespace {

std::string error_of(const std::string& text) {
  auto r = parse_layers(text);
  if (r.ok()) return "ok";
  EXPECT_EQ(r.error().kind(), GeoError::Kind::GpxParse);
  return std::to_string(r.error().number()) + ": " + r.error().message();
}

std::vector<std::string> field_names(const Layer& l) {
  std::vector<std::string> out;
  for (const FieldDef& f : l.schema.fields()) out.push_back(f.name);
  return out;
}

std::vector<Layer> layers_of(const std::string& text) {
  auto r = parse_layers(text);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? std::move(r).value() : std::vector<Layer>{};
}

// The value of a named field of feature i.
FieldValue at(const Layer& l, size_t i, const char* field) {
  const auto k = l.schema.field_index(field);
  EXPECT_TRUE(k) << field;
  return k ? l.features[i].get(*k) : FieldValue::null();
}

TEST(LibGpxReader, FiveLayersWithTheirFixedFields) {
  const auto v11 = layers_of("<gpx version='1.1'/>");
  ASSERT_EQ(v11.size(), 5u);
  const std::pair<const char*, GeometryType> kinds[] = {
      {"waypoints", GeometryType::Point},     {"routes", GeometryType::LineString},
      {"tracks", GeometryType::MultiLineString}, {"route_points", GeometryType::Point},
      {"track_points", GeometryType::Point}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(v11[i].name, kinds[i].first);
    EXPECT_EQ(v11[i].geometry_type, kinds[i].second);
    EXPECT_EQ(v11[i].crs->epsg, 4326u);
    EXPECT_TRUE(v11[i].features.empty());
  }
  const std::vector<std::string> point11 = {
      "ele", "time", "magvar", "geoidheight", "name", "cmt", "desc", "src", "link1_href", "link1_text", "link1_type",
      "link2_href", "link2_text", "link2_type", "sym", "type", "fix", "sat", "hdop", "vdop", "pdop", "ageofdgpsdata",
      "dgpsid"};
  EXPECT_EQ(field_names(v11[0]), point11);
  EXPECT_EQ(field_names(v11[1]),
            (std::vector<std::string>{"name", "cmt", "desc", "src", "link1_href", "link1_text", "link1_type",
                                      "link2_href", "link2_text", "link2_type", "number", "type"}));
  EXPECT_EQ(field_names(v11[2]), field_names(v11[1]));
  std::vector<std::string> route_point = {"route_fid", "route_point_id"};
  route_point.insert(route_point.end(), point11.begin(), point11.end());
  EXPECT_EQ(field_names(v11[3]), route_point);
  EXPECT_EQ(v11[0].schema.field(0).field_type, FieldType::Float);
  EXPECT_EQ(v11[0].schema.field(1).field_type, FieldType::DateTime);
  EXPECT_EQ(v11[0].schema.field(17).field_type, FieldType::Integer);  // sat

  // GPX 1.0: url and urlname for points, course and speed for track points.
  const auto v10 = layers_of("<gpx version=' 1.0 '/>");
  const auto names = field_names(v10[4]);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 7),
            (std::vector<std::string>{"track_fid", "track_seg_id", "track_seg_point_id", "ele", "time", "course",
                                      "speed"}));
  EXPECT_NE(std::find(names.begin(), names.end(), "urlname"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "link1_href"), names.end());
}

TEST(LibGpxReader, RecordsValuesAndGeometries) {
  const auto l = layers_of(
      "<gpx version='1.1' xmlns:foo='f'><wpt lat='52.5' lon='13.4'><ele> 12.5 </ele><ele>1</ele><name> Start </name>"
      "<sat>x</sat><time>2024-05-01T10:00:00Z</time><link href='h1'><text>t1</text></link><link href='h2'/>"
      "<extensions><kxv:attr name='speed'>5</kxv:attr><foo:heart>80</foo:heart><a><b>deep</b></a></extensions>"
      "<wpt lat='0' lon='0'/></wpt>"
      "<wpt lon='1'><extensions><foo:heart>7.5</foo:heart></extensions><foo:cadence>3</foo:cadence></wpt>"
      "<rte><name>r</name><url>u</url><rtept lat='1' lon='2'><ele>abc</ele></rtept><rtept lat='3' lon='x'/>"
      "<rtept lat='5' lon='6'/></rte>"
      "<trk><name>t</name><trkseg><trkpt lat='1' lon='2'/><trkpt lat='3' lon='4'/></trkseg><trkseg/>"
      "<trkseg><trkpt lat='5' lon='6'><track_fid>9</track_fid></trkpt></trkseg></trk>"
      "<trk><trkseg/></trk><rte/><other><wpt lat='8' lon='9'/></other></gpx>");
  ASSERT_EQ(l.size(), 5u);
  const Layer& w = l[0];
  // Extra fields after the fixed ones, typed over all their values.
  const auto names = field_names(w);
  // Outside extensions a child is named by its local name.
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"speed", "foo_heart", "cadence"}));
  EXPECT_EQ(w.schema.field(names.size() - 3).field_type, FieldType::Integer);
  EXPECT_EQ(w.schema.field(names.size() - 2).field_type, FieldType::Float);
  // Only the document element's children are records; a nested wpt is not.
  ASSERT_EQ(w.features.size(), 2u);
  EXPECT_EQ(*w.features[0].geometry, Geometry::point(13.4, 52.5));
  EXPECT_EQ(at(w, 0, "ele"), FieldValue::real(1));  // the later element wins
  EXPECT_EQ(at(w, 0, "name"), FieldValue::text("Start"));
  EXPECT_TRUE(at(w, 0, "sat").is_null());  // no integer
  EXPECT_EQ(at(w, 0, "time"), FieldValue::date_time("2024-05-01T10:00:00Z"));
  EXPECT_EQ(at(w, 0, "link1_href"), FieldValue::text("h1"));
  EXPECT_EQ(at(w, 0, "link1_text"), FieldValue::text("t1"));
  EXPECT_EQ(at(w, 0, "link2_href"), FieldValue::text("h2"));
  EXPECT_EQ(at(w, 0, "speed"), FieldValue::integer(5));
  EXPECT_EQ(at(w, 0, "foo_heart"), FieldValue::real(80));
  EXPECT_FALSE(w.features[1].geometry);  // no lat
  EXPECT_EQ(at(w, 1, "foo_heart"), FieldValue::real(7.5));

  const Layer& routes = l[1];
  ASSERT_EQ(routes.features.size(), 2u);
  EXPECT_EQ(*routes.features[0].geometry, Geometry::line_string({Coord::xy(2, 1), Coord::xy(6, 5)}));
  EXPECT_EQ(at(routes, 0, "link1_href"), FieldValue::text("u"));
  EXPECT_FALSE(routes.features[1].geometry);
  const Layer& rp = l[3];
  ASSERT_EQ(rp.features.size(), 3u);
  EXPECT_TRUE(at(rp, 0, "ele").is_null());
  EXPECT_FALSE(rp.features[1].geometry);
  EXPECT_EQ(at(rp, 2, "route_fid"), FieldValue::integer(0));
  EXPECT_EQ(at(rp, 2, "route_point_id"), FieldValue::integer(2));

  const Layer& tracks = l[2];
  ASSERT_EQ(tracks.features.size(), 2u);
  EXPECT_EQ(*tracks.features[0].geometry,
            Geometry(MultiLineString{{{Coord::xy(2, 1), Coord::xy(4, 3)}, {Coord::xy(6, 5)}}}));
  EXPECT_EQ(at(tracks, 0, "name"), FieldValue::text("t"));
  EXPECT_FALSE(tracks.features[1].geometry);
  const Layer& tp = l[4];
  ASSERT_EQ(tp.features.size(), 3u);
  // Segments are numbered with the empty one; a child element of an id's
  // name sets it again.
  EXPECT_EQ(at(tp, 2, "track_seg_id"), FieldValue::integer(2));
  EXPECT_EQ(at(tp, 2, "track_seg_point_id"), FieldValue::integer(0));
  EXPECT_EQ(at(tp, 2, "track_fid"), FieldValue::integer(9));
  for (const Layer& layer : l)
    for (size_t i = 0; i < layer.features.size(); ++i) EXPECT_EQ(layer.features[i].fid, i);
}

TEST(LibGpxReader, ExtraFieldTypes) {
  struct Case {
    std::vector<const char*> values;
    FieldType type;
  };
  const Case cases[] = {
      {{"0", "1", "-2", "+3"}, FieldType::Integer},
      {{"3", "2.5", "1e3"}, FieldType::Float},
      {{"1", "inf"}, FieldType::Text},
      {{"2024-05-01"}, FieldType::Text},
      {{"yes", "no"}, FieldType::Text},
      {{"99999999999999999999"}, FieldType::Float},
  };
  for (const Case& c : cases) {
    std::string doc = "<gpx>";
    for (const char* v : c.values) doc += std::string("<wpt lat='1' lon='2'><extensions><x>") + v + "</x></extensions></wpt>";
    const auto l = layers_of(doc + "</gpx>");
    ASSERT_EQ(l.size(), 5u);
    const FieldDef& f = l[0].schema.fields().back();
    EXPECT_EQ(f.name, "x");
    EXPECT_EQ(f.field_type, c.type) << c.values[0] << ", " << c.values.back();
  }
}

TEST(LibGpxReader, Faults) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "0: no root element"},
      {"<gpx><wpt/></gpx><gpx/>", "17: multiple root elements"},
      {"<gpx><wpt/></gpx><gpx></gpx>", "22: multiple root elements"},
      {"<gpx><wpt lat='1' x lon='2'/></gpx>", "5: expected '=' after attribute 'x'"},
      {"<gpx><wpt name='a>b'/></gpx>", "ok"},  // '>' inside a quoted value
      {"<!DOCTYPE gpx><gpx/>", "ok"},          // the declaration is skipped
      {"<!DOCTYPE gpx", "0: unterminated declaration"},
      {"<gpx><wpt lat='95' lon='1'/></gpx> trailing <!-- c -->", "ok"},
      {"<gpx><wpt lat='1'/><wpt lat='1' lon='1,5'/></gpx>", "ok"},  // records without geometry
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text;
}

// What the writer makes of one layer reads back as the five layers: points
// as waypoints with their z as ele, lines as routes or tracks with their
// points, other values as ogr extension fields ("ogr_<name>").
TEST(LibGpxReader, ReadsTheWritersOwnFiles) {
  Layer layer("x");
  layer.add_field(FieldDef("gpx_type", FieldType::Text));
  layer.add_field(FieldDef("name", FieldType::Text));
  layer.add_field(FieldDef("lanes", FieldType::Integer));
  auto add = [&](Geometry g, const char* mark, const char* name, FieldValue lanes) {
    Feature f;
    f.geometry = std::move(g);
    f.attributes = {mark ? FieldValue::text(mark) : FieldValue::null(), FieldValue::text(name), std::move(lanes)};
    layer.push(std::move(f));
  };
  add(Geometry::point(Coord::xyz(8.5, 47.25, 408.5)), nullptr, "a & b", FieldValue::integer(2));
  add(Geometry::line_string({Coord::xyz(0, 0, 1), Coord::xy(1, 1)}), nullptr, "r", FieldValue::null());
  add(Geometry::line_string({Coord::xy(2, 2), Coord::xy(3, 3)}), "trk", "t", FieldValue::integer(-4));
  auto text = to_string(layer);
  ASSERT_TRUE(text.ok());
  const auto l = layers_of(text.value());
  ASSERT_EQ(l.size(), 5u);
  ASSERT_EQ(l[0].features.size(), 1u);
  EXPECT_EQ(*l[0].features[0].geometry, Geometry::point(8.5, 47.25));
  EXPECT_EQ(at(l[0], 0, "ele"), FieldValue::real(408.5));
  EXPECT_EQ(at(l[0], 0, "name"), FieldValue::text("a & b"));
  EXPECT_EQ(at(l[0], 0, "ogr_lanes"), FieldValue::integer(2));
  ASSERT_EQ(l[1].features.size(), 1u);
  EXPECT_EQ(*l[1].features[0].geometry, Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1)}));
  EXPECT_EQ(at(l[1], 0, "name"), FieldValue::text("r"));
  EXPECT_EQ(at(l[3], 0, "ele"), FieldValue::real(1));
  ASSERT_EQ(l[2].features.size(), 1u);
  EXPECT_EQ(*l[2].features[0].geometry, Geometry(MultiLineString{{{Coord::xy(2, 2), Coord::xy(3, 3)}}}));
  EXPECT_EQ(at(l[2], 0, "ogr_lanes"), FieldValue::integer(-4));
  EXPECT_EQ(l[4].features.size(), 2u);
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
            "xmlns:ogr=\"http://osgeo.org/gdal\">\n"
            "  <wpt lat=\"52.5\" lon=\"13.4\">\n"
            "    <name>Start &amp; Finish</name>\n"
            "  </wpt>\n"
            "  <trk>\n"
            "    <extensions>\n"
            "      <ogr:speed>4.25</ogr:speed>\n"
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
                   "      <ogr:Name></ogr:Name>\n"
                   "      <ogr:a_b>010203</ogr:a_b>\n    </extensions>\n  </wpt>\n"),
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
              "      <ogr:ele>high</ogr:ele>\n    </extensions>\n  </wpt>\n"},
      {"non-finite ele stays an extension", "wpt", Coord::xy(1, 2), FieldValue::text("nan"),
       head + "    <time>2024-05-01T10:00:00Z</time>\n    <name>p</name>\n    <extensions>\n"
              "      <ogr:ele>nan</ogr:ele>\n    </extensions>\n  </wpt>\n"},
      {"text ele number", "wpt", Coord::xy(1, 2), FieldValue::text(" 12.5 "), head + "    <ele>12.5</ele>\n" + tail},
      {"one-point route", "rte", Coord::xyz(1, 2, 3), FieldValue::null(),
       "  <rte>\n    <name>p</name>\n    <extensions>\n      <ogr:time>2024-05-01T10:00:00Z</ogr:time>\n"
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
    const size_t open = text.value().find("  <", text.value().find("xmlns:ogr"));
    EXPECT_EQ(text.value().substr(open), c.expected + "</gpx>\n") << c.label;
  }
}

}  // namespace
}  // namespace kxvector::gpx
