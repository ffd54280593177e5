// Writer -> reader round trips of the XML formats for every geometry kind and
// field type, checked by independent readers: shapely compares each geometry
// read back with the one written, the stdlib xml.etree parses every written
// document, gpxpy reads our GPX with the same points and zipfile finds one
// deflated doc.kml dated 1980-01-01 in our KMZ.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle_skip.h"
#include "support/temp_dir.h"
#include "vector_lib/gml/gml.h"
#include "vector_lib/gpx/gpx.h"
#include "vector_lib/kml/kml.h"
#include "vector_lib/kmz/kmz.h"
#include "vector_lib/test_support.h"

namespace kxvector {
namespace {

const char* kCheck = R"(
import sys, os, zipfile
try:
    import shapely, gpxpy
    import xml.etree.ElementTree as ET
except ImportError:
    sys.exit(77)
d = sys.argv[1]
for name in ("out.gml", "out.kml", "out.gpx"):
    ET.parse(os.path.join(d, name))
    print("ET", name)
with zipfile.ZipFile(os.path.join(d, "out.kmz")) as z:
    infos = z.infolist()
    assert [i.filename for i in infos] == ["doc.kml"], infos
    assert infos[0].compress_type == zipfile.ZIP_DEFLATED
    assert infos[0].date_time == (1980, 1, 1, 0, 0, 0), infos[0].date_time
    ET.fromstring(z.read("doc.kml"))
    print("ZIP")
with open(os.path.join(d, "out.gpx")) as f:
    g = gpxpy.parse(f)
pts = [(p.longitude, p.latitude, p.elevation) for p in g.waypoints]
for r in g.routes:
    pts += [(p.longitude, p.latitude, p.elevation) for p in r.points]
for t in g.tracks:
    for s in t.segments:
        pts += [(p.longitude, p.latitude, p.elevation) for p in s.points]
print("GPX", ";".join("%.17g,%.17g,%s" % (x, y, "None" if z is None else "%.17g" % z) for x, y, z in pts))
for line in open(os.path.join(d, "pairs.txt")):
    tag, a, b = line.split()
    ga, gb = shapely.from_wkb(bytes.fromhex(a)), shapely.from_wkb(bytes.fromhex(b))
    print(tag, "EQ" if ga.equals(gb) and shapely.has_z(ga) == shapely.has_z(gb) else "DIFF " + ga.wkt + " | " + gb.wkt)
)";

std::vector<Geometry> every_kind() {
  const Coord a = Coord::xy(0, 0), b = Coord::xy(10, 0), c = Coord::xy(10, 10), d = Coord::xy(0, 10);
  return {
      Geometry::point(1.5, -2.25),
      Geometry::point(Coord::xyz(3, 4, 5)),
      Geometry::line_string({Coord::xyz(0, 0, 1), Coord::xyz(1, 1, 2), Coord::xyz(2, 0, 3)}),
      Geometry::polygon({a, b, c, d}, {{Coord::xy(2, 2), Coord::xy(2, 4), Coord::xy(4, 4)}}),
      Geometry(MultiPoint{{Coord::xy(1, 2), Coord::xy(3, 4)}}),
      Geometry(MultiLineString{{{a, b}, {c, d, a}}}),
      Geometry(MultiPolygon{{Polygon{{a, b, c}, {}}, Polygon{{Coord::xy(20, 20), Coord::xy(21, 20), Coord::xy(21, 21)}, {}}}}),
      Geometry(GeometryCollection{{Geometry::point(1, 1), Geometry::line_string({a, c})}}),
  };
}

Layer sample_layer() {
  Layer layer("sample");
  layer.add_field(FieldDef("name", FieldType::Text));
  layer.add_field(FieldDef("i", FieldType::Integer));
  layer.add_field(FieldDef("f", FieldType::Float));
  layer.add_field(FieldDef("b", FieldType::Boolean));
  layer.add_field(FieldDef("d", FieldType::Date));
  layer.add_field(FieldDef("dt", FieldType::DateTime));
  layer.add_field(FieldDef("t", FieldType::Text));
  const auto kinds = every_kind();
  for (size_t k = 0; k < kinds.size(); ++k) {
    Feature f;
    f.fid = k;
    f.geometry = kinds[k];
    f.attributes = {FieldValue::text("n" + std::to_string(k)), FieldValue::integer(-3 - int64_t(k)),
                    FieldValue::real(0.1 + double(k)), FieldValue::boolean(k % 2 == 0),
                    FieldValue::date("2024-05-0" + std::to_string(1 + k)),
                    FieldValue::date_time("2024-05-01T10:00:0" + std::to_string(k) + "Z"),
                    FieldValue::text("x < y & \"q\" " + std::to_string(k))};
    layer.push(f);
  }
  return layer;
}

void write(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(LibXmlFormatsOracle, RoundTripsEveryGeometryAndFieldType) {
  const Layer layer = sample_layer();
  gorvex_test::TempDir dir("xml-round-trip");
  std::ostringstream pairs;
  auto pair_up = [&](const std::string& tag, const Layer& back) {
    ASSERT_EQ(back.features.size(), layer.features.size()) << tag;
    for (size_t k = 0; k < layer.features.size(); ++k)
      pairs << tag << k << ' ' << testing::to_hex(layer.features[k].geometry->to_wkb()) << ' '
            << testing::to_hex(back.features[k].geometry->to_wkb()) << '\n';
  };

  // GML: the schema's types come back exactly, after the feature id field.
  const gml::Documents gml_docs = gml::to_documents(layer, "out.xsd");
  const std::string& gml_text = gml_docs.gml;
  write(dir.path() + "/out.gml", gml_text);
  auto gml_back = gml::parse_str(gml_text, gml_docs.xsd);
  ASSERT_TRUE(gml_back.ok()) << gml_back.error().text();
  const std::vector<FieldDef>& back_fields = gml_back.value().schema.fields();
  ASSERT_EQ(back_fields.size(), layer.schema.size() + 1);
  EXPECT_EQ(back_fields.front().name, "gml_id");
  EXPECT_EQ(std::vector<FieldDef>(back_fields.begin() + 1, back_fields.end()), layer.schema.fields());
  for (size_t k = 0; k < layer.features.size(); ++k) {
    const auto& got = gml_back.value().features[k].attributes;
    EXPECT_EQ(std::vector<FieldValue>(got.begin() + 1, got.end()), layer.features[k].attributes) << k;
  }
  pair_up("gml", gml_back.value());

  // KML: the Schema types the values as other readers take them: integers
  // and reals as such, booleans as the integers 1 and 0, dates as text.
  const std::string kml_text = kml::to_string(layer);
  write(dir.path() + "/out.kml", kml_text);
  auto kml_back = kml::parse_str(kml_text);
  ASSERT_TRUE(kml_back.ok()) << kml_back.error().text();
  const Layer& kb = kml_back.value();
  const std::vector<std::pair<std::string, FieldType>> kml_types = {
      {"Name", FieldType::Text},  {"i", FieldType::Integer}, {"f", FieldType::Float},  {"b", FieldType::Integer},
      {"d", FieldType::Text},     {"dt", FieldType::Text},   {"t", FieldType::Text}};
  for (const auto& [name, type] : kml_types) EXPECT_EQ(kb.schema.field(*kb.schema.field_index(name)).field_type, type) << name;
  EXPECT_EQ(kb.features[1].get(*kb.schema.field_index("t")), FieldValue::text("x < y & \"q\" 1"));
  EXPECT_EQ(kb.features[1].get(*kb.schema.field_index("Name")), FieldValue::text("n1"));
  EXPECT_EQ(kb.features[1].get(*kb.schema.field_index("i")), FieldValue::integer(-4));
  EXPECT_EQ(kb.features[1].get(*kb.schema.field_index("b")), FieldValue::integer(0));
  EXPECT_EQ(kb.features[1].get(*kb.schema.field_index("dt")), FieldValue::text("2024-05-01T10:00:01Z"));
  pair_up("kml", kb);

  auto kmz_bytes = kmz::to_bytes(layer);
  ASSERT_TRUE(kmz_bytes.ok());
  write(dir.path() + "/out.kmz",
        std::string_view(reinterpret_cast<const char*>(kmz_bytes.value().data()), kmz_bytes.value().size()));

  // GPX: points, lines and multi-lines only.
  Layer gpx_layer = layer;
  gpx_layer.features.clear();
  for (const Feature& f : layer.features)
    if (f.geometry->is<Point>() || f.geometry->is<LineString>() || f.geometry->is<MultiLineString>())
      gpx_layer.features.push_back(f);
  auto gpx_text = gpx::to_string(gpx_layer);
  ASSERT_TRUE(gpx_text.ok());
  write(dir.path() + "/out.gpx", gpx_text.value());
  auto gpx_back = gpx::parse_layers(gpx_text.value());
  ASSERT_TRUE(gpx_back.ok()) << gpx_back.error().text();
  // Our reader's points in gpxpy's order (waypoints, route points, track
  // points), with the ele field, as the script prints them.
  std::string wpts, others;
  for (size_t k : {0, 3, 4}) {
    const Layer& points = gpx_back.value()[k];
    const size_t ele = *points.schema.field_index("ele");
    std::string& into = k == 0 ? wpts : others;
    for (const Feature& f : points.features) {
      const Coord& c = f.geometry->as<Point>().coord;
      char buf[96];
      if (const double* z = f.get(ele).if_float()) std::snprintf(buf, sizeof buf, "%.17g,%.17g,%.17g", c.x, c.y, *z);
      else std::snprintf(buf, sizeof buf, "%.17g,%.17g,None", c.x, c.y);
      if (!into.empty()) into += ';';
      into += buf;
    }
  }
  const std::string expected_points = wpts.empty() ? others : others.empty() ? wpts : wpts + ";" + others;
  write(dir.path() + "/pairs.txt", pairs.str());

  auto run = testing::run_python(kCheck, {dir.path()});
  if (!run || run->exit_code == testing::kOracleMissing) GORVEX_ORACLE_SKIP() << "python3 with shapely and gpxpy is missing";
  ASSERT_EQ(run->exit_code, 0) << run->out;
  EXPECT_NE(run->out.find("ET out.gml\nET out.kml\nET out.gpx\nZIP\n"), std::string::npos) << run->out;
  size_t eq = 0;
  std::istringstream lines(run->out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("gml") || line.starts_with("kml")) {
      EXPECT_TRUE(line.ends_with(" EQ")) << line;
      ++eq;
    }
    // gpxpy and our reader see the same lon, lat and ele for every point.
    if (line.starts_with("GPX ")) {
      EXPECT_EQ(line.substr(4), expected_points);
      ++eq;
    }
  }
  EXPECT_EQ(eq, 2 * layer.features.size() + 1);
}

}  // namespace
}  // namespace kxvector
