#include "core/arrow/layer_to_arrow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "core/arrow/column_values.h"
#include "core/arrow/layer_from_arrow.h"
#include "core/arrow/utf8.h"

namespace {

namespace ga = gorvex::arrow;
using kxvector::Coord;
using kxvector::Feature;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::Layer;

Layer layer_of(std::vector<std::optional<Geometry>> geoms, std::string name = "l") {
  Layer l(std::move(name));
  for (size_t i = 0; i < geoms.size(); ++i) l.push(Feature{std::move(geoms[i]), {}, i});
  return l;
}

Layer field_layer(FieldType t, std::vector<FieldValue> values) {
  Layer l("f");
  l.add_field(kxvector::FieldDef("v", t));
  for (size_t i = 0; i < values.size(); ++i) l.push(Feature{std::nullopt, {values[i]}, i});
  return l;
}

TEST(ArrowOptions, ParseWordsInAnyCaseAndNameTheRefusedWord) {
  EXPECT_EQ(*ga::parse_geometry_encoding("WKB"), ga::GeometryEncoding::Wkb);
  EXPECT_EQ(*ga::parse_geometry_encoding("Wkb"), ga::GeometryEncoding::Wkb);
  EXPECT_EQ(*ga::parse_geometry_encoding("NATIVE"), ga::GeometryEncoding::GeoArrow);
  EXPECT_EQ(*ga::parse_geometry_encoding("geoarrow"), ga::GeometryEncoding::GeoArrow);
  EXPECT_EQ(*ga::parse_coordinate_layout("Struct"), ga::CoordinateLayout::Separated);
  EXPECT_EQ(*ga::parse_coordinate_layout("INTERLEAVED"), ga::CoordinateLayout::Interleaved);
  const std::vector<std::pair<std::string, std::string>> bad_encodings = {
      {" wkb", "unknown geometry encoding ' wkb' (wkb, geoarrow)"},
      {"GeoJSON", "unknown geometry encoding 'geojson' (wkb, geoarrow)"},
      {"", "unknown geometry encoding '' (wkb, geoarrow)"},
  };
  for (const auto& [word, message] : bad_encodings) {
    auto r = ga::parse_geometry_encoding(word);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::InvalidArgument);
    EXPECT_EQ(r.error().text(), message);
  }
  auto r = ga::parse_coordinate_layout("Interleave");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "unknown coordinate layout 'interleave' (separated, interleaved)");
}

TEST(ArrowExport, AsIntegerReadsIntegralValuesOnly) {
  const std::vector<std::pair<FieldValue, std::optional<int64_t>>> cases = {
      {FieldValue::integer(3), 3},
      {FieldValue::real(3.0), 3},
      {FieldValue::real(4.5), std::nullopt},
      {FieldValue::real(9.3e18), std::nullopt},
      {FieldValue::real(-9.1e18), -9100000000000000000},
      {FieldValue::real(NAN), std::nullopt},
      {FieldValue::text("  42 "), 42},
      {FieldValue::text("\xE3\x80\x80" "7\xC2\xA0"), 7},  // ideographic and no-break spaces trim
      {FieldValue::text("+7"), 7},
      {FieldValue::text("-"), std::nullopt},
      {FieldValue::text("4.0"), std::nullopt},
      {FieldValue::text(""), std::nullopt},
      {FieldValue::text("9223372036854775807"), INT64_MAX},
      {FieldValue::text("-9223372036854775808"), INT64_MIN},
      {FieldValue::text("9223372036854775808"), std::nullopt},
      {FieldValue::boolean(true), 1},
      {FieldValue::boolean(false), 0},
      {FieldValue::date("2024-01-01"), std::nullopt},
      {FieldValue::blob({'1'}), std::nullopt},
      {FieldValue::null(), std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ga::as_integer(cases[i].first), cases[i].second);
  }
}

