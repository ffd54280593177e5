#include "core/arrow/layer_from_arrow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/arrow/layer_to_arrow.h"

namespace {

namespace ga = gorvex::arrow;
using ga::Field;
using kxvector::Coord;
using kxvector::Geometry;

Coord xy(double x, double y) { return Coord::xy(x, y); }

ga::Metadata ext(std::string name, std::string meta = "") {
  ga::Metadata m = {{"ARROW:extension:name", std::move(name)}};
  if (!meta.empty()) m.emplace_back("ARROW:extension:metadata", std::move(meta));
  return m;
}

ga::Schema schema_of(std::vector<Field> fields, ga::Metadata meta = {}) { return ga::Schema{std::move(fields), std::move(meta)}; }

struct SearchCase {
  const char* what;
  ga::Schema schema;
  std::optional<size_t> index;  // none: no geometry column
  uint8_t kind = ga::kWkbColumn;
  std::vector<size_t> skip;
  std::optional<std::string> crs;  // the compact JSON of the CRS value
};

TEST(ArrowGeometrySearch, ThreeStagesInOrder) {
  const std::string geo_wkb_nocrs = R"({"primary_column":"g","columns":{"g":{"encoding":"WKB"}}})";
  const std::string geo_null_crs = R"({"primary_column":"g","columns":{"g":{"encoding":"WKB","crs":null}}})";
  const std::string geo_point = R"({"primary_column":"g","columns":{"g":{"encoding":"Point"}}})";
  const std::string geo_missing = R"({"primary_column":"nope","columns":{}})";
  const std::string geo_covering =
      R"({"columns":{"geometry":{"encoding":"WKB","covering":{"bbox":{"xmin":["bbox","xmin"],"ymin":["bbox","ymin"],"bad":[1],"gone":["nothere","x"]}}}}})";
  std::vector<SearchCase> cases = {
      {"upper-case name, no metadata", schema_of({Field("a", ga::int64()), Field("GEOMETRY", ga::binary())}), 1,
       ga::kWkbColumn, {1}, std::nullopt},
      {"geom before wkb_geometry", schema_of({Field("wkb_geometry", ga::binary()), Field("geom", ga::large_binary())}),
       1, ga::kWkbColumn, {1}, std::nullopt},
      {"utf8 named geometry", schema_of({Field("geometry", ga::utf8())}), std::nullopt},
      {"fixed-size binary by name", schema_of({Field("geometry", ga::fixed_size_binary(21))}), std::nullopt},
      {"fixed-size binary tagged", schema_of({Field("geometry", ga::fixed_size_binary(21), true, ext("geoarrow.wkb"))}),
       0, ga::kWkbColumn, {0}, std::nullopt},
      {"OGC.WKB in capitals", schema_of({Field("x", ga::binary(), true, ext("OGC.WKB"))}), 0, ga::kWkbColumn, {0},
       std::nullopt},
      {"wkt", schema_of({Field("x", ga::utf8(), true, ext("geoarrow.wkt"))}), 0, ga::kWktColumn, {0}, std::nullopt},
      {"box after point", schema_of({Field("p", ga::binary(), true, ext("geoarrow.point")),
                                     Field("b", ga::binary(), true, ext("geoarrow.box"))}),
       0, 0, {0, 1}, std::nullopt},
      {"two wkb", schema_of({Field("a", ga::binary(), true, ext("geoarrow.wkb")), Field("n", ga::int64()),
                             Field("b", ga::binary(), true, ext("geoarrow.wkb"))}),
       0, ga::kWkbColumn, {0, 2}, std::nullopt},
      {"srid text", schema_of({Field("g", ga::binary(), true, ext("geoarrow.wkb", R"({"crs":"4326","crs_type":"srid"})"))}),
       0, ga::kWkbColumn, {0}, "\"EPSG:4326\""},
      {"srid number", schema_of({Field("g", ga::binary(), true, ext("geoarrow.wkb", R"({"crs":4326,"crs_type":"srid"})"))}),
       0, ga::kWkbColumn, {0}, "4326"},
      {"empty metadata", schema_of({Field("g", ga::binary(), true, ext("geoarrow.wkb", "{}"))}), 0, ga::kWkbColumn, {0},
       std::nullopt},
      {"metadata not json", schema_of({Field("g", ga::binary(), true, ext("geoarrow.wkb", "{crs"))}), 0, ga::kWkbColumn,
       {0}, std::nullopt},
      {"geo without crs", schema_of({Field("g", ga::binary())}, {{"geo", geo_wkb_nocrs}}), 0, ga::kWkbColumn, {0},
       "\"EPSG:4326\""},
      {"geo with null crs", schema_of({Field("g", ga::binary())}, {{"geo", geo_null_crs}}), 0, ga::kWkbColumn, {0},
       "null"},
      {"geo native", schema_of({Field("g", ga::binary())}, {{"geo", geo_point}}), 0, 0, {0}, "\"EPSG:4326\""},
      {"geo primary missing", schema_of({Field("wkb", ga::binary())}, {{"geo", geo_missing}}), 0, ga::kWkbColumn, {0},
       std::nullopt},
      {"geo covering", schema_of({Field("bbox", ga::binary()), Field("geometry", ga::binary())},
                                 {{"geo", geo_covering}}),
       1, ga::kWkbColumn, {1, 0, 0}, "\"EPSG:4326\""},
      {"nothing", schema_of({Field("a", ga::binary())}), std::nullopt},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = ga::find_geometry(c.schema);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->has_value(), c.index.has_value());
    if (!c.index) continue;
    const ga::GeometryColumn& g = **r;
    EXPECT_EQ(g.index, *c.index);
    EXPECT_EQ(g.kind, c.kind);
    EXPECT_EQ(g.skip, c.skip);
    ASSERT_EQ(g.crs.has_value(), c.crs.has_value());
    if (c.crs) EXPECT_EQ(gorvex::geoparquet::compact_json(*g.crs), *c.crs);
  }
}

