#include "core/drivers/vector/gpx/gpx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace gpx = gorvex::drivers::gpx;
using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::GeometryType;
using kxvector::Layer;

std::vector<Layer> read_text(const std::string& body, const std::string& version = "1.1") {
  auto r = gpx::parse("<?xml version=\"1.0\"?>\n<gpx version=\"" + version + "\" xmlns:ogr=\"x\">" + body + "</gpx>");
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : std::vector<Layer>(5);
}

const FieldValue& value(const Layer& l, size_t feature, const std::string& field) {
  const auto i = l.schema.field_index(field);
  EXPECT_TRUE(i.has_value()) << field;
  static const FieldValue null;
  return i ? l.features.at(feature).get(*i) : null;
}

std::vector<std::string> field_names(const Layer& l) {
  std::vector<std::string> out;
  for (size_t i = 0; i < l.schema.size(); ++i) out.push_back(l.schema.field(i).name);
  return out;
}

TEST(GpxReader, FiveLayersWithTheirFields) {
  const auto layers = read_text("<wpt lat=\"1\" lon=\"2\"><name>a</name></wpt>");
  ASSERT_EQ(layers.size(), 5u);
  const std::vector<std::string> names = {"waypoints", "routes", "tracks", "route_points", "track_points"};
  const std::vector<GeometryType> types = {GeometryType::Point, GeometryType::LineString,
                                           GeometryType::MultiLineString, GeometryType::Point, GeometryType::Point};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(layers[i].name, names[i]);
    EXPECT_EQ(layers[i].geometry_type, types[i]);
    ASSERT_TRUE(layers[i].crs);
    EXPECT_EQ(layers[i].crs->epsg, 4326u);
    EXPECT_FALSE(layers[i].crs->wkt);
  }
  EXPECT_EQ(layers[0].features.size(), 1u);
  for (size_t i = 1; i < 5; ++i) EXPECT_TRUE(layers[i].features.empty());
  EXPECT_EQ(field_names(layers[1]),
            (std::vector<std::string>{"name", "cmt", "desc", "src", "link1_href", "link1_text", "link1_type",
                                      "link2_href", "link2_text", "link2_type", "number", "type"}));
  const auto tp = field_names(layers[4]);
  EXPECT_EQ(std::vector<std::string>(tp.begin(), tp.begin() + 6),
            (std::vector<std::string>{"track_fid", "track_seg_id", "track_seg_point_id", "ele", "time", "magvar"}));
  EXPECT_EQ(layers[4].schema.size(), 26u);

  // GPX 1.0: url/urlname on points, course/speed on track points only.
  const auto v10 = read_text("", "1.0");
  EXPECT_TRUE(v10[0].schema.field_index("url"));
  EXPECT_FALSE(v10[0].schema.field_index("link1_href"));
  EXPECT_FALSE(v10[0].schema.field_index("speed"));
  const auto tp10 = field_names(v10[4]);
  EXPECT_EQ(std::vector<std::string>(tp10.begin() + 3, tp10.begin() + 8),
            (std::vector<std::string>{"ele", "time", "course", "speed", "magvar"}));
  EXPECT_FALSE(v10[1].schema.field_index("url"));
}