TEST(ArrowExport, ZoneTest) {
  for (const char* zoned : {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00+02:00", "2024-05-01T10:00:00-05:00"})
    EXPECT_TRUE(ga::has_zone(zoned)) << zoned;
  for (const char* plain : {"2024-05-01T10:00:00", "2024-05-01", "2024-05-01T10-00"})
    EXPECT_FALSE(ga::has_zone(plain)) << plain;
}

TEST(ArrowExport, ColumnKindsFollowTheValues) {
  struct Case {
    FieldType type;
    std::vector<FieldValue> values;
    ga::Kind kind;
  };
  const std::vector<Case> cases = {
      {FieldType::Date, {FieldValue::date("2024-02-29"), FieldValue::null()}, ga::Kind::Date32},
      {FieldType::Date, {FieldValue::date("2024-02-29"), FieldValue::text("soon")}, ga::Kind::Utf8},
      {FieldType::Date, {FieldValue::integer(3)}, ga::Kind::Utf8},
      {FieldType::Date, {}, ga::Kind::Date32},
      {FieldType::DateTime, {FieldValue::date_time("2024-05-01T10:00:00Z"),
                             FieldValue::date_time("2024-05-01T12:00:00+02:00")}, ga::Kind::TimestampUtc},
      {FieldType::DateTime, {FieldValue::date_time("2024-05-01T10:00:00Z"),
                             FieldValue::date_time("2024-05-01T10:00:00")}, ga::Kind::Utf8},
      {FieldType::DateTime, {FieldValue::text("2024-05-01 10:00:00"), FieldValue::date("2024-05-02")},
       ga::Kind::Timestamp},
      {FieldType::DateTime, {}, ga::Kind::Timestamp},
      {FieldType::Json, {FieldValue::text("[1]")}, ga::Kind::Json},
      {FieldType::Blob, {}, ga::Kind::Binary},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Layer l = field_layer(cases[i].type, cases[i].values);
    EXPECT_EQ(ga::column_kind(l, 0, cases[i].type), cases[i].kind);
  }
}

TEST(ArrowExport, CellsOfEachKind) {
  // Int64 cells from mixed values.
  Layer ints = field_layer(FieldType::Integer, {FieldValue::integer(3), FieldValue::real(3.0),
                                                FieldValue::text("  42 "), FieldValue::boolean(true),
                                                FieldValue::text("4.5")});
  auto t = ga::layer_to_arrow(ints, {});
  ASSERT_TRUE(t.ok()) << t.error().text();
  const ga::ArrayData& c = *t->batches[0].columns[0];
  const std::vector<int64_t> want = {3, 3, 42, 1};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(c.is_valid(static_cast<int64_t>(i)));
    EXPECT_EQ(c.value<int64_t>(static_cast<int64_t>(i)), want[i]);
  }
  EXPECT_TRUE(c.is_null(4));

  // Timestamps with zones: equal instants.
  Layer times = field_layer(FieldType::DateTime, {FieldValue::date_time("2024-05-01T10:00:00Z"),
                                                  FieldValue::date_time("2024-05-01T12:00:00+02:00")});
  t = ga::layer_to_arrow(times, {});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->schema->fields[0].type->to_string(), "timestamp[ms, tz=UTC]");
  EXPECT_EQ(t->batches[0].columns[0]->value<int64_t>(0), t->batches[0].columns[0]->value<int64_t>(1));

  // Text from other kinds.
  Layer texts = field_layer(FieldType::Text, {FieldValue::real(1.0), FieldValue::real(0.1), FieldValue::real(-INFINITY),
                                              FieldValue::integer(-5), FieldValue::boolean(false),
                                              FieldValue::blob({'a', 0xFF, 'b'}), FieldValue::null()});
  t = ga::layer_to_arrow(texts, {});
  ASSERT_TRUE(t.ok());
  const ga::ArrayData& s = *t->batches[0].columns[0];
  const std::vector<std::string> want_text = {"1", "0.1", "-inf", "-5", "false", "a\xEF\xBF\xBD" "b"};
  for (size_t i = 0; i < want_text.size(); ++i) EXPECT_EQ(s.bytes(static_cast<int64_t>(i)), want_text[i]);
  EXPECT_TRUE(s.is_null(6));
}

