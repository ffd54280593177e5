// Our files read by the PyPI flatgeobuf reader (an independent port of the
// reference reader): every geometry kind and column type comes back equal,
// and its bbox search through our packed index finds exactly the features
// whose envelopes meet the box. Skipped when python3, flatgeobuf or shapely
// is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "../test_support.h"
#include "support/oracle_skip.h"
#include "support/temp_dir.h"
#include "vector_lib/flatgeobuf/flatgeobuf.h"

namespace kxvector::flatgeobuf {
namespace {

std::string num(double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string json_value(const FieldValue& v) {
  if (const int64_t* i = v.if_integer()) return std::to_string(*i);
  if (const double* d = v.if_float()) return num(*d);
  if (const bool* b = v.if_boolean()) return *b ? "true" : "false";
  if (const std::string* t = v.if_text()) return json_string(*t);
  if (const Date* d = v.if_date()) return json_string(d->text);
  if (const DateTime* d = v.if_date_time()) return json_string(d->text);
  if (const Blob* b = v.if_blob()) {
    std::string hex;
    for (uint8_t x : *b) {
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02x", x);
      hex += buf;
    }
    return "{\"hex\": \"" + hex + "\"}";
  }
  return "null";
}

std::string position(const Coord& c) {
  return "[" + num(c.x) + ", " + num(c.y) + (c.z ? ", " + num(*c.z) : "") + "]";
}

std::string positions(const std::vector<Coord>& cs, bool ring) {
  std::string out = "[";
  for (size_t i = 0; i < cs.size(); ++i) out += (i ? ", " : "") + position(cs[i]);
  if (ring && cs.size() >= 2 && !(cs.front() == cs.back())) out += ", " + position(cs.front());
  return out + "]";
}

std::string rings(const Polygon& p) {
  std::string out = "[" + positions(p.exterior, true);
  for (const Ring& r : p.interiors) out += ", " + positions(r, true);
  return out + "]";
}

// GeoJSON geometry with every digit (rings closed).
std::string geojson(const Geometry& g) {
  auto obj = [](const char* type, const std::string& coords) {
    return std::string("{\"type\": \"") + type + "\", \"coordinates\": " + coords + "}";
  };
  switch (g.type()) {
    case GeometryType::Point: return obj("Point", position(g.as<Point>().coord));
    case GeometryType::LineString: return obj("LineString", positions(g.as<LineString>().coords, false));
    case GeometryType::Polygon: return obj("Polygon", rings(g.as<Polygon>()));
    case GeometryType::MultiPoint: return obj("MultiPoint", positions(g.as<MultiPoint>().points, false));
    case GeometryType::MultiLineString: {
      std::string out = "[";
      for (const auto& l : g.as<MultiLineString>().lines) out += (out.size() > 1 ? ", " : "") + positions(l, false);
      return obj("MultiLineString", out + "]");
    }
    case GeometryType::MultiPolygon: {
      std::string out = "[";
      for (const auto& p : g.as<MultiPolygon>().polygons) out += (out.size() > 1 ? ", " : "") + rings(p);
      return obj("MultiPolygon", out + "]");
    }
    case GeometryType::GeometryCollection: {
      std::string out = "{\"type\": \"GeometryCollection\", \"geometries\": [";
      bool first = true;
      for (const Geometry& m : g.as<GeometryCollection>().geometries) {
        out += (first ? "" : ", ") + geojson(m);
        first = false;
      }
      return out + "]}";
    }
  }
  return "null";
}

// One line per feature: GeoJSON geometry, a tab, the non-null properties.
// The writer declares z for the whole file when any geometry has it: the
// others then carry z 0.
std::string expected_lines(const Layer& l) {
  bool layer_z = false;
  for (const Feature& f : l.features) layer_z = layer_z || (f.geometry && f.geometry->has_z());
  std::string out;
  for (const Feature& f : l.features) {
    if (f.geometry) {
      Geometry g = *f.geometry;
      if (layer_z) g.for_each_coord([](Coord& c) { if (!c.z) c.z = 0.0; });
      out += geojson(g);
    } else {
      out += "null";
    }
    out += "\t{";
    bool first = true;
    for (size_t j = 0; j < l.schema.size() && j < f.attributes.size(); ++j) {
      if (f.attributes[j].is_null()) continue;
      if (!first) out += ", ";
      first = false;
      out += json_string(l.schema.field(j).name) + ": " + json_value(f.attributes[j]);
    }
    out += "}\n";
  }
  return out;
}

Layer every_kind() {
  Layer l("kinds");
  l.add_field(FieldDef("id", FieldType::Integer));
  l.add_field(FieldDef("f", FieldType::Float));
  // No Bool or Binary column: the PyPI reader fails on every Bool value and
  // knows no Binary type (its own gaps); the C++ round trip covers both.
  l.add_field(FieldDef("t", FieldType::Text));
  l.add_field(FieldDef("dt", FieldType::DateTime));
  l.add_field(FieldDef("j", FieldType::Json));
  const std::vector<Geometry> geoms = {
      Geometry::point(1.5, -2.25),
      Geometry::point(Coord::xyz(1, 2, 3)),
      Geometry(LineString{{Coord::xy(0, 0), Coord::xy(1, 1), Coord::xy(2, 0)}}),
      Geometry::polygon({Coord::xy(0, 0), Coord::xy(4, 0), Coord::xy(4, 4), Coord::xy(0, 4)},
                        {{Coord::xy(1, 1), Coord::xy(2, 1), Coord::xy(2, 2)}}),
      Geometry(MultiPoint{{Coord::xy(5, 5), Coord::xy(6, 6)}}),
      Geometry(MultiLineString{{{Coord::xy(0, 0), Coord::xy(1, 0)}, {Coord::xy(3, 3), Coord::xy(4, 4)}}}),
      Geometry(MultiPolygon{{Polygon{{Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)}, {}},
                             Polygon{{Coord::xy(5, 5), Coord::xy(6, 5), Coord::xy(6, 6)},
                                     {{Coord::xy(5.5, 5.2), Coord::xy(5.8, 5.2), Coord::xy(5.8, 5.5)}}}}}),
      Geometry(GeometryCollection{{Geometry::point(7, 7), Geometry(LineString{{Coord::xy(0, 0), Coord::xy(9, 9)}})}}),
  };
  int64_t i = 0;
  for (const Geometry& g : geoms) {
    Feature f;
    f.geometry = g;
    f.attributes = {FieldValue::integer(i == 0 ? -3 : i * 1000000007), FieldValue::real(0.1 * double(i)),
                    FieldValue::text("text " + std::to_string(i)),
                    FieldValue::date_time("2024-01-01T00:00:0" + std::to_string(i) + "Z"),
                    FieldValue::text("{\"k\": " + std::to_string(i) + "}")};
    if (i == 3) f.attributes[2] = FieldValue();
    l.push(std::move(f));
    ++i;
  }
  return l;
}

class PypiFlatgeobuf : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string p = tmp_.path() + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // The oracle's complaints; none when skipped.
  std::vector<std::string> run(const Layer& l, const std::string& boxes, bool& skipped) {
    const std::vector<uint8_t> b = to_bytes(l);
    const std::string fgb = write("ours.fgb", std::string(b.begin(), b.end()));
    std::vector<std::string> args{fgb, write("expected.txt", expected_lines(l))};
    if (!boxes.empty()) args.push_back(write("boxes.txt", boxes));
    auto out = gorvex_test::run_python_script(
        gorvex_test::source_path("tests/cpp/vector_lib/flatgeobuf/pypi_flatgeobuf_oracle.py"), args,
        {.timeout_s = 300});
    skipped = false;
    if (!out) {
      // Exit 77 (a module missing) or no python3: tell the two apart.
      skipped = !gorvex_test::python_can_import("flatgeobuf, shapely");
      if (!skipped) ADD_FAILURE() << "the oracle failed";
      return {};
    }
    std::vector<std::string> lines;
    std::istringstream in(*out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_FALSE(lines.empty() || lines.back() != "done") << *out;
    if (!lines.empty()) lines.pop_back();
    return lines;
  }
  gorvex_test::TempDir tmp_{"kxvector-fgb-oracle"};
};

TEST_F(PypiFlatgeobuf, ReadsEveryGeometryKindAndColumnType) {
  bool skipped = false;
  const std::vector<std::string> diffs = run(every_kind(), "", skipped);
  if (skipped) GORVEX_ORACLE_SKIP() << "python3 with flatgeobuf and shapely is not available";
  for (const std::string& d : diffs) ADD_FAILURE() << d;
}

TEST_F(PypiFlatgeobuf, BboxSearchThroughOurIndexFindsWhatShapelySelects) {
  // Points and small squares scattered over 100 x 100: several index levels.
  Layer l("scatter");
  l.add_field(FieldDef("id", FieldType::Integer));
  // Coordinates in thousandths: the reader's GeoJSON output keeps 6 decimals.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> ku(0, 100000), ks(100, 3000);
  auto u = [&](std::mt19937& r) { return ku(r) / 1000.0; };
  auto s = [&](std::mt19937& r) { return ks(r) / 1000.0; };
  for (int64_t i = 0; i < 700; ++i) {
    Feature f;
    const int kx = ku(rng), ky = ku(rng);
    const double x = kx / 1000.0, y = ky / 1000.0;
    if (i % 3 == 0) {
      const int kd = ks(rng);
      const double x2 = (kx + kd) / 1000.0, y2 = (ky + kd) / 1000.0;
      f.geometry = Geometry::polygon({Coord::xy(x, y), Coord::xy(x2, y), Coord::xy(x2, y2), Coord::xy(x, y2)});
    } else {
      f.geometry = Geometry::point(x, y);
    }
    f.attributes = {FieldValue::integer(i)};
    l.push(std::move(f));
  }
  std::string boxes;
  for (int k = 0; k < 50; ++k) {
    const double x = u(rng), y = u(rng), w = s(rng) * 5, h = s(rng) * 5;
    boxes += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " +
             std::to_string(y + h) + "\n";
  }
  bool skipped = false;
  const std::vector<std::string> diffs = run(l, boxes, skipped);
  if (skipped) GORVEX_ORACLE_SKIP() << "python3 with flatgeobuf and shapely is not available";
  for (const std::string& d : diffs) ADD_FAILURE() << d;
}

}  // namespace
}  // namespace kxvector::flatgeobuf
