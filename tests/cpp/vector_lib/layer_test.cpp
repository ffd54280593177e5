#include "vector_lib/layer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kxvector {
namespace {

Layer three_field_layer() {
  Layer l("roads");
  l.add_field(FieldDef("id", FieldType::Integer));
  l.add_field(FieldDef("name", FieldType::Text));
  l.add_field(FieldDef("len", FieldType::Float));
  return l;
}

TEST(Layer, NewLayerIsEmpty) {
  Layer l("parcels");
  EXPECT_EQ(l.name, "parcels");
  EXPECT_TRUE(l.schema.empty());
  EXPECT_TRUE(l.features.empty());
  EXPECT_FALSE(l.crs);
  EXPECT_FALSE(l.geometry_type);
  EXPECT_FALSE(l.extent);
}

TEST(Layer, AddFeatureNumbersByCountAndFillsNull) {
  Layer l = three_field_layer();
  ASSERT_TRUE(l.add_feature(std::nullopt).ok());
  ASSERT_TRUE(l.add_feature(Geometry::point(1, 2), {{"name", FieldValue::text("a")},
                                                     {"id", FieldValue::integer(7)},
                                                     {"name", FieldValue::text("b")}})
                  .ok());
  ASSERT_EQ(l.features.size(), 2u);
  const Feature& f0 = l.features[0];
  EXPECT_EQ(f0.fid, 0u);
  EXPECT_FALSE(f0.geometry);
  ASSERT_EQ(f0.attributes.size(), 3u);
  for (const auto& v : f0.attributes) EXPECT_TRUE(v.is_null());

  const Feature& f1 = l.features[1];
  EXPECT_EQ(f1.fid, 1u);
  ASSERT_TRUE(f1.geometry);
  EXPECT_EQ(*f1.geometry, Geometry::point(1, 2));
  EXPECT_EQ(f1.get(0), FieldValue::integer(7));
  EXPECT_EQ(f1.get(1), FieldValue::text("b")) << "a repeated name: the later value wins";
  EXPECT_TRUE(f1.get(2).is_null());
}

TEST(Layer, FidFollowsCountEvenAfterPushedFeatures) {
  Layer l("x");
  Feature f;
  f.fid = 7;
  l.push(f);
  EXPECT_EQ(l.features[0].fid, 7u) << "push keeps the feature's own fid";
  ASSERT_TRUE(l.add_feature(std::nullopt).ok());
  EXPECT_EQ(l.features[1].fid, 1u) << "add_feature numbers by the count before the append";
}

TEST(Layer, UnknownFieldNameLeavesLayerUnchanged) {
  Layer l = three_field_layer();
  ASSERT_TRUE(l.add_feature(std::nullopt, {{"id", FieldValue::integer(1)}}).ok());
  const Layer before = l;
  auto r = l.add_feature(Geometry::point(0, 0), {{"id", FieldValue::integer(2)}, {"Name", FieldValue::text("x")}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), GeoError::Kind::FieldNotFound);
  EXPECT_EQ(r.error().text(), "Field 'Name' not found");
  EXPECT_EQ(l.features, before.features);
}

TEST(Schema, AddFieldKeepsFirstDefinitionAndIndexIsExact) {
  Schema s;
  EXPECT_EQ(s.add_field(FieldDef("Name", FieldType::Text, 20, 0, false)), 0u);
  EXPECT_EQ(s.add_field(FieldDef("area", FieldType::Float)), 1u);
  EXPECT_EQ(s.add_field(FieldDef("Name", FieldType::Integer)), 0u) << "duplicate returns the existing position";
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.field(0), FieldDef("Name", FieldType::Text, 20, 0, false));
  EXPECT_EQ(s.field_index("Name"), 0u);
  EXPECT_EQ(s.field_index("area"), 1u);
  EXPECT_FALSE(s.field_index("name")) << "lookup is case-sensitive";
  EXPECT_FALSE(s.field_index(""));
}

TEST(Schema, CopyCarriesItsOwnIndex) {
  Schema a;
  a.add_field(FieldDef("x", FieldType::Integer));
  Schema b = a;
  b.add_field(FieldDef("y", FieldType::Integer));
  EXPECT_FALSE(a.field_index("y"));
  EXPECT_EQ(b.field_index("y"), 1u);
  EXPECT_EQ(b.field_index("x"), 0u);
}

TEST(Layer, FieldAddedAfterFeaturesReadsAsNull) {
  Layer l("x");
  l.add_field(FieldDef("a", FieldType::Integer));
  ASSERT_TRUE(l.add_feature(std::nullopt, {{"a", FieldValue::integer(1)}}).ok());
  l.add_field(FieldDef("b", FieldType::Text));
  EXPECT_EQ(l.features[0].attributes.size(), 1u) << "existing features are not touched";
  EXPECT_TRUE(l.features[0].get(*l.schema.field_index("b")).is_null());
  Feature& f = l.features[0];
  ASSERT_TRUE(f.set(l.schema, "b", FieldValue::text("t")).ok());
  EXPECT_EQ(f.get(1), FieldValue::text("t"));
}

