#include <filesystem>
#include "core/stac/items.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using gorvex::stac::Items;
using gorvex::stac::Json;

Json item(const std::string& id) { return {{"type", "Feature"}, {"stac_version", "1.0.0"}, {"id", id}}; }

Json catalog(const std::string& id, Json links) {
  return {{"type", "Catalog"}, {"stac_version", "1.0.0"}, {"id", id}, {"links", std::move(links)}};
}

Json link(const std::string& rel, const std::string& href) { return {{"rel", rel}, {"href", href}}; }

std::vector<std::string> ids(const Items& items) {
  std::vector<std::string> out;
  for (const auto& e : items) out.push_back(e.item.value("id", ""));
  return out;
}

Items load(const std::string& path, uint64_t max_items) {
  auto doc = gorvex::stac::fetch_json(path);
  EXPECT_TRUE(doc.ok());
  auto r = gorvex::stac::load_items(std::move(doc).value(), path, max_items);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? std::move(r).value() : Items{};
}

class StacItems : public ::testing::Test {
 protected:
  gorvex_test::TempDir dir{"stac-items"};
  std::string put(const std::string& name, const Json& j) { return dir.write(name, j.dump()); }
};

TEST_F(StacItems, WalkIsDepthFirstLastChildFirst) {
  for (const char* c : {"a", "b"}) {
    const std::string s(c);
    put(s + "1.json", item(s + "1"));
    put(s + "2.json", item(s + "2"));
    put(s + ".json", catalog(s, {link("item", s + "1.json"), link("self", "x"), link("item", s + "2.json")}));
  }
  put("c.json", catalog("c", {link("root", "c.json"), link("child", "a.json"), link("child", "b.json")}));
  const Items items = load(dir.file("c.json"), 0);
  EXPECT_EQ(ids(items), (std::vector<std::string>{"b1", "b2", "a1", "a2"}));
  EXPECT_EQ(items[0].base, dir.file("b1.json"));
  EXPECT_EQ(ids(load(dir.file("c.json"), 3)), (std::vector<std::string>{"b1", "b2", "a1"}));
}

TEST_F(StacItems, DepthCapAndCycles) {
  // root -> d1 -> ... -> d9, each with an item: d9's item is never reached.
  for (int d = 0; d <= 9; ++d) {
    Json links = Json::array({link("item", "i" + std::to_string(d) + ".json")});
    if (d < 9) links.push_back(link("child", "d" + std::to_string(d + 1) + ".json"));
    put("i" + std::to_string(d) + ".json", item("i" + std::to_string(d)));
    put("d" + std::to_string(d) + ".json", catalog("d" + std::to_string(d), links));
  }
  const Items deep = load(dir.file("d0.json"), 0);
  ASSERT_EQ(deep.size(), 9u);
  EXPECT_EQ(deep.back().item["id"], "i8");

  // Two catalogs linking to each other and to one item: each fetched once.
  put("x.json", catalog("x", {link("child", "y.json"), link("item", "it.json")}));
  put("y.json", catalog("y", {link("child", "x.json"), link("item", "it.json")}));
  put("it.json", item("it"));
  EXPECT_EQ(ids(load(dir.file("x.json"), 0)), (std::vector<std::string>{"it"}));
}

TEST_F(StacItems, PagingFollowsOnlyGetNextLinks) {
  auto page = [&](const std::string& name, const std::string& first, Json next) {
    Json p = {{"type", "FeatureCollection"}, {"features", {item(first)}}, {"links", Json::array()}};
    if (!next.is_null()) p["links"].push_back(next);
    put(name, p);
  };
  page("p3.json", "c", nullptr);
  page("p2.json", "b", link("next", "p3.json"));
  Json post = link("next", "p2.json");
  post["method"] = "POST";
  page("post.json", "a", post);
  Json json_type = link("next", "p2.json");
  json_type["type"] = "application/json";
  page("typed.json", "a", json_type);
  Json get = link("next", "p2.json");
  get["method"] = "get";
  page("get.json", "a", get);
  page("self.json", "a", link("next", "self.json"));
  page("loop1.json", "a", link("next", "loop2.json"));
  page("loop2.json", "b", link("next", "loop1.json"));
  EXPECT_EQ(ids(load(dir.file("post.json"), 0)), (std::vector<std::string>{"a"}));
  EXPECT_EQ(ids(load(dir.file("typed.json"), 0)), (std::vector<std::string>{"a"}));
  EXPECT_EQ(ids(load(dir.file("get.json"), 0)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ids(load(dir.file("self.json"), 0)), (std::vector<std::string>{"a"}));
  EXPECT_EQ(ids(load(dir.file("loop1.json"), 0)), (std::vector<std::string>{"a", "b"}));
  const Items got = load(dir.file("get.json"), 0);
  EXPECT_EQ(got[1].base, dir.file("p2.json"));  // each item's base is its page
}

TEST_F(StacItems, ErrorsAndOddDocuments) {
  put("coll.json", {{"type", "Collection"}, {"stac_version", "1.0.0"}});
  EXPECT_TRUE(load(dir.file("coll.json"), 0).empty());
  put("broken.json", catalog("b", {link("child", "missing.json")}));
  auto doc = gorvex::stac::fetch_json(dir.file("broken.json"));
  ASSERT_TRUE(doc.ok());
  EXPECT_FALSE(gorvex::stac::load_items(std::move(doc).value(), dir.file("broken.json"), 0).ok());
  auto r = gorvex::stac::load_items(Json{{"type", "Feature"}}, "f.json", 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "STAC: 'f.json' is not a STAC item, item collection, collection or catalog");
}

TEST_F(StacItems, LocalReferencesResolveRelativeToTheirDocumentOrAsAbsolutePaths) {
  // As STAC readers resolve them: ".." climbs out of the catalog's folder
  // (self-contained catalogs keep items beside it), an absolute path is read.
  put("elsewhere.json", item("e"));
  put("abs.json", item("abs"));
  const std::string sub = dir.file("cat");
  std::filesystem::create_directories(sub);
  put("cat/out.json", catalog("o", {link("item", "../elsewhere.json"), link("item", dir.file("abs.json"))}));
  EXPECT_EQ(ids(load(dir.file("cat/out.json"), 0)), (std::vector<std::string>{"e", "abs"}));
}

}  // namespace
