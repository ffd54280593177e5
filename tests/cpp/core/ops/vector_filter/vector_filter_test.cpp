// The building blocks of vector translation: nlt parsing, line joining and
// ring closing, the spatial filter's ring, the ORDER BY order and the
// per-layer step's options.
#include <gtest/gtest.h>

#include <cmath>

#include "core/ops/vector_filter/spatial_filter.h"
#include "core/ops/vector_filter/translate.h"

namespace gorvex::ops::vector_filter {
namespace {

using kxvector::Coord;
using kxvector::FieldValue;
using kxvector::Geometry;

TEST(GeometryConversion, ParsesKeywordsWithDimensionSuffixes) {
  const std::pair<const char*, GeometryConversion> ok[] = {
      {"multipolygon z", GeometryConversion::MultiPolygon}, {"POINTZM", GeometryConversion::Point},
      {"Point25D", GeometryConversion::Point},              {"POINT M", GeometryConversion::Point},
      {"CONVERT_TO_CURVE", GeometryConversion::ConvertToLinear}, {" geometry ", GeometryConversion::Geometry},
      {"PROMOTE_TO_MULTI", GeometryConversion::PromoteToMulti},
  };
  for (auto [text, want] : ok) {
    auto r = parse_geometry_conversion(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(*r, want) << text;
  }
  for (const char* bad : {"", "  ", "CURVE", "POINTS", "ZM", "25D"}) {
    auto r = parse_geometry_conversion(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text(), std::string("unknown geometry type '") + bad + "'");
  }
}

TEST(GeometryConversion, JoinAndCloseKeepEarlierJointsAndAllComponents) {
  const Coord a = Coord::xyz(0, 0, 1), b1 = Coord::xyz(1, 0, 2), b2 = Coord::xyz(1, 0, 9), c = Coord::xy(2, 2);
  auto joined = join_lines({{a, b1}, {b2, c}});
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, (std::vector<Coord>{a, b1, c}));  // the joint keeps the earlier z
  EXPECT_FALSE(join_lines({{a, b1}, {}}));
  EXPECT_FALSE(join_lines({}));
  EXPECT_EQ(closed({a, b1, c}), (std::vector<Coord>{a, b1, c, a}));
  EXPECT_EQ(closed({a, b1, Coord::xyz(0, 0, 5)}).size(), 3u);  // x/y equal: already closed
  EXPECT_EQ(closed({Coord::xy(NAN, 0), b1}).size(), 3u);        // NaN never matches
  // Explode flattens nested collections.
  Geometry nested = kxvector::GeometryCollection{
      {Geometry::point(1, 1), kxvector::GeometryCollection{{kxvector::MultiPoint{{a, c}}}}}};
  EXPECT_EQ(explode(nested).size(), 3u);
  EXPECT_TRUE(explode(kxvector::MultiPolygon{}).empty());
}

TEST(SpatialFilter, RingIsExactWithoutReprojectionAndDensifiedWithIt) {
  auto same = SpatialFilter::make({0, 0, 25000, 5000}, std::nullopt, crs::SpatialRef::from_epsg(32633).value());
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->ring().size(), 5u);
  auto other = SpatialFilter::make({400000, 5000000, 425000, 5005000}, crs::SpatialRef::from_epsg(32633).value(),
                                   crs::SpatialRef::from_epsg(4326).value());
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->ring().size(), 9u);  // 1 + 3 + 1 + 3 pieces and the closing point
  auto inf = SpatialFilter::make({0, 0, INFINITY, 1}, crs::SpatialRef::from_epsg(3857).value(),
                                 crs::SpatialRef::from_epsg(4326).value());
  ASSERT_FALSE(inf.ok());
  EXPECT_EQ(inf.error().kind(), Error::Kind::InvalidArgument);
  // A layer without CRS takes the rectangle as it is.
  auto none = SpatialFilter::make({0, 0, 1, 1}, crs::SpatialRef::from_epsg(3857).value(), crs::SpatialRef{});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->ring().size(), 5u);
}

TEST(SpatialFilter, EmptyGeometriesNeverIntersect) {
  auto f = SpatialFilter::make({0, 0, 10, 10}, std::nullopt, crs::SpatialRef{});
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(f->intersects(kxvector::GeometryCollection{}));
  EXPECT_FALSE(f->intersects(kxvector::MultiPoint{}));
  EXPECT_FALSE(f->intersects(Geometry::line_string({})));
  EXPECT_TRUE(f->intersects(Geometry::point(10, 10)));
  EXPECT_FALSE(f->intersects(Geometry::point(NAN, 5)));
}