TEST(Feature, SetByIndexExtendsWithNull) {
  Feature f;
  f.attributes = {FieldValue::integer(1), FieldValue::integer(2)};
  f.set_by_index(5, FieldValue::real(2.5));
  ASSERT_EQ(f.attributes.size(), 6u);
  EXPECT_EQ(f.attributes[1], FieldValue::integer(2));
  for (size_t i = 2; i < 5; ++i) EXPECT_TRUE(f.attributes[i].is_null());
  EXPECT_EQ(f.attributes[5], FieldValue::real(2.5));
  f.set_by_index(0, FieldValue::boolean(true));
  EXPECT_EQ(f.attributes.size(), 6u);
  EXPECT_EQ(f.attributes[0], FieldValue::boolean(true));
}

TEST(FieldValue, KindsFollowTheFixedOrderAndConvertUnsurprisingly) {
  const std::vector<std::pair<FieldValue, FieldValueKind>> cases = {
      {FieldValue(int64_t{3}), FieldValueKind::Integer},
      {FieldValue(3), FieldValueKind::Integer},  // int is an Integer, not a Float or Boolean
      {FieldValue(2.5), FieldValueKind::Float},
      {FieldValue("abc"), FieldValueKind::Text},  // a string literal is Text, not Boolean
      {FieldValue(std::string("abc")), FieldValueKind::Text},
      {FieldValue(true), FieldValueKind::Boolean},
      {FieldValue::blob({1, 2}), FieldValueKind::Blob},
      {FieldValue::date("2024-01-02"), FieldValueKind::Date},
      {FieldValue::date_time("2024-01-02T03:04:05Z"), FieldValueKind::DateTime},
      {FieldValue(), FieldValueKind::Null},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].first.kind(), cases[i].second);
  }
  EXPECT_NE(FieldValue::text("2024-01-02"), FieldValue::date("2024-01-02"));
  EXPECT_EQ(*FieldValue::date("d").if_date(), Date{"d"});
  EXPECT_EQ(FieldValue::text("x").if_integer(), nullptr);
}

TEST(FieldType, NamesRoundTripAndOthersAreNoType) {
  for (int i = 0; i <= static_cast<int>(FieldType::Json); ++i) {
    const auto t = static_cast<FieldType>(i);
    EXPECT_EQ(parse_field_type(field_type_name(t)), t);
  }
  EXPECT_EQ(field_type_name(FieldType::DateTime), "DateTime");
  EXPECT_FALSE(parse_field_type("integer"));
  EXPECT_FALSE(parse_field_type("String"));
}

TEST(Layer, CrsRecordLifecycle) {
  Layer l("x");
  l.set_crs_wkt(std::nullopt);
  EXPECT_FALSE(l.crs) << "clearing without a record does nothing";
  l.set_crs_wkt("GEOGCS[\"x\"]");
  ASSERT_TRUE(l.crs);
  EXPECT_EQ(*l.crs, (LayerCrs{"GEOGCS[\"x\"]", std::nullopt}));
  l.set_crs_epsg(4326);
  EXPECT_EQ(*l.crs, (LayerCrs{"GEOGCS[\"x\"]", 4326u})) << "the code is added beside the text";
  l.set_crs_wkt(std::nullopt);
  EXPECT_EQ(*l.crs, (LayerCrs{std::nullopt, 4326u}));
  l.set_crs_epsg(std::nullopt);
  EXPECT_FALSE(l.crs) << "the record goes when both parts are gone";

  l.ensure_crs_mut();
  ASSERT_TRUE(l.crs);
  EXPECT_EQ(*l.crs, LayerCrs{});
  l.set_crs_epsg(std::nullopt);
  EXPECT_FALSE(l.crs) << "a clearing call removes an empty record";

  Layer b = Layer("y").with_epsg(3857);
  EXPECT_EQ(*b.crs, (LayerCrs{std::nullopt, 3857u}));
  b = std::move(b).with_crs_epsg(4326);
  EXPECT_EQ(*b.crs, (LayerCrs{std::nullopt, 4326u}));
}

TEST(Layer, CopyIsDeep) {
  Layer a = three_field_layer();
  ASSERT_TRUE(a.add_feature(Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1)}),
                            {{"name", FieldValue::text("a")}})
                  .ok());
  Layer b = a;
  b.features[0].geometry->as<LineString>().coords[0].x = 9;
  b.features[0].set_by_index(1, FieldValue::text("b"));
  b.add_field(FieldDef("extra", FieldType::Json));
  EXPECT_EQ(a.features[0].geometry->as<LineString>().coords[0].x, 0);
  EXPECT_EQ(a.features[0].get(1), FieldValue::text("a"));
  EXPECT_FALSE(a.schema.field_index("extra"));
}

}  // namespace
}  // namespace kxvector
