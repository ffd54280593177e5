#include "core/stac/href.h"

#include <gtest/gtest.h>

#include "core/stac/document.h"
#include "support/temp_dir.h"

namespace {

using gorvex::stac::resolve_href;

TEST(StacHref, ResolvesAgainstTheDocumentsLocation) {
  struct Case {
    const char* base;
    const char* href;
    const char* expected;
  };
  const Case cases[] = {
      {"https://h/a/b/item.json", "../c/x.tif", "https://h/a/c/x.tif"},
      {"https://h/a/b/item.json", "/x.tif", "https://h/x.tif"},
      {"https://h/a/b/item.json", "./x.tif?t=1", "https://h/a/b/x.tif?t=1"},
      {"https://h/a/item.json?token=1", "x.tif", "https://h/a/x.tif"},
      {"/data/cat/item.json", "../../../x.tif", "/../x.tif"},
      {"item.json", "b/x.tif", "b/x.tif"},
      // As pystac.utils.make_absolute_href and urllib.parse.urljoin resolve
      // them: a document at the root keeps its references absolute, and ".."
      // never climbs above a URL's host or a bucket.
      {"/item.json", "b/x.tif", "/b/x.tif"},
      {"https://h/a/item.json", "../../x.tif", "https://h/x.tif"},
      {"https://h/a/b/item.json", "../../../../x.tif", "https://h/x.tif"},
      {"https://h", "x.tif", "https://h/x.tif"},
      {"https://h/search?x=1", "items/a.tif", "https://h/items/a.tif"},
      {"s3://b/k/item.json", "../../x.tif", "s3://b/x.tif"},
      {"/vsicurl/https://h/a/item.json", "../../../x.tif", "/vsicurl/https://h/x.tif"},
      {"s3://b/k/item.json", "x.tif", "s3://b/k/x.tif"},
      {"s3://b/k/item.json", "s3://o/y.tif", "s3://o/y.tif"},
      {"s3://b/k/item.json", "/vsis3/o/y.tif", "/vsis3/o/y.tif"},
      {"/vsicurl/https://h/a/item.json", "x.tif", "/vsicurl/https://h/a/x.tif"},
      {"/d/item.json", "/abs/x.tif", "/abs/x.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.href);
    EXPECT_EQ(resolve_href(c.base, c.href), c.expected);
  }
}

TEST(StacHref, RemoteDocumentsLeadOnlyToRemoteLocations) {
  const auto scope = gorvex::stac::Scope::of("https://h/cat/item.json");
  const char* base = "https://h/cat/item.json";
  EXPECT_TRUE(scope.check(base, "https://h/cat/x.tif").ok());
  EXPECT_TRUE(scope.check(base, "s3://b/x.tif").ok());
  EXPECT_TRUE(scope.check(base, "/vsicurl/https://o/x.tif").ok());
  // Climbing a "/vsicurl/" base with ".." stays on its host; local files,
  // file: URLs and local archives are refused.
  const std::string climbed = resolve_href("/vsicurl/https://h/a/item.json", "../../../x.tif");
  EXPECT_TRUE(scope.check("/vsicurl/https://h/a/item.json", climbed).ok()) << climbed;
  for (const std::string& target : {std::string("/etc/passwd"), std::string("file:///etc/passwd"),
                                   std::string("/vsizip//tmp/a.zip/x.tif"), std::string("x.tif")}) {
    SCOPED_TRACE(target);
    auto r = scope.check("/vsicurl/https://h/a/item.json", target);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text().rfind("STAC: ", 0), 0u) << r.error().text();
  }
}

TEST(StacHref, LocalDocumentsReachWhatTheyReference) {
  // A local document the user opened is trusted as the reference readers
  // trust it: its references resolve against it, ".." and absolute paths
  // included; only a remote document is kept from local files.
  gorvex_test::TempDir dir("stac-href");
  std::filesystem::create_directories(dir.file("cat/sub"));
  const std::string source = dir.file("cat/catalog.json");
  const auto scope = gorvex::stac::Scope::of(source);
  EXPECT_TRUE(scope.check(source, dir.file("cat/sub/x.tif")).ok());
  EXPECT_TRUE(scope.check(dir.file("cat/sub/item.json"), resolve_href(dir.file("cat/sub/item.json"), "../y.tif")).ok());
  EXPECT_TRUE(scope.check(source, "https://h/x.tif").ok());
  EXPECT_TRUE(scope.check(source, dir.file("other.tif")).ok());
  EXPECT_TRUE(scope.check(source, resolve_href(source, "../../assets/x.tif")).ok());
  EXPECT_FALSE(scope.check("https://h/a/catalog.json", dir.file("other.tif")).ok());
}

TEST(StacHref, AssetHrefOfAnItem) {
  gorvex_test::TempDir dir("stac-asset");
  const std::string item = dir.write(
      "item.json",
      R"({"type":"Feature","stac_version":"1.0.0","assets":{"B02":{"href":"B02.tif"},"B03":{"href":"./B03.tif"},"B04":{"href":"./B04.tif"}}})");
  const std::string coll = dir.write("collection.json", R"({"type":"Collection","stac_version":"1.0.0"})");
  auto ok = gorvex::stac::asset_href(item, "B04");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok.value(), dir.file("B04.tif"));
  auto missing = gorvex::stac::asset_href(item, "B99");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "STAC: '" + item + "' has no asset 'B99' (assets: B02, B03, B04)");
  auto not_item = gorvex::stac::asset_href(coll, "B04");
  ASSERT_FALSE(not_item.ok());
  EXPECT_EQ(not_item.error().text(), "STAC: '" + coll + "' is not a STAC item");
}

}  // namespace