TEST(ArrowGeometrySearch, UnsupportedTypesAndEncodings) {
  auto r = ga::find_geometry(schema_of({Field("b", ga::binary(), true, ext("GeoArrow.Box")),
                                        Field("p", ga::binary(), true, ext("geoarrow.point"))}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::Unsupported);
  EXPECT_EQ(r.error().text(), "GeoArrow type 'GeoArrow.Box'");
  r = ga::find_geometry(
      schema_of({Field("geometry", ga::binary())}, {{"geo", R"({"columns":{"geometry":{"encoding":"WKT"}}})"}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "GeoParquet encoding 'wkt'");
}

ga::Array wkb_column(const std::vector<std::optional<std::vector<uint8_t>>>& values) {
  std::vector<int32_t> off = {0};
  std::vector<uint8_t> data;
  std::vector<bool> valid;
  for (const auto& v : values) {
    if (v) data.insert(data.end(), v->begin(), v->end());
    valid.push_back(v.has_value());
    off.push_back(static_cast<int32_t>(data.size()));
  }
  int64_t nulls = 0;
  ga::Buffer validity = ga::validity_buffer(valid, &nulls);
  return ga::binary_array(ga::binary(), static_cast<int64_t>(values.size()), ga::Buffer::from_vector(std::move(off)),
                          ga::Buffer::from_vector(std::move(data)), validity, nulls);
}

ga::Array ints(std::vector<int64_t> v) {
  const int64_t n = static_cast<int64_t>(v.size());
  return ga::primitive_array(ga::int64(), n, ga::Buffer::from_vector(std::move(v)));
}

TEST(ArrowToLayer, RowsAttributesIdsAndDeclaredType) {
  auto schema = std::make_shared<ga::Schema>();
  schema->fields = {Field("fid", ga::int64()), Field("fid", ga::int64()), Field("doc", ga::utf8(), true, ext("arrow.json")),
                    Field("geometry", ga::binary(), true, ext("geoarrow.wkb", R"({"crs":"EPSG:3857"})"))};
  auto texts = [](std::vector<std::string> v) {
    std::vector<int32_t> off = {0};
    std::string d;
    for (auto& s : v) {
      d += s;
      off.push_back(static_cast<int32_t>(d.size()));
    }
    return ga::binary_array(ga::utf8(), static_cast<int64_t>(v.size()), ga::Buffer::from_vector(std::move(off)),
                            ga::Buffer::from_vector(std::vector<char>(d.begin(), d.end())));
  };
  const auto pt = Geometry::point(1, 2).to_wkb();
  const auto mpt = Geometry(kxvector::MultiPoint{{xy(3, 4)}}).to_wkb();
  std::vector<uint8_t> truncated(pt.begin(), pt.begin() + 9);
  std::vector<ga::RecordBatch> batches = {
      {schema, 3, {ints({10, 11, 12}), ints({20, 21, 22}), texts({"[1]", "{}", "x"}), wkb_column({pt, std::nullopt, std::nullopt})}},
      {schema, 2, {ints({13, 14}), ints({23, 24}), texts({"", "2"}), wkb_column({mpt, std::vector<uint8_t>{}})}},
  };
  auto l = ga::layer_from_arrow(*schema, batches, "t");
  ASSERT_TRUE(l.ok()) << l.error().text();
  ASSERT_EQ(l->features.size(), 5u);
  ASSERT_EQ(l->schema.size(), 3u);
  EXPECT_EQ(l->schema.field(0).name, "fid");
  EXPECT_EQ(l->schema.field(1).name, "fid_2");  // a repeated name keeps its own column
  EXPECT_EQ(l->schema.field(2).field_type, kxvector::FieldType::Json);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(l->features[i].fid, i);  // a running counter, not the "fid" column
    EXPECT_EQ(l->features[i].get(1), kxvector::FieldValue::integer(static_cast<int64_t>(20 + i)));
  }
  EXPECT_EQ(l->features[0].geometry, Geometry::point(1, 2));
  EXPECT_FALSE(l->features[1].geometry);
  EXPECT_EQ(l->features[1].get(0), kxvector::FieldValue::integer(11));
  EXPECT_FALSE(l->features[2].geometry);
  EXPECT_FALSE(l->features[4].geometry);
  EXPECT_EQ(l->geometry_type, kxvector::GeometryType::MultiPoint);
  ASSERT_TRUE(l->crs);
  EXPECT_EQ(l->crs->epsg, 3857u);

  // WKB that does not decode fails the conversion rather than leaving its
  // row without geometry.
  std::vector<ga::RecordBatch> broken = {
      {schema, 2, {ints({10, 11}), ints({20, 21}), texts({"1", "2"}), wkb_column({pt, truncated})}}};
  auto refused = ga::layer_from_arrow(*schema, broken, "t");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "I/O error: failed to fill whole buffer");

  // Capitals do not name the JSON extension; no batches keep the schema.
  schema->fields[2].metadata = ext("ARROW.JSON");
  l = ga::layer_from_arrow(*schema, {}, "t");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->schema.field(2).field_type, kxvector::FieldType::Text);
  EXPECT_TRUE(l->features.empty());
  EXPECT_FALSE(l->geometry_type);
}