TEST(GpxReader, RoutesAndTracksWithPartialCoordinates) {
  const auto l = read_text(
      "<rte><name>r0</name><rtept lat=\"1\" lon=\"2\"/><rtept lon=\"3\"><name>nocoord</name></rtept>"
      "<rtept lat=\"5\" lon=\"6\"/></rte>"
      "<rte><rtept lat=\"x\" lon=\"1\"/></rte>"
      "<trk><trkseg/><trkseg><trkpt lat=\"10\" lon=\"20\"><ele>7.5</ele></trkpt><trkpt lat=\" 11 \" lon=\"21\"/>"
      "</trkseg></trk>"
      "<trk><name>empty</name></trk><trk><trkseg><trkpt lat=\"0\" lon=\"0\"/></trkseg></trk>");
  const Layer& routes = l[1];
  ASSERT_EQ(routes.features.size(), 2u);
  EXPECT_EQ(*routes.features[0].geometry, Geometry::line_string({Coord::xy(2, 1), Coord::xy(6, 5)}));
  EXPECT_FALSE(routes.features[1].geometry);
  const Layer& rp = l[3];
  ASSERT_EQ(rp.features.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(*value(rp, i, "route_fid").if_integer(), 0);
    EXPECT_EQ(*value(rp, i, "route_point_id").if_integer(), i);
  }
  EXPECT_FALSE(rp.features[1].geometry);
  EXPECT_EQ(*value(rp, 1, "name").if_text(), "nocoord");
  EXPECT_EQ(*value(rp, 3, "route_fid").if_integer(), 1);
  EXPECT_EQ(rp.features[3].fid, 3u);

  const Layer& tracks = l[2];
  ASSERT_EQ(tracks.features.size(), 3u);
  EXPECT_EQ(*tracks.features[0].geometry,
            Geometry(kxvector::MultiLineString{{{Coord::xy(20, 10), Coord::xy(21, 11)}}}));
  EXPECT_FALSE(tracks.features[1].geometry);
  EXPECT_EQ(*value(tracks, 1, "name").if_text(), "empty");
  const Layer& tp = l[4];
  ASSERT_EQ(tp.features.size(), 3u);
  EXPECT_EQ(*value(tp, 0, "track_seg_id").if_integer(), 1);
  EXPECT_EQ(*value(tp, 1, "track_seg_point_id").if_integer(), 1);
  EXPECT_EQ(*value(tp, 0, "ele").if_float(), 7.5);
  EXPECT_EQ(*value(tp, 2, "track_fid").if_integer(), 2);
}

TEST(GpxReader, LongTracksKeepEveryPointsOwnTexts) {
  // Enough points for several build chunks; texts with references are
  // rewritten in storage that the next point reuses, so each must be kept.
  std::string body = "<trk><name>a&amp;b</name>";
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    if (i % 7000 == 0) body += i == 0 ? "<trkseg>" : "</trkseg><trkseg>";
    const std::string lat = std::to_string(i % 90);
    body += "<trkpt lat=\"" + (i % 3 == 0 ? "&#" + std::to_string(static_cast<int>(lat[0])) + ";" + lat.substr(1) : lat) +
            "\" lon=\"" + std::to_string(i) + ".5\"><name>p" + std::to_string(i) + (i % 2 ? "&lt;" : "") + "</name>";
    if (i == 5) body += "<track_seg_point_id>77</track_seg_point_id>";
    body += "</trkpt>";
  }
  body += "</trkseg></trk><trk><trkseg><trkpt lat=\"1\" lon=\"&#50;\"/></trkseg></trk>";
  const auto l = read_text(body);
  const Layer& tp = l[4];
  ASSERT_EQ(tp.features.size(), static_cast<size_t>(n + 1));
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(*tp.features[i].geometry, Geometry::point(i + 0.5, i % 90)) << i;
    ASSERT_EQ(*value(tp, i, "name").if_text(), "p" + std::to_string(i) + (i % 2 ? "<" : "")) << i;
    ASSERT_EQ(*value(tp, i, "track_seg_id").if_integer(), i / 7000) << i;
    // A child element of an id's name sets that field after the id.
    ASSERT_EQ(*value(tp, i, "track_seg_point_id").if_integer(), i == 5 ? 77 : i % 7000) << i;
  }
  EXPECT_EQ(*value(tp, n, "track_fid").if_integer(), 1);
  EXPECT_EQ(*tp.features[n].geometry, Geometry::point(2, 1));
  const Layer& tracks = l[2];
  ASSERT_EQ(tracks.features.size(), 2u);
  EXPECT_EQ(*value(tracks, 0, "name").if_text(), "a&b");
  const auto& parts = tracks.features[0].geometry->as<kxvector::MultiLineString>().lines;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2].size(), static_cast<size_t>(n - 14000));
  EXPECT_EQ(parts[1].front(), Coord::xy(7000.5, 7000 % 90));
  EXPECT_EQ(*tracks.features[1].geometry, Geometry(kxvector::MultiLineString{{{Coord::xy(2, 1)}}}));
}

