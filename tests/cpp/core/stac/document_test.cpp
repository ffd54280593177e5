#include "core/stac/document.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using gorvex::stac::Json;
using gorvex::stac::kind;
using gorvex::stac::StacKind;

TEST(StacDocument, KindRules) {
  struct Case {
    const char* json;
    std::optional<StacKind> expected;
  };
  const Case cases[] = {
      {R"({"type":"Feature"})", std::nullopt},
      {R"({"type":"Feature","stac_version":null})", StacKind::Item},
      {R"({"type":"FeatureCollection","features":[{"type":"Feature"},{"type":"Feature","stac_version":"1"}]})",
       StacKind::ItemCollection},
      {R"({"type":"FeatureCollection","features":[{"type":"Feature"}]})", std::nullopt},
      {R"({"type":"FeatureCollection","stac_version":"1"})", StacKind::ItemCollection},
      {R"({"type":"Collection","stac_version":"1"})", StacKind::Collection},
      {R"({"type":"Collection"})", std::nullopt},
      {R"({"type":"Catalog","stac_version":"1"})", StacKind::Catalog},
      {R"({"type":"catalog","stac_version":"1.0.0"})", std::nullopt},
      {R"({"type":1,"stac_version":"1"})", std::nullopt},
      {R"([1,2])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(kind(Json::parse(c.json)), c.expected);
  }
}

TEST(StacDocument, ParseErrorsGiveAPositionNotTheText) {
  auto r = gorvex::stac::parse_json(R"({"type": secret-token})", "x.json");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("STAC: x.json: invalid JSON at byte ", 0), 0u) << r.error().text();
  EXPECT_EQ(r.error().text().find("secret"), std::string::npos);
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto d = gorvex::stac::parse_json(deep, "d.json");
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().text().find("nested deeper than 128"), std::string::npos) << d.error().text();
}

TEST(StacDocument, ProbeLooksOnlyAtStacCandidates) {
  gorvex_test::TempDir dir("stac-probe");
  const std::string item = dir.write("item.json", R"({"type":"Feature","stac_version":"1.0.0","assets":{}})");
  const std::string plain = dir.write("plain.geojson", R"({"type":"FeatureCollection","features":[]})");
  // The marker key past the first 64 KiB is not seen.
  const std::string late = dir.write(
      "late.json", "{\"pad\":\"" + std::string(70000, 'x') + "\",\"type\":\"Feature\",\"stac_version\":\"1\"}");
  const std::string tif = dir.write("scene.tif", "not a tiff");
  auto p = gorvex::stac::probe(item);
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p.value().has_value());
  EXPECT_TRUE(std::holds_alternative<Json>(*p.value()));
  for (const std::string& path : {plain, late, tif, dir.file("missing.json"), std::string("archive.zip!item.json")}) {
    SCOPED_TRACE(path);
    auto q = gorvex::stac::probe(path);
    ASSERT_TRUE(q.ok()) << q.error().text();
    EXPECT_FALSE(q.value().has_value());
  }
}

}  // namespace