TEST(ArrowToLayer, NoGeometryColumnAndNativeDeclaredType) {
  auto schema = std::make_shared<ga::Schema>();
  schema->fields = {Field("a", ga::int64())};
  auto l = ga::layer_from_arrow(*schema, {{schema, 2, {ints({1, 2})}}}, "n");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->features.size(), 2u);
  EXPECT_FALSE(l->features[0].geometry);
  EXPECT_FALSE(l->crs);

  ga::Schema native;
  native.fields = {Field("g", ga::native_storage_type(ga::Native::Polygon, false, false, ga::CoordinateLayout::Separated),
                         true, ext("geoarrow.polygon"))};
  l = ga::layer_from_arrow(native, {}, "p");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->geometry_type, kxvector::GeometryType::Polygon);
}

// --- native decoding -----------------------------------------------------------

ga::Array f64s(std::vector<double> v) {
  const int64_t n = static_cast<int64_t>(v.size());
  return ga::primitive_array(ga::float64(), n, ga::Buffer::from_vector(std::move(v)));
}

ga::Array separated(std::vector<double> x, std::vector<double> y, std::vector<bool> valid = {},
                    const char* xn = "x", const char* yn = "y") {
  const int64_t n = static_cast<int64_t>(x.size());
  int64_t nulls = 0;
  ga::Buffer validity;
  if (!valid.empty()) validity = ga::validity_buffer(valid, &nulls);
  return ga::struct_array(ga::struct_({Field(xn, ga::float64()), Field(yn, ga::float64())}), n, {f64s(x), f64s(y)},
                          validity, nulls);
}