TEST(GpxReader, Values) {
  const auto l = read_text(
      "<wpt lon=\"2\"><ele>high</ele><sat>3.0</sat><time> 2024-01-02T03:04:05Z </time><name>a</name><name>b</name>"
      "<url></url><course>12</course>"
      "<link href=\" h1 \"><text>t1</text><type> </type></link><link href=\"h2\"/><link href=\"h3\"><text>x</text></link>"
      "<extensions><ogr:speed>12.5</ogr:speed><when>2024-01-01</when><nested><deep>1</deep></nested></extensions>"
      "</wpt>"
      "<wpt lat=\"1\" lon=\"nan-ish\"><extensions><ogr:speed> 3 </ogr:speed><when>x</when></extensions></wpt>");
  const Layer& w = l[0];
  ASSERT_EQ(w.features.size(), 2u);
  EXPECT_FALSE(w.features[0].geometry);
  EXPECT_FALSE(w.features[1].geometry);
  EXPECT_TRUE(value(w, 0, "ele").is_null());
  EXPECT_TRUE(value(w, 0, "sat").is_null());
  EXPECT_EQ(value(w, 0, "time").if_date_time()->text, "2024-01-02T03:04:05Z");
  EXPECT_EQ(*value(w, 0, "name").if_text(), "b");
  EXPECT_EQ(*value(w, 0, "link1_href").if_text(), " h1 ");  // the link's href, after the empty url
  EXPECT_EQ(*value(w, 0, "link1_text").if_text(), "t1");
  EXPECT_TRUE(value(w, 0, "link1_type").is_null());
  EXPECT_EQ(*value(w, 0, "link2_href").if_text(), "h2");
  EXPECT_TRUE(value(w, 0, "link2_text").is_null());
  const std::vector<std::string> names = field_names(w);
  const std::vector<std::string> extra(names.begin() + 23, names.end());
  EXPECT_EQ(extra, (std::vector<std::string>{"course", "ogr_speed", "when"}));
  EXPECT_EQ(w.schema.field(*w.schema.field_index("course")).field_type, FieldType::Integer);
  EXPECT_EQ(w.schema.field(*w.schema.field_index("ogr_speed")).field_type, FieldType::Float);
  EXPECT_EQ(w.schema.field(*w.schema.field_index("when")).field_type, FieldType::Text);
  EXPECT_EQ(*value(w, 0, "ogr_speed").if_float(), 12.5);
  EXPECT_EQ(*value(w, 1, "ogr_speed").if_float(), 3.0);

  const auto empty_url = read_text("<wpt lat=\"1\" lon=\"2\"><url> </url></wpt>");
  EXPECT_EQ(*value(empty_url[0], 0, "link1_href").if_text(), "");

  const auto v10 = read_text(
      "<wpt lat=\"1\" lon=\"2\"><url>u</url><urlname>n</urlname></wpt>"
      "<rte><url>ru</url><urlname>rn</urlname></rte>",
      "1.0");
  EXPECT_EQ(*value(v10[0], 0, "url").if_text(), "u");
  EXPECT_EQ(*value(v10[0], 0, "urlname").if_text(), "n");
  EXPECT_EQ(*value(v10[1], 0, "link1_href").if_text(), "ru");
  EXPECT_EQ(*value(v10[1], 0, "link1_text").if_text(), "rn");
}

TEST(GpxReader, Errors) {
  auto bad = gpx::parse("<gpx><wpt lat=\"1\" lon=\"2\">A & B</wpt></gpx>");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(),
            "XML: ill-formed document: entity or character reference not closed: `;` not found before end of input");
  auto missing = gpx::read("/nonexistent/dir/x.gpx");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), gorvex::Error::Kind::Io);
  // Another kind of document: five empty layers.
  auto other = gpx::parse("<kml><wpt lat=\"1\" lon=\"1\"/></kml>");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other.value()[0].features.size(), 1u);
}