TEST(ArrowExport, Utf8LossyReplacesEachInvalidSequence) {
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {{0xC3, 0xA9}, "\xC3\xA9"},
      {{0xE2, 0x82}, "\xEF\xBF\xBD"},                            // truncated sequence: one replacement
      {{0xF0, 0x80, 0x80, 'a'}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "a"},  // overlong start
      {{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(ga::utf8_lossy(in), out);
    EXPECT_EQ(kxbase::is_valid_utf8(std::string(in.begin(), in.end())), out == std::string(in.begin(), in.end()));
  }
  // Text values that are not UTF-8 (a file read with the wrong code page) are
  // repaired on the way into a Utf8 column, which must hold UTF-8.
  Layer l = field_layer(FieldType::Text, {FieldValue::text("caf\xE9 ok")});
  auto t = ga::layer_to_arrow(l, {});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->batches[0].columns[0]->bytes(0), "caf\xEF\xBF\xBD ok");
}

TEST(ArrowExport, BatchesOfTheBatchSize) {
  Layer l = layer_of(std::vector<std::optional<Geometry>>(65537, Geometry::point(1, 2)));
  auto t = ga::layer_to_arrow(l, {});
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t->batches.size(), 2u);
  EXPECT_EQ(t->batches[0].length, 65536);
  EXPECT_EQ(t->batches[1].length, 1);
  EXPECT_EQ(t->batches[0].schema, t->batches[1].schema);  // one shared schema

  ga::ArrowWriteOptions o;
  o.batch_size = 0;
  o.fid_column = "fid";
  Layer small = layer_of({Geometry::point(0, 0), std::nullopt, Geometry::point(2, 2)});
  small.features[2].fid = 99;
  t = ga::layer_to_arrow(small, o);
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t->batches.size(), 3u);
  EXPECT_EQ(t->schema->fields[0].name, "fid");
  EXPECT_FALSE(t->schema->fields[0].nullable);
  EXPECT_EQ(t->batches[2].columns[0]->value<int64_t>(0), 99);
  EXPECT_TRUE(t->batches[1].columns[1]->is_null(0));

  auto empty = ga::layer_to_arrow(Layer("e"), {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->batches.size(), 1u);
  EXPECT_EQ(empty->num_rows(), 0u);
  EXPECT_EQ(empty->schema->fields.size(), 1u);
}

Coord xy(double x, double y) { return Coord::xy(x, y); }