ga::Array interleaved(std::vector<double> v, int n, const char* name) {
  const int64_t len = static_cast<int64_t>(v.size()) / n;
  return ga::fixed_size_list_array(ga::fixed_size_list(Field(name, ga::float64()), n), len, f64s(std::move(v)));
}

template <class O>
ga::Array level(std::vector<O> offsets, ga::Array child, const char* name = "l") {
  const int64_t n = static_cast<int64_t>(offsets.size()) - 1;
  ga::TypePtr t = sizeof(O) == 8 ? ga::large_list(Field(name, child->type)) : ga::list(Field(name, child->type));
  return ga::list_array(t, n, ga::Buffer::from_vector(std::move(offsets)), child);
}

TEST(NativeDecoding, PointsEmptyListsAndRings) {
  auto pts = ga::native_geometries(separated({1, NAN, NAN}, {2, 0, NAN}, {false, true, true}), ga::Native::Point);
  ASSERT_TRUE(pts.ok());
  EXPECT_FALSE((*pts)[0]);                                 // null entry
  EXPECT_TRUE((*pts)[1]);                                  // x NaN, y 0: a point
  EXPECT_FALSE((*pts)[2]);                                 // both NaN: the empty point

  auto lines = ga::native_geometries(level<int32_t>({0, 0, 2}, separated({0, 1}, {0, 1})), ga::Native::LineString);
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ((*lines)[0], Geometry::line_string({}));

  // Polygon rings: a closed square (5 -> 4), two equal coordinates (2 -> 1).
  auto square = interleaved({0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 7, 7, 7, 7}, 2, "xy");
  auto polys = ga::native_geometries(level<int32_t>({0, 2, 2}, level<int32_t>({0, 5, 7}, square)), ga::Native::Polygon);
  ASSERT_TRUE(polys.ok()) << polys.error().text();
  const auto& p = (*polys)[0]->as<kxvector::Polygon>();
  EXPECT_EQ(p.exterior.size(), 4u);
  ASSERT_EQ(p.interiors.size(), 1u);
  EXPECT_EQ(p.interiors[0].size(), 1u);
  ASSERT_TRUE((*polys)[1]);  // no rings: the empty polygon, not a missing geometry
  EXPECT_TRUE((*polys)[1]->as<kxvector::Polygon>().exterior.empty());
  EXPECT_TRUE((*polys)[1]->as<kxvector::Polygon>().interiors.empty());
  auto zring = interleaved({0, 0, 1, 1, 0, 1, 0, 0, 2}, 3, "xyz");
  polys = ga::native_geometries(level<int32_t>({0, 1}, level<int32_t>({0, 3}, zring)), ga::Native::Polygon);
  ASSERT_TRUE(polys.ok());
  EXPECT_EQ((*polys)[0]->as<kxvector::Polygon>().exterior.size(), 2u);

  // A multilinestring part that closes keeps every coordinate.
  auto closed = separated({0, 1, 1, 0}, {0, 0, 1, 0});
  auto mls = ga::native_geometries(level<int32_t>({0, 1}, level<int32_t>({0, 4}, closed)), ga::Native::MultiLineString);
  ASSERT_TRUE(mls.ok());
  EXPECT_EQ((*mls)[0]->as<kxvector::MultiLineString>().lines[0].size(), 4u);

  // Multipolygons: polygons without rings are left out.
  auto mp = ga::native_geometries(
      level<int32_t>({0, 2, 3}, level<int32_t>({0, 0, 1, 1}, level<int32_t>({0, 3}, separated({0, 1, 1}, {0, 0, 1})))),
      ga::Native::MultiPolygon);
  ASSERT_TRUE(mp.ok()) << mp.error().text();
  EXPECT_EQ((*mp)[0]->as<kxvector::MultiPolygon>().polygons.size(), 1u);
  EXPECT_TRUE((*mp)[1]->as<kxvector::MultiPolygon>().polygons.empty());
}

