#include "vector_lib/json/property_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vector_lib/geojson/geojson.h"
#include "vector_lib/topojson/topojson.h"

namespace kxvector::json {
namespace {

TEST(JsonPropertyType, TextsByShape) {
  struct Case {
    const char* text;
    FieldType want;
  };
  const Case cases[] = {
      {"2001-02-03", FieldType::Date},
      {"2001-02-03T04:05:06", FieldType::DateTime},
      {"2001-02-03 04:05:06", FieldType::DateTime},
      {"2001-02-03T04:05:06Z", FieldType::DateTime},
      {"2001-02-03T04:05:06.789+02:00", FieldType::DateTime},
      {"2001-02-03T04:05:06-0130", FieldType::DateTime},
      // Shape only: no calendar check, and anything may follow the seconds.
      {"2001-13-45T25:61:61", FieldType::DateTime},
      {"2001-02-03T04:05:06 and more", FieldType::DateTime},
      {"2001-02-03T04:05", FieldType::Text},
      {"2001-02-03t04:05:06", FieldType::Text},
      {"2001-02-03T04-05-06", FieldType::Text},
      {"2001-02-0xT04:05:06", FieldType::Text},
      {"2001-02-03Z", FieldType::Text},
      {"2001/02/03", FieldType::Text},
      {"20a1-02-03", FieldType::Text},
      {"04:05:06", FieldType::Text},
      {"", FieldType::Text},
  };
  for (const Case& c : cases) EXPECT_EQ(property_type(Jv::from_string(c.text)), c.want) << c.text;
  EXPECT_EQ(property_type(Jv::from_bool(false)), FieldType::Boolean);
  EXPECT_EQ(property_type(Jv::from_integer(3)), FieldType::Integer);
  EXPECT_EQ(property_type(Jv::from_real(0.5)), FieldType::Float);
  EXPECT_EQ(property_type(Jv::empty_array()), FieldType::Json);
}

TEST(JsonPropertyType, FoldsMixedColumns) {
  using T = FieldType;
  struct Case {
    T a, b, want;
  };
  const Case cases[] = {
      {T::Date, T::DateTime, T::DateTime}, {T::Date, T::Date, T::Date},      {T::DateTime, T::DateTime, T::DateTime},
      {T::Integer, T::Float, T::Float},    {T::Date, T::Text, T::Text},      {T::DateTime, T::Integer, T::Text},
      {T::Boolean, T::Integer, T::Text},   {T::Json, T::Text, T::Text},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fold_property_type(c.a, c.b), c.want) << static_cast<int>(c.a) << "," << static_cast<int>(c.b);
    EXPECT_EQ(fold_property_type(c.b, c.a), c.want) << static_cast<int>(c.b) << "," << static_cast<int>(c.a);
  }
}

// Both readers type a column over all its values and keep each text as it
// stands: a date in a DateTime column is a DateTime value of the date's text.
TEST(JsonPropertyType, GeoJsonAndTopoJsonReadDateTimeColumns) {
  const std::string props[] = {
      R"({"at":"2001-02-03T04:05:06","mixed":"2001-02-03","late":"2001-02-03"})",
      R"({"at":"2001-02-03 04:05:06.5+02:00","mixed":"2001-02-04T00:00:00Z","late":"x"})",
  };
  std::string geojson = R"({"type":"FeatureCollection","features":[)";
  std::string topojson = R"({"type":"Topology","arcs":[],"objects":{"l":{"type":"GeometryCollection","geometries":[)";
  for (size_t i = 0; i < 2; ++i) {
    geojson += std::string(i ? "," : "") + R"({"type":"Feature","geometry":null,"properties":)" + props[i] + "}";
    topojson += std::string(i ? "," : "") + R"({"type":null,"properties":)" + props[i] + "}";
  }
  geojson += "]}";
  topojson += "]}}}";
  auto g = geojson::parse_str(geojson);
  ASSERT_TRUE(g.ok()) << g.error().text();
  auto t = topojson::parse_str(topojson);
  ASSERT_TRUE(t.ok()) << t.error().text();
  // The TopoJSON layer starts with its "id" field.
  const Layer& tl = t.value();
  for (const auto& [layer, first] : {std::pair<const Layer*, size_t>{&g.value(), 0}, {&tl, 1}}) {
    ASSERT_EQ(layer->schema.size(), first + 3);
    EXPECT_EQ(layer->schema.field(first).field_type, FieldType::DateTime);
    EXPECT_EQ(layer->schema.field(first + 1).field_type, FieldType::DateTime);
    EXPECT_EQ(layer->schema.field(first + 2).field_type, FieldType::Text);
    const auto& f = layer->features;
    EXPECT_EQ(f[0].get(first), FieldValue::date_time("2001-02-03T04:05:06"));
    EXPECT_EQ(f[1].get(first), FieldValue::date_time("2001-02-03 04:05:06.5+02:00"));
    EXPECT_EQ(f[0].get(first + 1), FieldValue::date_time("2001-02-03"));
    EXPECT_EQ(f[1].get(first + 1), FieldValue::date_time("2001-02-04T00:00:00Z"));
    EXPECT_EQ(f[0].get(first + 2), FieldValue::text("2001-02-03"));
  }
}

}  // namespace
}  // namespace kxvector::json