TEST(OrderBy, TotalOrderOfKeys) {
  // Nulls, numbers (NaN after them), then texts; Boolean and Blob as "".
  const std::vector<FieldValue> ascending = {
      FieldValue::null(), FieldValue::integer(-3), FieldValue::real(1.5), FieldValue::integer(10),
      FieldValue::real(NAN), FieldValue::boolean(true), FieldValue::text("9"), FieldValue::text("B"),
      FieldValue::text("a"), FieldValue::date("b")};
  for (size_t i = 0; i < ascending.size(); ++i)
    for (size_t j = 0; j < ascending.size(); ++j) {
      const int want = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(order_by_compare(ascending[i], ascending[j]), want) << i << " vs " << j;
    }
  EXPECT_EQ(order_by_compare(FieldValue::real(NAN), FieldValue::real(NAN)), 0);
  EXPECT_EQ(order_by_compare(FieldValue::boolean(false), FieldValue::blob({1})), 0);
}

kxvector::Layer sample_layer() {
  kxvector::Layer l("roads");
  l.add_field(kxvector::FieldDef("a", kxvector::FieldType::Integer));
  l.add_field(kxvector::FieldDef("b", kxvector::FieldType::Text));
  l.geometry_type = kxvector::GeometryType::MultiPolygon;
  for (int k = 0; k < 4; ++k) {
    kxvector::Feature f;
    if (k != 2) {
      kxvector::MultiPolygon mp;
      for (int p = 0; p < 3; ++p) mp.polygons.push_back({{Coord::xy(p, k), Coord::xy(p + 1, k), Coord::xy(p, k + 1)}, {}});
      f.geometry = Geometry(mp);
    }
    f.attributes = {FieldValue::integer(k)};  // shorter than the schema
    f.fid = 100 + k;
    l.push(std::move(f));
  }
  l.extent = kxvector::BBox{0, 0, 1, 1};
  return l;
}

TEST(TranslateLayer, LimitsExplodeTypesAndFids) {
  const kxvector::Layer in = sample_layer();
  VectorTranslateOptions o;
  o.limit = 1;
  o.explodecollections = true;
  auto r = translate_layer(in, o, 5);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->features.size(), 3u);  // one input feature, three parts
  for (const auto& f : r->features) EXPECT_EQ(f.fid, 100u);
  EXPECT_EQ(r->geometry_type, kxvector::GeometryType::Polygon);
  EXPECT_FALSE(r->extent);
  o.nlt = GeometryConversion::PromoteToMulti;
  r = translate_layer(in, o, std::nullopt);
  EXPECT_EQ(r->geometry_type, kxvector::GeometryType::MultiPolygon);
  EXPECT_TRUE(r->features[0].geometry->is<kxvector::MultiPolygon>());
  // The statement limit and the option: the smaller wins.
  VectorTranslateOptions lim;
  lim.limit = 5;
  EXPECT_EQ(translate_layer(in, lim, 3)->features.size(), 3u);
  lim.limit = 2;
  EXPECT_EQ(translate_layer(in, lim, 3)->features.size(), 2u);
  // select past the end of a short value list gives Null; the unselected
  // list is copied unchanged.
  VectorTranslateOptions sel;
  sel.select = std::vector<std::string>{"B", " a "};
  r = translate_layer(in, sel, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->schema.field(0).name, "b");
  EXPECT_EQ(r->features[1].attributes, (std::vector<FieldValue>{FieldValue::null(), FieldValue::integer(1)}));
  EXPECT_EQ(translate_layer(in, {}, std::nullopt)->features[1].attributes.size(), 1u);
  // With spat, a feature without geometry is dropped even when where holds.
  VectorTranslateOptions sp;
  sp.spat = std::array<double, 4>{-100, -100, 100, 100};
  sp.where = "a = 2";
  EXPECT_TRUE(translate_layer(in, sp, std::nullopt)->features.empty());
  sp.spat.reset();
  EXPECT_EQ(translate_layer(in, sp, std::nullopt)->features.size(), 1u);
}

TEST(Translate, LayerNamesAndStatementLookup) {
  std::vector<kxvector::Layer> two = {sample_layer(), sample_layer()};
  two[1].name = "rivers";
  VectorTranslateOptions o;
  o.nln = "x";
  auto r = translate(two, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "a new layer name needs a single input layer: choose one");
  o.sql = "SELECT * FROM RIVERS";
  r = translate(two, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->at(0).name, "x");
  o.sql = "SELECT * FROM whatever ORDER BY nope";
  EXPECT_EQ(translate(two, o).error().text(), "SQL: no layer named 'whatever' (layers: roads, rivers)");
  // One layer is no licence to run a statement that names another.
  EXPECT_EQ(translate({sample_layer()}, o).error().text(), "SQL: no layer named 'whatever' (layers: roads)");
  o.sql = "SELECT * FROM roads ORDER BY nope";
  EXPECT_EQ(translate({sample_layer()}, o).error().text(), "SQL: no field named 'nope'");
  VectorTranslateOptions rf;
  rf.spat = std::array<double, 4>{0, 0, 1, 1};
  EXPECT_TRUE(rf.read_filter("roads.gpkg"));
  EXPECT_TRUE(rf.read_filter("x.parquet"));
  EXPECT_FALSE(rf.read_filter("roads.shp"));
  rf.sql = "SELECT * FROM t";
  EXPECT_FALSE(rf.read_filter("roads.gpkg"));
}

}  // namespace
}  // namespace gorvex::ops::vector_filter
