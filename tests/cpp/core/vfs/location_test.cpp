#include "core/vfs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/cpp/core/http/loopback.h"

namespace gorvex::vfs {
namespace {

using L = Location;

struct ParseCase {
  const char* text;
  Location expected;
};

Location zip(Location::Zip z) { return Location(std::move(z)); }

// Every syntax of a location, with the exact-case and case-blind rules.
TEST(LocationParse, Table) {
  gorvex_test::ScopedEnv env;  // no Azure or AWS set-up of the host
  const ParseCase cases[] = {
      {"data/a.tif", L::Local{"data/a.tif"}},
      // A file name is taken exactly (blanks belong to it), as open() takes it;
      // blanks around URLs and virtual paths are dropped.
      {"  /tmp/a.tif\t", L::Local{"  /tmp/a.tif\t"}},
      {"a.tif ", L::Local{"a.tif "}},
      {"abc", L::Local{"abc"}},
      {"", L::Local{""}},
      {"https://h/a.tif", L::Http{"https://h/a.tif"}},
      {"http://h/a.tif?x=1", L::Http{"http://h/a.tif?x=1"}},
      {" /vsicurl//vsicurl/https://h/a.tif ", L::Http{"https://h/a.tif"}},
      {"/vsicurl/ https://h/a.tif", L::Http{"https://h/a.tif"}},
      // Prefixes are compared with exact case.
      {"HTTP://h/a.tif", L::Local{"HTTP://h/a.tif"}},
      {"S3://b/k", L::Local{"S3://b/k"}},
      {"/VSIS3/b/k", L::Local{"/VSIS3/b/k"}},
      {"s3://bucket", L::S3{"bucket", ""}},
      {"s3://bucket/", L::S3{"bucket", ""}},
      {"s3://b/k/x.tif", L::S3{"b", "k/x.tif"}},
      {"/vsis3/b/k/x.tif", L::S3{"b", "k/x.tif"}},
      {"/vsicurl//vsis3/b/k", L::S3{"b", "k"}},
      {"gs://bucket/a/b.tif", L::Http{"https://storage.googleapis.com/bucket/a/b.tif"}},
      {"/vsigs/bucket/a.tif", L::Http{"https://storage.googleapis.com/bucket/a.tif"}},
      {"/vsiaz/acct/cont/b.tif", L::Http{"https://acct.blob.core.windows.net/cont/b.tif"}},
      // Archive members after ".zip!" (exact case), leading '/' dropped.
      {"/vsis3/b/k/x.zip!y/z.tif", zip({L::S3{"b", "k/x.zip"}, "y/z.tif"})},
      {"a.zip!b/c.shp", zip({L::Local{"a.zip"}, "b/c.shp"})},
      {"a.zip!//b.tif", zip({L::Local{"a.zip"}, "b.tif"})},
      {"a.zip!", zip({L::Local{"a.zip"}, std::nullopt})},
      {"a.zip!/", zip({L::Local{"a.zip"}, std::nullopt})},
      {"a.zip!../../x", zip({L::Local{"a.zip"}, "../../x"})},  // kept here, refused on resolution
      {"https://h/a.zip!b.tif", zip({L::Http{"https://h/a.zip"}, "b.tif"})},
      {"DATA.ZIP!a.shp", L::Local{"DATA.ZIP!a.shp"}},
      // A name ending in .zip in any case is an archive without a member.
      {"dir/b.ZIP", zip({L::Local{"dir/b.ZIP"}, std::nullopt})},
      {"https://h/d/a.zip?sig=1", zip({L::Http{"https://h/d/a.zip?sig=1"}, std::nullopt})},
      {"s3://b/a.Zip", zip({L::S3{"b", "a.Zip"}, std::nullopt})},
      {".zip", L::Local{".zip"}},
      {"dir/.zip", L::Local{"dir/.zip"}},
      // /vsizip/: the first ".zip" (any case) followed by '/' or the end.
      {"/vsizip/data.zip", zip({L::Local{"data.zip"}, std::nullopt})},
      {"/vsizip/data.zip/", zip({L::Local{"data.zip"}, std::nullopt})},
      {"/vsizip/data.zip/dir/a.shp", zip({L::Local{"data.zip"}, "dir/a.shp"})},
      {"/vsizip/DATA.ZIP/a.shp", zip({L::Local{"DATA.ZIP"}, "a.shp"})},
      {"/vsizip/x.zipper/a.zip/b", zip({L::Local{"x.zipper/a.zip"}, "b"})},
      {"/vsizip/{/data/a.zip}/b.tif", zip({L::Local{"/data/a.zip"}, "b.tif"})},
      {"/vsizip//vsicurl/https://h/a.zip/b/c.tif", zip({L::Http{"https://h/a.zip"}, "b/c.tif"})},
      {"/vsizip//vsis3/b/k.zip/m.tif", zip({L::S3{"b", "k.zip"}, "m.tif"})},
      {"/vsizip/folder", zip({L::Local{"folder"}, std::nullopt})},
      {"/vsicurl//vsizip/a.zip/m", zip({L::Local{"a.zip"}, "m"})},
  };
  for (const auto& c : cases) {
    const Location got = Location::parse(c.text);
    EXPECT_EQ(got, c.expected) << "'" << c.text << "' gave " << debug_string(got) << ", expected "
                               << debug_string(c.expected);
  }
}

TEST(LocationParse, UnarchivedFormIgnoresArchives) {
  EXPECT_EQ(Location::parse_unarchived("a.zip!b.tif"), Location(L::Local{"a.zip!b.tif"}));
  EXPECT_EQ(Location::parse_unarchived("x.zip"), Location(L::Local{"x.zip"}));
  // No trimming in the unarchived form.
  EXPECT_EQ(Location::parse_unarchived(" s3://b/k"), Location(L::Local{" s3://b/k"}));
}

// az:// takes its account and SAS token from the environment when given.
TEST(LocationParse, AzureFormsFollowTheEnvironment) {
  struct Case {
    std::optional<std::string> account;
    std::optional<std::string> sas;
    const char* text;
    const char* url;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "az://acct/cont/b.tif", "https://acct.blob.core.windows.net/cont/b.tif"},
      {std::nullopt, std::nullopt, "az://acct", "https://acct.blob.core.windows.net/"},
      {"", std::nullopt, "az://acct/cont/b.tif", "https://acct.blob.core.windows.net/cont/b.tif"},
      {"other", std::nullopt, "az://acct/cont/b.tif", "https://other.blob.core.windows.net/acct/cont/b.tif"},
      {"other", std::nullopt, "/vsiaz/cont/b.tif", "https://other.blob.core.windows.net/cont/b.tif"},
      {std::nullopt, "??sv=1&sig=x", "az://acct/c/b.tif", "https://acct.blob.core.windows.net/c/b.tif?sv=1&sig=x"},
      {std::nullopt, "sv=1", "az://acct/c/b.tif", "https://acct.blob.core.windows.net/c/b.tif?sv=1"},
      {std::nullopt, "", "az://acct/c/b.tif", "https://acct.blob.core.windows.net/c/b.tif"},
      {std::nullopt, "?", "az://acct/c/b.tif", "https://acct.blob.core.windows.net/c/b.tif"},
  };
  for (const auto& c : cases) {
    gorvex_test::ScopedEnv env;
    if (c.account) env.set("AZURE_STORAGE_ACCOUNT", *c.account);
    if (c.sas) env.set("AZURE_STORAGE_SAS_TOKEN", *c.sas);
    EXPECT_EQ(Location::parse(c.text), Location(L::Http{c.url}))
        << c.text << " with account " << c.account.value_or("<unset>") << " and SAS " << c.sas.value_or("<unset>");
  }
  gorvex_test::ScopedEnv env;
  env.set("AZURE_STORAGE_SAS_TOKEN", "sig=1");
  // The query is added before the zip member is split off, so the archive is
  // the signed URL.
  EXPECT_EQ(Location::parse("az://acct/c/a.zip"),
            Location(L::Zip{L::Http{"https://acct.blob.core.windows.net/c/a.zip?sig=1"}, std::nullopt}));
}

TEST(LocationFileName, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"data/a.tif", "a.tif"},
      {"data/dir/", "dir"},
      {"/", ""},
      {"..", ""},
      {"a/..", ""},
      {"https://h/d/a.tif?x=1#f", "a.tif"},
      {"https://h/d/", ""},
      {"s3://bucket", ""},
      {"s3://b/k/x.shp", "x.shp"},
      {"a.zip!d/e.tif", "e.tif"},
      {"https://h/a.zip?q=1", "a.zip"},
      {"/vsizip/d/a.zip", "a.zip"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(Location::parse(text).file_name(), name) << text;
}

TEST(LocationWithExtension, ReplacesTheLastExtensionAndKeepsTheQuery) {
  const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
      {"https://h/d/a.shp?x=1", "dbf", "https://h/d/a.dbf?x=1"},
      {"https://h/d/a.b.SHP", "shx", "https://h/d/a.b.shx"},
      {"k/x.shp", "prj", "k/x.prj"},
      {"https://h/d.x/a", "dbf", std::nullopt},  // the last dot is not in the name
      {"noext", "dbf", std::nullopt},
      {"https://h/a.shp?v=1.2", "cpg", "https://h/a.cpg?v=1.2"},
  };
  for (const auto& [text, ext, want] : cases) EXPECT_EQ(with_extension(text, ext), want) << text;
}

}  // namespace
}  // namespace gorvex::vfs