TEST(ArrowExport, NativeStorageTypesAndExtensionNames) {
  struct Case {
    Geometry g;
    ga::CoordinateLayout layout;
    const char* extension;
    const char* type;
  };
  using L = ga::CoordinateLayout;
  const std::vector<Case> cases = {
      {Geometry::point(1, 2), L::Separated, "geoarrow.point", "struct<x: double, y: double>"},
      {Geometry::point(1, 2), L::Interleaved, "geoarrow.point", "fixed_size_list<xy: double>[2]"},
      {Geometry::line_string({xy(0, 0), xy(1, 1)}), L::Separated, "geoarrow.linestring",
       "list<vertices: struct<x: double, y: double>>"},
      {Geometry::polygon({xy(0, 0), xy(1, 0), xy(1, 1)}), L::Interleaved, "geoarrow.polygon",
       "list<rings: list<vertices: fixed_size_list<xy: double>[2]>>"},
      {kxvector::MultiPoint{{xy(0, 0)}}, L::Separated, "geoarrow.multipoint",
       "list<points: struct<x: double, y: double>>"},
      {kxvector::MultiLineString{{{xy(0, 0), xy(1, 1)}}}, L::Separated, "geoarrow.multilinestring",
       "list<linestrings: list<vertices: struct<x: double, y: double>>>"},
      {kxvector::MultiPolygon{{kxvector::Polygon{{xy(0, 0), xy(1, 0), xy(1, 1)}, {}}}}, L::Separated,
       "geoarrow.multipolygon", "list<polygons: list<rings: list<vertices: struct<x: double, y: double>>>>"},
      {Geometry::point(Coord::xyzm(1, 2, 3, 4)), L::Interleaved, "geoarrow.point",
       "fixed_size_list<xyzm: double>[4]"},
      {Geometry::point(Coord::xym(1, 2, 4)), L::Separated, "geoarrow.point",
       "struct<x: double, y: double, m: double>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    ga::ArrowWriteOptions o;
    o.geometry_encoding = ga::GeometryEncoding::GeoArrow;
    o.coordinates = c.layout;
    auto t = ga::layer_to_arrow(layer_of({c.g}), o);
    ASSERT_TRUE(t.ok()) << t.error().text();
    const ga::Field& f = t->schema->fields.back();
    EXPECT_EQ(f.type->to_string(), c.type);
    ASSERT_EQ(f.metadata.size(), 2u);
    EXPECT_EQ(f.metadata[0].second, c.extension);
    EXPECT_EQ(f.metadata[1], std::make_pair(std::string("ARROW:extension:metadata"), std::string("{}")));
    // Every nested field is non-nullable, the geometry field itself nullable.
    EXPECT_TRUE(f.nullable);
    const ga::DataType* inner = f.type.get();
    while (!inner->children.empty()) {
      EXPECT_FALSE(inner->children[0].nullable);
      inner = inner->children[0].type.get();
    }
  }
}

// The decoded geometries of a one-batch table.
std::vector<std::optional<Geometry>> round_trip(const Layer& l, ga::CoordinateLayout layout) {
  ga::ArrowWriteOptions o;
  o.geometry_encoding = ga::GeometryEncoding::GeoArrow;
  o.coordinates = layout;
  auto t = ga::layer_to_arrow(l, o);
  EXPECT_TRUE(t.ok()) << t.error().text();
  auto back = ga::layer_from_arrow(*t->schema, t->batches, "back");
  EXPECT_TRUE(back.ok()) << back.error().text();
  std::vector<std::optional<Geometry>> out;
  for (const Feature& f : back->features) out.push_back(f.geometry);
  return out;
}

TEST(ArrowExport, RingsAreClosedAndMixedDimensionsFilledWithNaN) {
  Layer l = layer_of({
      Geometry::polygon({xy(0, 0), xy(4, 0), xy(4, 4)}),                        // open: gains its first
      Geometry::polygon({xy(0, 0), xy(4, 0), xy(4, 4), xy(0, 0)}),              // closed: unchanged
      Geometry::polygon({xy(5, 5)}),                                            // one coordinate: two
      std::nullopt,
      kxvector::MultiPolygon{{kxvector::Polygon{{Coord::xyz(0, 0, 1), xy(1, 0), xy(1, 1)}, {}}}},
  });
  ga::ArrowWriteOptions o;
  o.geometry_encoding = ga::GeometryEncoding::GeoArrow;
  auto t = ga::layer_to_arrow(l, o);
  ASSERT_TRUE(t.ok()) << t.error().text();
  EXPECT_EQ(t->schema->fields.back().metadata[0].second, "geoarrow.multipolygon");
  const ga::ArrayData& polys = *t->batches[0].columns.back();
  EXPECT_EQ(polys.null_count, 1);
  EXPECT_TRUE(polys.is_null(3));
  const ga::ArrayData& rings = *polys.children[0];
  const ga::ArrayData& vertices = *rings.children[0];
  EXPECT_EQ(vertices.list_range(0), (std::pair<int64_t, int64_t>(0, 4)));
  EXPECT_EQ(vertices.list_range(1), (std::pair<int64_t, int64_t>(4, 8)));
  EXPECT_EQ(vertices.list_range(2), (std::pair<int64_t, int64_t>(8, 10)));
  const ga::ArrayData& coords = *vertices.children[0];
  ASSERT_EQ(coords.children.size(), 3u);  // x, y, z
  EXPECT_EQ(coords.children[0]->value<double>(3), 0.0);
  EXPECT_EQ(coords.children[0]->value<double>(9), 5.0);
  EXPECT_TRUE(std::isnan(coords.children[2]->value<double>(0)));
  EXPECT_EQ(coords.children[2]->value<double>(10), 1.0);
  // Only the outermost array carries validity.
  EXPECT_FALSE(rings.buffers[0]);
  EXPECT_FALSE(coords.buffers[0]);
}

TEST(ArrowExport, NativeRoundTripKeepsGeometries) {
  const std::vector<std::optional<Geometry>> lines = {
      Geometry::line_string({xy(0, 0), xy(1, 1), xy(0, 0)}), Geometry::line_string({}), std::nullopt};
  for (auto layout : {ga::CoordinateLayout::Separated, ga::CoordinateLayout::Interleaved}) {
    auto back = round_trip(layer_of(lines), layout);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], lines[0]);  // lines are never closed or opened
    EXPECT_EQ(back[1], lines[1]);  // an empty line stays a geometry
    EXPECT_FALSE(back[2]);
  }
  // Points and MultiPoints merge into MultiPoint.
  auto back = round_trip(layer_of({Geometry::point(1, 2), kxvector::MultiPoint{{xy(3, 4), xy(5, 6)}}}),
                         ga::CoordinateLayout::Separated);
  EXPECT_EQ(back[0], Geometry(kxvector::MultiPoint{{xy(1, 2)}}));
  // A missing point is NaN with a null bit.
  back = round_trip(layer_of({Geometry::point(Coord::xyz(1, 2, 3)), std::nullopt}), ga::CoordinateLayout::Interleaved);
  EXPECT_EQ(back[0], Geometry::point(Coord::xyz(1, 2, 3)));
  EXPECT_FALSE(back[1]);
}

