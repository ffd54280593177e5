// GPX both ways against independent readers and writers: gpxpy writes
// waypoints with elevation and time, routes, and tracks of several segments;
// our reader must see what gpxpy sees, and the file our writer makes of that
// layer (its five layers as one, elevations as z) must read in gpxpy and in
// GDAL (through pyogrio) with the same coordinates, elevations, names and
// times as gpxpy's own file. A layer
// without gpx_type, elevations as z or as an ele field, must come out as
// waypoints with their ele. Skipped when python3, gpxpy or pyogrio is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "support/oracle_skip.h"
#include "support/temp_dir.h"
#include "vector_lib/gpx/gpx.h"
#include "vector_lib/test_support.h"

namespace kxvector::gpx {
namespace {

constexpr const char* kMake = R"(
import sys, os, datetime
try:
    import gpxpy, gpxpy.gpx as g, pyogrio
except ImportError:
    sys.exit(77)
utc = datetime.timezone.utc
doc = g.GPX()
waypoints = [(50.125, 7.25, 101.5, "Zürich Hbf", datetime.datetime(2024, 5, 1, 10, 0, 0, tzinfo=utc)),
             (-33.875, 151.0625, -3.25, "Sydney", datetime.datetime(2023, 12, 31, 23, 59, 59, tzinfo=utc)),
             (0.1, -0.2, None, "no elevation", None),
             (89.5, 179.999999, 8848.86, "summit", datetime.datetime(2020, 2, 29, 0, 0, 1, tzinfo=utc))]
for lat, lon, ele, name, time in waypoints:
    doc.waypoints.append(g.GPXWaypoint(latitude=lat, longitude=lon, elevation=ele, name=name, time=time))
route = g.GPXRoute(name="route one")
for i in range(3):
    route.points.append(g.GPXRoutePoint(latitude=45 + i / 8, longitude=6 + i / 16, elevation=400 + i * 2.5))
doc.routes.append(route)
for name, segments in (("two segments", 2), ("one segment", 1)):
    track = g.GPXTrack(name=name)
    for s in range(segments):
        seg = g.GPXTrackSegment()
        for i in range(4):
            seg.points.append(g.GPXTrackPoint(latitude=40 + s + i / 1024, longitude=5 + i / 4, elevation=10.0 * s + i))
        track.segments.append(seg)
    doc.tracks.append(track)
with open(os.path.join(sys.argv[1], "theirs.gpx"), "w", encoding="utf-8") as f:
    f.write(doc.to_xml(version="1.1"))
)";

constexpr const char* kCheck = R"(
import sys, os, math
import gpxpy, pyogrio, shapely
d = sys.argv[1]
def num(v):
    return "None" if v is None or (isinstance(v, float) and math.isnan(v)) else "%.17g" % v
def pts(points):
    return ";".join("%.17g,%.17g,%s" % (p.longitude, p.latitude, num(p.elevation)) for p in points)
def gpxpy_lines(name):
    with open(os.path.join(d, name), encoding="utf-8") as f:
        doc = gpxpy.parse(f)
    out = ["wpt|%s|%s|%s" % (w.name, w.time.strftime("%Y-%m-%dT%H:%M:%SZ") if w.time else "", pts([w]))
           for w in doc.waypoints]
    out += ["rte|%s||%s" % (r.name, pts(r.points)) for r in doc.routes]
    out += ["trk|%s||%s" % (t.name, "/".join(pts(s.points) for s in t.segments)) for t in doc.tracks]
    return out
def gdal(name):
    path = os.path.join(d, name)
    out = {}
    for layer, columns in (("waypoints", ["ele", "name", "time"]), ("routes", ["name"]),
                           ("route_points", ["ele", "route_fid"]), ("tracks", ["name"]),
                           ("track_points", ["ele", "track_fid", "track_seg_id"])):
        frame = pyogrio.read_dataframe(path, layer=layer, columns=columns)
        rows = []
        for _, row in frame.iterrows():
            values = [num(row[c]) if c == "ele" else str(row[c]) for c in columns]
            rows.append(values + [row.geometry.wkt])
        out[layer] = rows
    return out
theirs, ours = gpxpy_lines("theirs.gpx"), gpxpy_lines("ours.gpx")
read = open(os.path.join(d, "read.txt"), encoding="utf-8").read().splitlines()
print("READ", "OK" if read == theirs else "DIFF\n" + "\n".join(read) + "\n--\n" + "\n".join(theirs))
print("GPXPY", "OK" if ours == theirs else "DIFF\n" + "\n".join(ours) + "\n--\n" + "\n".join(theirs))
gt, go = gdal("theirs.gpx"), gdal("ours.gpx")
print("GDAL", "OK" if gt == go else "DIFF\n%s\n--\n%s" % (go, gt))
plain = gpxpy_lines("plain.gpx")
print("PLAIN", "\n".join(plain))
frame = pyogrio.read_dataframe(os.path.join(d, "plain.gpx"), layer="waypoints")
print("PLAIN GDAL", ";".join("%s %s %s" % (r["name"], num(r["ele"]), r.geometry.wkt) for _, r in frame.iterrows()),
      len(pyogrio.read_dataframe(os.path.join(d, "plain.gpx"), layer="routes")))
)";