TEST(GpxReader, ReadingPointByPointReportsTheFaultsOfTheWholeTreeParse) {
  // The reader builds one point's tree at a time; every fault and the
  // nesting limit must come out as parsing the whole document would give.
  std::string deep_point = "<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"2\">";
  for (int i = 0; i < 2000; ++i) deep_point += "<x>";
  std::string deep_head = "<gpx><rte><name>";
  for (int i = 0; i < 2000; ++i) deep_head += "<x/><y>";
  std::string edge = "<gpx><trk>";  // exactly at the limit: fine
  for (size_t i = 3; i < gorvex::xml::kMaxDepth; ++i) edge += "<x>";
  edge += "<y/>";
  const std::vector<std::string> docs = {
      "",
      "<!-- nothing -->",
      "<gpx><wpt lat=\"1\" lon=\"2\"><name>A & B</name></wpt></gpx>",
      "<gpx><trk><name>t</name><trkseg><trkpt lat=\"1\" lon=\"2\"><ele>1</ele><!bad></trkpt></trkseg></trk></gpx>",
      "<gpx><rte><name>r<![CDATA[x</name></rte></gpx>",
      "<gpx><rte><rtept lat='1 lon='2'/></rte></gpx>",
      "<gpx><trk><trkseg></trkseg></trk></gpx></gpx>",
      "<gpx/><wpt lat=\"1\" lon=\"2\"><name>after &bad</wpt>",
      "<gpx></gpx><!-- unclosed",
      deep_point,
      deep_head,
      edge,
      edge + "<x><y/>",  // one level more: refused
  };
  for (const std::string& doc : docs) {
    const auto tree = gorvex::xml::parse(doc);
    const auto layers = gpx::parse(doc);
    ASSERT_EQ(layers.ok(), tree.ok()) << doc.substr(0, 120);
    if (!tree.ok()) EXPECT_EQ(layers.error().text(), tree.error().text()) << doc.substr(0, 120);
  }
  // Elements after the document element are ignored, as the tree parse drops them.
  auto after = gpx::parse("<gpx><wpt lat=\"1\" lon=\"2\"/></gpx><wpt lat=\"3\" lon=\"4\"/>");
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.value()[0].features.size(), 1u);
}

Layer point_layer(const std::string& name) {
  Layer l(name);
  l.add_field({"route_fid", FieldType::Float});
  l.add_field({"name", FieldType::Text});
  return l;
}

std::string written(const std::vector<Layer>& layers) {
  auto r = gpx::to_string(layers);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : "";
}

constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.1\" creator=\"gorvex\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:ogr=\"http://osgeo.org/gdal\" "
    "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd\">\n";