TEST(NativeDecoding, LargeListsDecodeLikeLists) {
  auto coords = separated({0, 1, 2}, {0, 1, 0});
  auto small = ga::native_geometries(level<int32_t>({0, 1}, level<int32_t>({0, 3}, coords)), ga::Native::MultiLineString);
  auto large = ga::native_geometries(level<int64_t>({0, 1}, level<int64_t>({0, 3}, coords)), ga::Native::MultiLineString);
  ASSERT_TRUE(small.ok() && large.ok());
  EXPECT_EQ(*small, *large);
}

TEST(NativeDecoding, DimensionNamesFromTheData) {
  struct Case {
    ga::Array coords;
    Coord want;
  };
  auto upper = ga::struct_array(
      ga::struct_({Field("X", ga::float64()), Field("Y", ga::float64()), Field("Z", ga::float64())}), 1,
      {f64s({1}), f64s({2}), f64s({3})});
  const std::vector<Case> cases = {
      {interleaved({1, 2, 4}, 3, "xym"), Coord::xym(1, 2, 4)},
      {interleaved({1, 2, 3}, 3, "vertices"), Coord::xyz(1, 2, 3)},
      {interleaved({1, 2, 3, 4}, 4, "xyzm"), Coord::xyzm(1, 2, 3, 4)},
      {interleaved({1, 2, 3, 4, 5}, 5, "abcde"), Coord::xyzm(1, 2, 3, 4)},
      {upper, Coord::xyz(1, 2, 3)},
  };
  for (const Case& c : cases) {
    auto g = ga::native_geometries(c.coords, ga::Native::Point);
    ASSERT_TRUE(g.ok()) << g.error().text();
    EXPECT_EQ((*g)[0], Geometry::point(c.want));
  }
}

TEST(NativeDecoding, ShapeErrors) {
  auto f32 = ga::struct_array(ga::struct_({Field("x", ga::float32()), Field("y", ga::float64())}), 1,
                              {ga::primitive_array(ga::float32(), 1, ga::Buffer::from_vector(std::vector<float>{1})),
                               f64s({1})});
  struct Case {
    ga::Array array;
    ga::Native native;
    std::string message;
  };
  const std::vector<Case> cases = {
      {separated({1}, {2}, {}, "lon", "lat"), ga::Native::Point, "Arrow: GeoArrow coordinates without x and y"},
      {f32, ga::Native::Point, "Arrow: GeoArrow coordinates must be doubles"},
      {interleaved({1, 2}, 1, "x"), ga::Native::Point, "Arrow: GeoArrow coordinates of fewer than two dimensions"},
      {f64s({1}), ga::Native::Point, "Arrow: GeoArrow coordinates of type double"},
      {separated({1}, {2}), ga::Native::LineString, "Arrow: a GeoArrow list of type struct<x: double, y: double>"},
  };
  for (const Case& c : cases) {
    auto r = ga::native_geometries(c.array, c.native);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::InvalidData);
    EXPECT_EQ(r.error().text(), c.message);
  }
}

TEST(NativeDecoding, TypeNames) {
  EXPECT_EQ(ga::native_from_name("MultiPolygon"), ga::Native::MultiPolygon);
  EXPECT_EQ(ga::native_from_name("MULTIPOLYGON"), ga::Native::MultiPolygon);
  EXPECT_EQ(ga::native_from_name("multipolygon"), ga::Native::MultiPolygon);
  EXPECT_EQ(ga::native_from_name("multi_polygon"), std::nullopt);
  EXPECT_EQ(ga::native_from_name(""), std::nullopt);
}

}  // namespace