void write(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string points(const std::vector<Coord>& coords) {
  std::string out;
  for (const Coord& c : coords) {
    char buf[96];
    if (c.z) std::snprintf(buf, sizeof buf, "%.17g,%.17g,%.17g", c.x, c.y, *c.z);
    else std::snprintf(buf, sizeof buf, "%.17g,%.17g,None", c.x, c.y);
    if (!out.empty()) out += ';';
    out += buf;
  }
  return out;
}

std::string text_of(const Layer& layer, const Feature& f, const char* field) {
  const auto k = layer.schema.field_index(field);
  if (!k || f.get(*k).is_null()) return "";
  const FieldValue& v = f.get(*k);
  if (const std::string* t = v.if_text()) return *t;
  if (const DateTime* t = v.if_date_time()) return t->text;
  return "?";
}

// The points of a point layer with their ele field as z.
std::vector<Coord> with_ele(const Layer& points, size_t first, size_t last) {
  const size_t ele = *points.schema.field_index("ele");
  std::vector<Coord> out;
  for (size_t i = first; i < last; ++i) {
    Coord c = points.features[i].geometry->as<Point>().coord;
    if (const double* z = points.features[i].get(ele).if_float()) c.z = *z;
    out.push_back(c);
  }
  return out;
}

// The records of route_points or track_points of line `line` (and segment
// `seg` when given): [first, last).
std::pair<size_t, size_t> points_of(const Layer& points, int64_t line, std::optional<int64_t> seg = std::nullopt) {
  size_t first = points.features.size(), last = 0;
  for (size_t i = 0; i < points.features.size(); ++i) {
    const Feature& f = points.features[i];
    if (f.get(0) != FieldValue::integer(line) || (seg && f.get(1) != FieldValue::integer(*seg))) continue;
    first = std::min(first, i), last = i + 1;
  }
  return {std::min(first, last), last};
}

struct Element {
  std::string kind, name, time;
  std::vector<std::vector<Coord>> parts;
};

// Our reading of the five layers as the document's elements in gpxpy's order,
// points with their elevation.
std::vector<Element> elements(const std::vector<Layer>& l) {
  std::vector<Element> out;
  const Layer &w = l[0], &routes = l[1], &tracks = l[2], &rp = l[3], &tp = l[4];
  for (size_t i = 0; i < w.features.size(); ++i)
    out.push_back({"wpt", text_of(w, w.features[i], "name"), text_of(w, w.features[i], "time"),
                   {with_ele(w, i, i + 1)}});
  for (size_t i = 0; i < routes.features.size(); ++i) {
    const auto [first, last] = points_of(rp, int64_t(i));
    out.push_back({"rte", text_of(routes, routes.features[i], "name"), "", {with_ele(rp, first, last)}});
  }
  for (size_t i = 0; i < tracks.features.size(); ++i) {
    Element e{"trk", text_of(tracks, tracks.features[i], "name"), "", {}};
    for (int64_t seg = 0;; ++seg) {
      const auto [first, last] = points_of(tp, int64_t(i), seg);
      if (first == last) break;
      e.parts.push_back(with_ele(tp, first, last));
    }
    out.push_back(std::move(e));
  }
  return out;
}

// The lines the check script makes of gpxpy's reading.
std::string describe(const std::vector<Element>& elements) {
  std::string out;
  for (const Element& e : elements) {
    std::string coords;
    for (const auto& part : e.parts) coords += (coords.empty() ? "" : "/") + points(part);
    out += e.kind + "|" + e.name + "|" + e.time + "|" + coords + "\n";
  }
  return out;
}

// The elements as the one layer the writer takes: gpx_type, name and time
// fields, elevations as z.
Layer writer_layer(const std::vector<Element>& elements) {
  Layer out("gpx");
  out.set_crs_epsg(4326);
  out.add_field(FieldDef("gpx_type", FieldType::Text));
  out.add_field(FieldDef("name", FieldType::Text));
  out.add_field(FieldDef("time", FieldType::DateTime));
  for (const Element& e : elements) {
    Feature f;
    if (e.kind == "wpt") f.geometry = Geometry::point(e.parts[0][0]);
    else if (e.kind == "rte") f.geometry = Geometry::line_string(e.parts[0]);
    else f.geometry = Geometry(MultiLineString{e.parts});
    f.attributes = {FieldValue::text(e.kind), FieldValue::text(e.name),
                    e.time.empty() ? FieldValue::null() : FieldValue::date_time(e.time)};
    out.push(std::move(f));
  }
  return out;
}

TEST(LibGpxOracle, GpxpyFilesReadAndRewriteAsGpxpyAndGdalReadThem) {
  gorvex_test::TempDir dir("gpx-oracle");
  ASSERT_TRUE(dir.ok());
  auto made = testing::run_python(kMake, {dir.path()});
  if (!made || made->exit_code == testing::kOracleMissing)
    GORVEX_ORACLE_SKIP() << "python3 with gpxpy and pyogrio is missing";
  ASSERT_EQ(made->exit_code, 0) << made->out;

  std::ifstream in(dir.path() + "/theirs.gpx", std::ios::binary);
  const std::string theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto layers = parse_layers(theirs);
  ASSERT_TRUE(layers.ok()) << layers.error().text();
  const std::vector<Element> read = elements(layers.value());
  write(dir.path() + "/read.txt", describe(read));
  auto ours = to_string(writer_layer(read));
  ASSERT_TRUE(ours.ok()) << ours.error().text();
  write(dir.path() + "/ours.gpx", ours.value());

  // No gpx_type: every point is a waypoint, its ele from z or the ele field.
  Layer plain("plain");
  plain.add_field(FieldDef("name", FieldType::Text));
  plain.add_field(FieldDef("ele", FieldType::Float));
  const struct {
    const char* name;
    Coord coord;
    FieldValue ele;
  } rows[] = {{"z", Coord::xyz(1.5, 2.5, 120.25), FieldValue::null()},
              {"field", Coord::xy(3, 4), FieldValue::real(-7.5)},
              {"none", Coord::xy(5, 6), FieldValue::null()}};
  for (const auto& row : rows) {
    Feature f;
    f.geometry = Geometry::point(row.coord);
    f.attributes = {FieldValue::text(row.name), row.ele};
    plain.push(f);
  }
  auto plain_text = to_string(plain);
  ASSERT_TRUE(plain_text.ok());
  write(dir.path() + "/plain.gpx", plain_text.value());

  auto run = testing::run_python(kCheck, {dir.path()});
  ASSERT_TRUE(run.has_value());
  ASSERT_EQ(run->exit_code, 0) << run->out;
  EXPECT_NE(run->out.find("READ OK\n"), std::string::npos) << run->out;
  EXPECT_NE(run->out.find("GPXPY OK\n"), std::string::npos) << run->out;
  EXPECT_NE(run->out.find("GDAL OK\n"), std::string::npos) << run->out;
  EXPECT_NE(run->out.find("PLAIN wpt|z||1.5,2.5,120.25\nwpt|field||3,4,-7.5\nwpt|none||5,6,None\n"),
            std::string::npos)
      << run->out;
  EXPECT_NE(run->out.find("PLAIN GDAL z 120.25 POINT (1.5 2.5);field -7.5 POINT (3 4);none None POINT (5 6) 0\n"),
            std::string::npos)
      << run->out;
}

}  // namespace
}  // namespace kxvector::gpx