TEST(ArrowExport, NativeEncodingErrorsNameTheLayer) {
  ga::ArrowWriteOptions o;
  o.geometry_encoding = ga::GeometryEncoding::GeoArrow;
  struct Case {
    Layer layer;
    std::string message;
  };
  Layer declared = layer_of({std::nullopt}, "d");
  declared.geometry_type = kxvector::GeometryType::Polygon;
  Layer declared_gc = layer_of({std::nullopt}, "g");
  declared_gc.geometry_type = kxvector::GeometryType::GeometryCollection;
  std::vector<Case> cases = {
      {layer_of({Geometry::point(0, 0), Geometry::line_string({xy(0, 0), xy(1, 1)})}, "mix"),
       "layer 'mix' mixes geometry types, which GeoArrow's native encodings cannot hold: use WKB"},
      {layer_of({Geometry(kxvector::GeometryCollection{{Geometry::point(0, 0)}})}, "gc"),
       "layer 'gc' holds geometry collections, which GeoArrow's native encodings cannot hold: use WKB"},
      {declared_gc, "layer 'g' holds geometry collections, which GeoArrow's native encodings cannot hold: use WKB"},
      {layer_of({std::nullopt}, "none"), "layer 'none' has no geometry type for a native GeoArrow column: use WKB"},
  };
  for (const Case& c : cases) {
    auto t = ga::layer_to_arrow(c.layer, o);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().kind(), gorvex::Error::Kind::Unsupported);
    EXPECT_EQ(t.error().text(), c.message);
    EXPECT_TRUE(ga::layer_to_arrow(c.layer, {}).ok());  // WKB holds anything
  }
  auto t = ga::layer_to_arrow(declared, o);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->schema->fields.back().metadata[0].second, "geoarrow.polygon");
  EXPECT_TRUE(t->batches[0].columns.back()->is_null(0));
}

TEST(ArrowExport, CrsMetadataForms) {
  Layer none("n");
  EXPECT_EQ(ga::crs_metadata(none), "{}");
  Layer coded = Layer("c").with_epsg(4326);
  const std::string meta = ga::crs_metadata(coded);
  const auto j = gorvex::geoparquet::Json::parse(meta);
  EXPECT_EQ(j["crs_type"], "projjson");
  EXPECT_EQ(j["crs"]["id"]["code"], 4326);
  EXPECT_EQ(meta.find(' '), meta.find("WGS 84") + 3);  // compact: the only blanks are inside names
  EXPECT_TRUE(meta.starts_with("{\"crs\":{"));
  Layer odd("w");
  odd.set_crs_wkt("LOCAL_CS[\"nowhere\"]");
  EXPECT_EQ(ga::crs_metadata(odd), "{\"crs\":\"LOCAL_CS[\\\"nowhere\\\"]\"}");
}

}  // namespace
