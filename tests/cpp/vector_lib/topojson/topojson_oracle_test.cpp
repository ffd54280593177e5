// Our TopoJSON text checked by independent means: the strict stdlib JSON
// loader, a decoder written in the oracle script from the format's rules,
// and shapely's topological equality (rings may come back rotated or wound
// the other way). Skipped when python3 or shapely is missing.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>

#include "../test_support.h"
#include "support/oracle_skip.h"
#include "support/temp_dir.h"
#include "vector_lib/registry/vector_registry.h"
#include "vector_lib/topojson/topojson.h"

namespace kxvector::topojson {
namespace {

std::vector<Coord> xys(std::initializer_list<std::pair<double, double>> pts) {
  std::vector<Coord> out;
  for (auto [x, y] : pts) out.push_back(Coord::xy(x, y));
  return out;
}

// Every geometry kind, shared rings and lines among them, every field type.
Layer every_kind() {
  const auto shell = xys({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  const auto hole = xys({{2, 2}, {2, 4}, {4, 4}, {4, 2}});
  const auto shell_cw = xys({{10, 10}, {10, 0}, {0, 0}, {0, 10}});
  Layer l("kinds");
  for (auto [name, type] : {std::pair{"i", FieldType::Integer}, {"f", FieldType::Float}, {"t", FieldType::Text},
                            {"b", FieldType::Boolean}, {"d", FieldType::Date}, {"dt", FieldType::DateTime},
                            {"blob", FieldType::Blob}})
    l.add_field(FieldDef(name, type));
  const std::optional<Geometry> geometries[] = {
      Geometry::point(1.25, -3.5),
      Geometry::line_string(xys({{0, 0}, {3, 4}, {6, 0}})),
      Geometry::polygon(shell, {hole}),
      Geometry(MultiPoint{xys({{1, 1}, {2, 2}})}),
      Geometry(MultiLineString{{xys({{6, 0}, {3, 4}, {0, 0}}), xys({{20, 20}, {21, 22}})}}),
      Geometry::multi_polygon({{shell_cw, {hole}}, {xys({{30, 30}, {40, 30}, {40, 40}}), {}}}),
      Geometry(GeometryCollection{{Geometry::point(5, 5), Geometry::polygon(hole)}}),
      std::nullopt,
  };
  int64_t i = 0;
  for (const auto& g : geometries) {
    Feature f;
    f.fid = static_cast<uint64_t>(i);
    f.geometry = g;
    f.attributes = {FieldValue::integer(i * 1000 - 3), FieldValue::real(0.5 + static_cast<double>(i)),
                    FieldValue::text("t\"" + std::to_string(i)), FieldValue::boolean(i % 2 == 0),
                    FieldValue::date("2024-01-0" + std::to_string(i + 1)), FieldValue::date_time("2024-01-02T03:04:0" + std::to_string(i)),
                    FieldValue::blob({static_cast<uint8_t>(i), 0xFF})};
    l.push(std::move(f));
    ++i;
  }
  return l;
}

std::string wkb_lines(const Layer& l) {
  std::string out;
  for (const Feature& f : l.features) out += (f.geometry ? testing::to_hex(f.geometry->to_wkb()) : "-") + "\n";
  return out;
}

// Runs the oracle over a written text; empty when it agrees, else its report.
std::optional<std::string> oracle_report(const gorvex_test::TempDir& dir, const std::string& text, const Layer& written,
                                         const Layer& read_back, double tolerance) {
  const std::string topo = dir.write("t.topojson", text);
  const std::string expected = dir.write("expected.txt", wkb_lines(written));
  const std::string back = dir.write("back.txt", wkb_lines(read_back));
  const auto run = gorvex_test::run_python_script(
      gorvex_test::source_path("tests/cpp/vector_lib/topojson/topojson_oracle.py"),
      {topo, expected, back, std::to_string(tolerance)}, {.timeout_s = 120, .output_cap = 1 << 20});
  if (!run) return std::nullopt;
  return *run;
}

TEST(TopoJsonOracle, WriteThenReadAgreesWithShapelyAndAnIndependentDecoder) {
  if (!gorvex_test::python_can_import("shapely")) GORVEX_ORACLE_SKIP() << "python3 with shapely is not available";
  gorvex_test::TempDir dir("topojson-oracle");
  ASSERT_TRUE(dir.ok());
  const Layer l = every_kind();

  // Through the registry, as library users reach the module.
  const std::string path = dir.file("kinds.topojson");
  ASSERT_TRUE(vector_format::write(VectorFormat::TopoJson, l, path).ok());
  auto back = kxvector::read(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, to_string_with_options(l, {}));
  const auto report = oracle_report(dir, text, l, back.value(), 0);
  ASSERT_TRUE(report) << "oracle failed to run";
  EXPECT_EQ(*report, "OK\n");

  // Properties: numbers, booleans, dates and date-times keep their kind
  // (typed by their ISO text, as GeoJSON properties are), other texts come
  // back as Text.
  const Layer& r = back.value();
  EXPECT_EQ(r.name, "kinds");
  ASSERT_EQ(r.features.size(), l.features.size());
  // Every layer read starts with the text field "id" (here always null).
  ASSERT_EQ(r.schema.size(), 8u);
  EXPECT_EQ(r.schema.field(0).name, "id");
  const FieldType want_types[] = {FieldType::Text, FieldType::Integer, FieldType::Float, FieldType::Text,
                                  FieldType::Boolean, FieldType::Date, FieldType::DateTime, FieldType::Text};
  for (size_t k = 0; k < 8; ++k) EXPECT_EQ(r.schema.field(k).field_type, want_types[k]) << k;
  for (size_t i = 0; i < l.features.size(); ++i) {
    const Feature& a = l.features[i];
    const Feature& b = r.features[i];
    EXPECT_TRUE(b.get(0).is_null());
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(b.get(k + 1), a.get(k)) << k;
    EXPECT_EQ(b.get(5), a.get(4));
    EXPECT_EQ(b.get(6), a.get(5));
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t byte : *a.get(6).if_blob()) hex += {kHex[byte >> 4], kHex[byte & 15]};
    EXPECT_EQ(b.get(7), FieldValue::text(hex));
  }
  EXPECT_EQ(r.features[1].get(7), FieldValue::text("01FF"));

  // Quantized: within half a step of every position, for both decoders.
  const std::string quantized = to_string_with_options(l, {100000, false});
  auto qback = parse_str(quantized);
  ASSERT_TRUE(qback.ok()) << qback.error().text();
  const auto qreport = oracle_report(dir, quantized, l, qback.value(), 40.0 / 99999);
  ASSERT_TRUE(qreport) << "oracle failed to run";
  EXPECT_EQ(*qreport, "OK\n");
}

TEST(TopoJsonOracle, OutputWithControlCharactersAndNonFiniteNumbersLoadsAsJson) {
  if (!gorvex_test::python_can_import("json")) GORVEX_ORACLE_SKIP() << "python3 is not available";
  gorvex_test::TempDir dir("topojson-json");
  ASSERT_TRUE(dir.ok());
  Layer l("weird");
  l.add_field(FieldDef("name\x01\x7f", FieldType::Text));
  l.add_field(FieldDef("v", FieldType::Float));
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  Feature f;
  f.geometry = Geometry::line_string(xys({{nan, 1}, {inf, -inf}, {0, 0}}));
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  f.attributes = {FieldValue::text(controls + "\"\\/\xC3\xA9"), FieldValue::real(nan)};
  l.push(f);
  f.geometry = Geometry::point(nan, inf);
  f.attributes = {FieldValue::null(), FieldValue::real(-inf)};
  l.push(f);
  for (const auto& options : {TopoJsonWriteOptions{}, TopoJsonWriteOptions{10, true}}) {
    const std::string path = dir.write("w.topojson", to_string_with_options(l, options));
    const auto run = gorvex_test::run_python_code(
        "import json,sys\n"
        "d = json.loads(open(sys.argv[1], encoding='utf-8').read(),\n"
        "               parse_constant=lambda c: (_ for _ in ()).throw(ValueError(c)))\n"
        "p = d['objects']['weird']['geometries'][0]['properties']\n"
        "print(ascii(list(p.items())[0]))\n",
        {path}, {.timeout_s = 60, .output_cap = 1 << 16});
    if (!run.started) GORVEX_ORACLE_SKIP() << "python3 is not available";
    ASSERT_EQ(run.exit_code, 0) << run.out;
    std::string want = "('name\\x01\\x7f', '";
    for (int c = 0; c < 0x20; ++c) {
      static const char* kNamed[] = {"\\x00", "\\x01", "\\x02", "\\x03", "\\x04", "\\x05", "\\x06", "\\x07",
                                     "\\x08", "\\t",   "\\n",   "\\x0b", "\\x0c", "\\r",   "\\x0e", "\\x0f",
                                     "\\x10", "\\x11", "\\x12", "\\x13", "\\x14", "\\x15", "\\x16", "\\x17",
                                     "\\x18", "\\x19", "\\x1a", "\\x1b", "\\x1c", "\\x1d", "\\x1e", "\\x1f"};
      want += kNamed[c];
    }
    want += "\"\\\\/\\xe9')\n";
    EXPECT_EQ(run.out, want);
  }
}

}  // namespace
}  // namespace kxvector::topojson