TEST(GpxWriter, WaypointsByteExact) {
  Layer l("places");
  l.add_field({"name", FieldType::Text});
  l.add_field({"ele", FieldType::Float});
  l.add_field({"url", FieldType::Text});
  l.add_field({"speed", FieldType::Float});
  l.add_field({"ok", FieldType::Boolean});
  l.add_field({"1 a", FieldType::Integer});
  l.add_field({"blob", FieldType::Blob});
  l.add_field({"link1_text", FieldType::Text});
  ASSERT_TRUE(l.add_feature(Geometry::point(Coord::xyz(2.5, -1, 99)),
                            {{"name", FieldValue::text("A&B\x01")},
                             {"ele", FieldValue::real(3.0)},
                             {"url", FieldValue::text("http://x/?a=1&b=2")},
                             {"speed", FieldValue::real(0.1)},
                             {"ok", FieldValue::boolean(true)},
                             {"1 a", FieldValue::integer(-4)},
                             {"blob", FieldValue::blob({1, 2})},
                             {"link1_text", FieldValue::text("site")}})
                  .ok());
  ASSERT_TRUE(l.add_feature(kxvector::MultiPoint{{Coord::xy(1, 2), Coord::xy(3, 4)}}, {{"ok", FieldValue::boolean(false)}}).ok());
  ASSERT_TRUE(l.add_feature(std::nullopt, {{"name", FieldValue::text("nothing")}}).ok());
  EXPECT_EQ(written({l}), std::string(kHead) +
                              "<wpt lat=\"-1\" lon=\"2.5\">\n"
                              "  <ele>3</ele>\n"
                              "  <name>A&amp;B\xEF\xBF\xBD</name>\n"
                              "  <link href=\"http://x/?a=1&amp;b=2\"><text>site</text></link>\n"
                              "  <extensions>\n"
                              "    <ogr:speed>0.1</ogr:speed>\n"
                              "    <ogr:ok>true</ogr:ok>\n"
                              "    <ogr:_1_a>-4</ogr:_1_a>\n"
                              "  </extensions>\n"
                              "</wpt>\n"
                              "<wpt lat=\"2\" lon=\"1\">\n"
                              "  <extensions>\n"
                              "    <ogr:ok>false</ogr:ok>\n"
                              "  </extensions>\n"
                              "</wpt>\n"
                              "<wpt lat=\"4\" lon=\"3\">\n"
                              "  <extensions>\n"
                              "    <ogr:ok>false</ogr:ok>\n"
                              "  </extensions>\n"
                              "</wpt>\n"
                              "</gpx>\n");
  EXPECT_EQ(written({}), std::string(kHead) + "</gpx>\n");
}

TEST(GpxWriter, LinesFromVerticesAndFromPointLayers) {
  Layer routes("routes");
  routes.add_field({"name", FieldType::Text});
  ASSERT_TRUE(routes.add_feature(Geometry::line_string({Coord::xyz(1, 2, 3), Coord::xy(4, 5)}), {{"name", FieldValue::text("r")}}).ok());
  Layer tracks("tracks");
  ASSERT_TRUE(tracks.add_feature(kxvector::MultiLineString{{{Coord::xy(0, 1)}, {Coord::xy(2, 3)}}}).ok());
  EXPECT_EQ(written({routes, tracks}), std::string(kHead) +
                                           "<rte>\n"
                                           "  <name>r</name>\n"
                                           "  <rtept lat=\"2\" lon=\"1\"><ele>3</ele></rtept>\n"
                                           "  <rtept lat=\"5\" lon=\"4\"></rtept>\n"
                                           "</rte>\n"
                                           "<trk>\n"
                                           "  <trkseg>\n"
                                           "    <trkpt lat=\"1\" lon=\"0\"></trkpt>\n"
                                           "  </trkseg>\n"
                                           "  <trkseg>\n"
                                           "    <trkpt lat=\"3\" lon=\"2\"></trkpt>\n"
                                           "  </trkseg>\n"
                                           "</trk>\n"
                                           "</gpx>\n");

  // route_points alone: grouped by route_fid ascending, layer order kept.
  Layer rp = point_layer("route_points");
  ASSERT_TRUE(rp.add_feature(Geometry::point(0, 0), {{"route_fid", FieldValue::real(5.9)}, {"name", FieldValue::text("a")}}).ok());
  ASSERT_TRUE(rp.add_feature(Geometry::point(1, 1), {{"route_fid", FieldValue::integer(2)}, {"name", FieldValue::text("b")}}).ok());
  ASSERT_TRUE(rp.add_feature(Geometry::point(2, 2), {{"route_fid", FieldValue::integer(5)}, {"name", FieldValue::text("c")}}).ok());
  ASSERT_TRUE(rp.add_feature(Geometry::line_string({Coord::xy(0, 0)}), {{"route_fid", FieldValue::integer(2)}}).ok());
  EXPECT_EQ(written({rp}), std::string(kHead) +
                               "<rte>\n"
                               "  <rtept lat=\"1\" lon=\"1\">\n"
                               "    <name>b</name>\n"
                               "  </rtept>\n"
                               "</rte>\n"
                               "<rte>\n"
                               "  <rtept lat=\"0\" lon=\"0\">\n"
                               "    <name>a</name>\n"
                               "  </rtept>\n"
                               "  <rtept lat=\"2\" lon=\"2\">\n"
                               "    <name>c</name>\n"
                               "  </rtept>\n"
                               "</rte>\n"
                               "</gpx>\n");

  // Without route_fid the same layer is plain waypoints.
  Layer plain("route_points");
  ASSERT_TRUE(plain.add_feature(Geometry::point(7, 8)).ok());
  EXPECT_EQ(written({plain}), std::string(kHead) + "<wpt lat=\"8\" lon=\"7\">\n</wpt>\n</gpx>\n");

  // A route whose position has no group keeps its content and no points.
  Layer r2("routes");
  r2.add_field({"name", FieldType::Text});
  ASSERT_TRUE(r2.add_feature(std::nullopt, {{"name", FieldValue::text("first")}}).ok());
  ASSERT_TRUE(r2.add_feature(std::nullopt, {{"name", FieldValue::text("second")}}).ok());
  Layer pts = point_layer("route_points");
  ASSERT_TRUE(pts.add_feature(Geometry::point(9, 9), {{"route_fid", FieldValue::integer(1)}}).ok());
  EXPECT_EQ(written({pts, r2}), std::string(kHead) +
                                    "<rte>\n  <name>first</name>\n</rte>\n"
                                    "<rte>\n  <name>second</name>\n  <rtept lat=\"9\" lon=\"9\">\n  </rtept>\n</rte>\n"
                                    "</gpx>\n");
}

