// GPX both ways against independent readers and writers: gpxpy writes
// waypoints with elevation and time, routes, and tracks of several segments;
// our reader must see what gpxpy sees, and the file our writer makes of that
// layer must read in gpxpy and in GDAL (through pyogrio) with the same
// coordinates, elevations, names and times as gpxpy's own file. A layer
// without gpx_type, elevations as z or as an ele field, must come out as
// waypoints with their ele. Skipped when python3, gpxpy or pyogrio is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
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
  if (!k || f.attributes[*k].is_null()) return "";
  const FieldValue& v = f.attributes[*k];
  if (const std::string* t = v.if_text()) return *t;
  if (const DateTime* t = v.if_date_time()) return t->text;
  return "?";
}

// Our reading of a layer in the lines the check script makes of gpxpy's.
std::string describe(const Layer& layer) {
  std::string out;
  for (const Feature& f : layer.features) {
    const std::string kind = text_of(layer, f, "gpx_type");
    std::string coords;
    if (f.geometry->is<Point>()) coords = points({f.geometry->as<Point>().coord});
    if (f.geometry->is<LineString>()) coords = points(f.geometry->as<LineString>().coords);
    if (f.geometry->is<MultiLineString>())
      for (const auto& line : f.geometry->as<MultiLineString>().lines) coords += (coords.empty() ? "" : "/") + points(line);
    out += kind + "|" + text_of(layer, f, "name") + "|" + text_of(layer, f, "time") + "|" + coords + "\n";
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
  auto layer = parse_str(theirs);
  ASSERT_TRUE(layer.ok()) << layer.error().text();
  write(dir.path() + "/read.txt", describe(layer.value()));
  auto ours = to_string(layer.value());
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
