#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/vfs.h"
#include "support/file_io.h"
#include "tests/cpp/core/http/loopback.h"

namespace fs = std::filesystem;

namespace gorvex::vfs {
namespace {

std::string slurp(const std::string& path) { return gorvex_test::read_file(path); }

void spit(const std::string& path, const std::string& bytes) { gorvex_test::write_file(path, bytes); }

struct Entry {
  std::string name;
  std::string content;
  bool symlink = false;
};

// A zip archive written by libzip: names ending in '/' are folders.
void make_zip(const std::string& path, const std::vector<Entry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& e : entries) {
    if (e.name.back() == '/') {
      ASSERT_GE(zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    const zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    ASSERT_GE(i, 0) << e.name;
    if (e.symlink)
      ASSERT_EQ(zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                                 static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16),
                0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = TempDir::make("gorvex-test-");
    ASSERT_TRUE(d.ok());
    dir_.emplace(std::move(d).value());
  }
  std::string path(const std::string& name) const { return (fs::path(dir_->path()) / name).string(); }
  std::optional<TempDir> dir_;
};

TEST_F(Resolve, LocalPathsAreNotExamined) {
  auto r = resolve("no/such/file.tif");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->path, "no/such/file.tif");
  EXPECT_FALSE(r->temp_dir.has_value());
}

// The main dataset of an archive: extension priority first, then path order.
TEST_F(Resolve, ArchiveWithoutMemberOpensItsMainDataset) {
  struct Case {
    std::vector<Entry> entries;
    const char* expected;  // relative to the extraction folder
  };
  const Case cases[] = {
      {{{"a/", ""}, {"a/b.tif", "t"}, {"z.shp", "s"}, {"z.dbf", "d"}}, "z.shp"},
      {{{"b.tif", "1"}, {"a.TIF", "2"}}, "a.TIF"},
      {{{"x.zarr/.zarray", "{}"}, {"x.zarr/0.0", "c"}, {"c.csv", "a"}}, "c.csv"},
      {{{"x.zarr/.zarray", "{}"}, {"readme.txt", "r"}}, "x.zarr"},
      {{{"deep/er/still/m.geojson", "{}"}, {"n.json", "{}"}}, "deep/er/still/m.geojson"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string zp = path("case" + std::to_string(n++) + ".zip");
    make_zip(zp, c.entries);
    auto r = resolve(zp);
    ASSERT_TRUE(r.ok()) << zp << ": " << r.error().text();
    ASSERT_TRUE(r->temp_dir.has_value());
    EXPECT_EQ(fs::relative(r->path, r->temp_dir->path()).string(), c.expected) << zp;
  }
}

TEST_F(Resolve, MemberIsExtractedWithItsSiblings) {
  make_zip(path("a.zip"), {{"f/", ""}, {"f/b.tif", "tiff bytes"}, {"f/b.tfw", "world"}, {"other.shp", "s"}});
  std::string temp;
  for (const std::string text : {path("a.zip") + "!f/b.tif", "/vsizip/" + path("a.zip") + "/f/b.tif",
                                 "/vsizip/{" + path("a.zip") + "}/f/b.tif"}) {
    auto r = resolve(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().text();
    EXPECT_EQ(slurp(r->path), "tiff bytes");
    EXPECT_EQ(slurp((fs::path(r->path).parent_path() / "b.tfw").string()), "world");
    // A private folder named gorvex-XXXXXX in the temporary directory.
    temp = r->temp_dir->path();
    EXPECT_EQ(fs::path(temp).filename().string().rfind("gorvex-", 0), 0u) << temp;
    EXPECT_EQ(fs::path(temp).filename().string().size(), 13u);
    EXPECT_EQ(fs::status(temp).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // Dropping the LocalPath deleted the extraction.
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(Resolve, Failures) {
  make_zip(path("a.zip"), {{"b.tif", "t"}});
  make_zip(path("empty.zip"), {{"readme.txt", "r"}});
  spit(path("bad.zip"), "this is not a zip archive at all");
  {
    auto r = resolve(path("a.zip") + "!nope.tif");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_not_found());
    EXPECT_EQ(r.error().text(), "'nope.tif' is not in the archive");
  }
  {
    auto r = resolve(path("empty.zip"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::Unsupported);
    EXPECT_EQ(r.error().text(), "no dataset found in 'empty.zip'");
  }
  {
    auto r = resolve(path("bad.zip"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidData);
    EXPECT_EQ(r.error().text().rfind("zip: ", 0), 0u) << r.error().text();
  }
  {
    auto r = resolve(path("missing.zip") + "!b.tif");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_not_found()) << r.error().text();
  }
}

// Members and entries that would land outside the extraction folder are
// refused before anything is written.
TEST_F(Resolve, RefusesNamesLeavingTheArchive) {
  make_zip(path("a.zip"), {{"b.tif", "t"}});
  for (const char* member : {"../../x", "f/../../x", "..\\x"}) {
    auto r = resolve(path("a.zip") + "!" + member);
    ASSERT_FALSE(r.ok()) << member;
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidArgument) << member;
    EXPECT_EQ(r.error().text(), "archive member '" + std::string(member) + "' is outside the archive");
  }
  const std::vector<std::vector<Entry>> hostile = {
      {{"ok.tif", "t"}, {"../escaped.tif", "evil"}},
      {{"ok.tif", "t"}, {"a/../../escaped.tif", "evil"}},
      {{"/abs-escaped.tif", "evil"}, {"ok.tif", "t"}},
      {{"link.tif", "/etc/passwd", true}, {"ok.tif", "t"}},
  };
  int n = 0;
  for (const auto& entries : hostile) {
    const std::string zp = path("hostile" + std::to_string(n++) + ".zip");
    make_zip(zp, entries);
    auto r = resolve(zp);
    ASSERT_FALSE(r.ok()) << zp;
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidData) << zp;
    EXPECT_EQ(r.error().text().rfind("zip: entry '", 0), 0u) << r.error().text();
  }
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "escaped.tif"));
  EXPECT_FALSE(fs::exists("/abs-escaped.tif"));
}

TEST(SafeMemberName, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"a.tif", true},   {"d/e/a.tif", true}, {"..a/b", true},  {"a..b", true},  {"", false},
      {"/a", false},     {"\\a", false},      {"..", false},    {"a/../b", false}, {"a\\..\\b", false},
      {"C:/x", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(safe_member_name(name), ok) << name;
}

TEST(WriteViaTemp, FailedWriteLeavesTheOldFileAndNoSibling) {
  auto d = TempDir::make();
  ASSERT_TRUE(d.ok());
  const std::string target = (fs::path(d->path()) / "out.geojson").string();
  spit(target, "old content");
  std::string seen;
  auto r = write_via_temp(target, [&](const std::string& temp) -> Result<void> {
    seen = temp;
    spit(temp, "half of the new");
    return kxbase::Err(Error::invalid_data("writer failed midway"));
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "writer failed midway");
  EXPECT_EQ(slurp(target), "old content");
  EXPECT_EQ(fs::path(seen).parent_path(), fs::path(target).parent_path());
  EXPECT_EQ(fs::path(seen).extension(), ".geojson");
  EXPECT_FALSE(fs::exists(seen));
  EXPECT_EQ(std::distance(fs::directory_iterator(d->path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(write_via_temp(target, [&](const std::string& temp) -> Result<void> {
                spit(temp, "new content");
                return {};
              }).ok());
  EXPECT_EQ(slurp(target), "new content");
  EXPECT_EQ(std::distance(fs::directory_iterator(d->path()), fs::directory_iterator()), 1);
}

// Remote inputs are downloaded into a private folder; a .shp brings its side
// files; an object without a file name is stored as "download".
TEST(Download, RemoteShapefileBringsItsSideFiles) {
  gorvex_test::ScopedEnv env;
  gorvex_test::LoopbackServer server;
  ASSERT_TRUE(server.ok());
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  {
    auto r = resolve(base + "/obj/300/d/a.SHP");
    ASSERT_TRUE(r.ok()) << r.error().text();
    const fs::path folder = fs::path(r->path).parent_path();
    EXPECT_EQ(fs::path(r->path).filename(), "a.SHP");
    for (const char* side : {"a.shx", "a.dbf", "a.prj", "a.cpg"}) {
      EXPECT_TRUE(fs::exists(folder / side)) << side;
      EXPECT_EQ(fs::file_size(folder / side), 300u) << side;
    }
  }
  for (const std::string url : {base + "/obj/50/"}) {
    auto r = resolve(url);
    ASSERT_TRUE(r.ok()) << url << ": " << r.error().text();
    EXPECT_EQ(fs::path(r->path).filename(), "download") << url;
    EXPECT_EQ(fs::file_size(r->path), 50u);
  }
  {
    auto r = resolve(base + "/status/404/a.tif");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::Http);
  }
}

}  // namespace
}  // namespace gorvex::vfs