TEST(GpxWriter, RefusesPolygonsAndWritesNothing) {
  gorvex_test::TempDir dir;
  const std::string path = dir.file("out.gpx");
  Layer l("mixed");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(l.add_feature(Geometry::point(i, i)).ok());
  ASSERT_TRUE(l.add_feature(Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(0, 1), Coord::xy(0, 0)})).ok());
  auto r = gpx::write_layers(std::vector<Layer>{l}, path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::Unsupported);
  EXPECT_EQ(r.error().text(), "GPX holds points and lines, not Polygon");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(GpxRoundTrip, FiveLayersKeepRoutesAndTracks) {
  const auto first = read_text(
      "<wpt lat=\"1\" lon=\"2\"><name>w</name><extensions><ogr:speed>1.5</ogr:speed></extensions></wpt>"
      "<rte><name>r</name><rtept lat=\"1\" lon=\"1\"><name>p0</name></rtept><rtept lat=\"2\" lon=\"2\"/></rte>"
      "<rte><name>r2</name><rtept lat=\"3\" lon=\"3\"/></rte>"
      "<trk><name>t</name><trkseg><trkpt lat=\"5\" lon=\"6\"><ele>10</ele><time>2020-01-01T00:00:00Z</time></trkpt>"
      "</trkseg><trkseg><trkpt lat=\"7\" lon=\"8\"/><trkpt lat=\"9\" lon=\"10\"/></trkseg></trk>");
  gorvex_test::TempDir dir;
  const std::string path = dir.file("round.gpx");
  ASSERT_TRUE(gpx::write_layers(first, path).ok());
  auto again = gpx::read(path);
  ASSERT_TRUE(again.ok()) << again.error().text();
  const auto& second = again.value();
  for (size_t i = 1; i < 5; ++i) {
    ASSERT_EQ(second[i].features.size(), first[i].features.size()) << first[i].name;
    for (size_t k = 0; k < first[i].features.size(); ++k) {
      EXPECT_EQ(second[i].features[k].geometry, first[i].features[k].geometry) << first[i].name << k;
      EXPECT_EQ(second[i].features[k].attributes, first[i].features[k].attributes) << first[i].name << k;
    }
  }
  // The waypoint's extension comes back under the prefixed name.
  EXPECT_EQ(*value(second[0], 0, "ogr_ogr_speed").if_float(), 1.5);
}

}  // namespace
