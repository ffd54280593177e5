#include <gtest/gtest.h>

#include <sstream>

#include "base/sqlite/format.h"
#include "support/file_io.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "support/sqlite_oracle.h"
#include "support/temp_dir.h"
#include "vector_lib/sqlite/db.h"

namespace {

using namespace kxvector::sqlite;
namespace fmt = kxbase::sqlite;

std::optional<std::vector<std::string>> check(const std::vector<uint8_t>& image, std::vector<std::string> queries) {
  return gorvex_test::sqlite_check(image, queries, "kxvector-sqlite-writer");
}

TEST(SqliteWriter, EmptyImageHeader) {
  const std::vector<uint8_t> b = Db::new_empty().to_bytes();
  ASSERT_EQ(b.size(), 65536u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 16), std::string("SQLite format 3\0", 16));
  const struct {
    size_t offset, size;
    uint32_t value;
  } fields[] = {{16, 2, 1},  {18, 1, 1},  {19, 1, 1},     {20, 1, 0},  {21, 1, 64},         {22, 1, 32},
                {23, 1, 32}, {24, 4, 0},  {28, 4, 1},     {32, 4, 0},  {36, 4, 0},          {40, 4, 1},
                {44, 4, 4},  {48, 4, 0},  {52, 4, 0},     {56, 4, 1},  {60, 4, 10200},      {64, 4, 0},
                {68, 4, 0x47504B47},      {92, 4, 0},     {96, 4, 0},  {100, 1, 13},        {103, 2, 0},
                {105, 2, 0}};
  for (const auto& f : fields) {
    uint32_t v = 0;
    for (size_t i = 0; i < f.size; ++i) v = (v << 8) | b[f.offset + i];
    EXPECT_EQ(v, f.value) << "offset " << f.offset;
  }
}

TEST(SqliteWriter, TablesRowidsAndRootPages) {
  Db db = Db::new_empty();
  ASSERT_TRUE(db.create_table("CREATE TABLE IF NOT EXISTS \"roads\" (fid INTEGER PRIMARY KEY, name TEXT)").ok());
  ASSERT_TRUE(db.create_table("create table roads (x)").ok());  // known name: nothing changes
  ASSERT_TRUE(db.create_table("CREATE TABLE rivers(a)").ok());
  EXPECT_EQ(db.table("roads")->root_page, 2);
  EXPECT_EQ(db.table("rivers")->root_page, 3);
  EXPECT_EQ(db.table("roads")->columns, (std::vector<std::string>{"fid", "name"}));
  EXPECT_EQ(db.page_count(), 3u);
  EXPECT_EQ(db.insert("roads", {SqlVal(), SqlVal(std::string("a"))}).value(), 1);
  EXPECT_EQ(db.insert("roads", {SqlVal(), SqlVal(std::string("b"))}).value(), 2);

  EXPECT_EQ(db.create_table("DROP TABLE x").error().text(), "SQLite error: cannot parse table name from: DROP TABLE x");
  EXPECT_EQ(db.insert("nowhere", {}).error().text(), "GeoPackage schema error: table 'nowhere' not found");

  // An opened image continues after the largest rowid present.
  Db grown = Db::new_empty();
  ASSERT_TRUE(grown.create_table("CREATE TABLE t (v)").ok());
  for (int i = 0; i < 41; ++i) ASSERT_TRUE(grown.insert("t", {SqlVal(int64_t{i})}).ok());
  auto reopened = Db::from_bytes(grown.to_bytes());
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(reopened->insert("t", {SqlVal(int64_t{41})}).value(), 42);
  EXPECT_EQ(reopened->select_all("t")->size(), 42u);
}

TEST(SqliteWriter, ImagesPassIntegrityCheck) {
  Db db = Db::new_empty();
  ASSERT_TRUE(db.create_table("CREATE TABLE small (id INTEGER PRIMARY KEY, n INTEGER, r REAL, t TEXT)").ok());
  // Payloads around the local limit of 65536-byte pages (X = 65501, M = 8199):
  // record = 3-byte header (length byte and a 2- or 3-byte serial type) + body.
  const struct {
    size_t payload, overflow_pages;
  } payloads[] = {{65501, 0}, {65502, 1}, {100000, 1}, {200000, 3}};
  for (const auto& p : payloads) {
    const size_t header = 1 + fmt::varint_len(12 + 2 * uint64_t(p.payload));
    const size_t body = p.payload - header - (fmt::varint_len(header + 1) - 1);
    // One table each, so that only overflow pages are added.
    const std::string table = "big" + std::to_string(p.payload);
    ASSERT_TRUE(db.create_table("CREATE TABLE " + table + " (b BLOB)").ok());
    const uint32_t before = db.page_count();
    ASSERT_TRUE(db.insert(table, {SqlVal(fmt::Bytes(body, uint8_t(p.payload % 251)))}).ok());
    EXPECT_EQ(db.page_count() - before, p.overflow_pages) << p.payload;
  }
  // 10,000 rows split the root of `small` into an interior page over leaves.
  const int64_t root = db.table("small")->root_page;
  int64_t sum = 0;
  for (int64_t i = 0; i < 10000; ++i) {
    const int64_t n = i * 977 - 3000000;  // 1-, 2-, 4-byte integers
    sum += n;
    ASSERT_TRUE(db.insert("small", {SqlVal(), SqlVal(n), SqlVal(i * 0.5), SqlVal("row " + std::to_string(i))}).ok());
  }
  const std::vector<uint8_t> image = db.to_bytes();
  EXPECT_EQ(db.table("small")->root_page, root);
  EXPECT_EQ(image[size_t(root - 1) * 65536], 5);
  EXPECT_EQ(fmt::be32(image, 28), db.page_count());

  auto back = Db::from_bytes(image);
  ASSERT_TRUE(back.ok());
  auto rows = back->select_all_with_rowid("small");
  ASSERT_EQ(rows->size(), 10000u);
  EXPECT_EQ(rows->back().first, 10000);
  EXPECT_EQ(rows->back().second[0], SqlVal(int64_t{10000}));
  EXPECT_EQ(rows->back().second[3], SqlVal(std::string("row 9999")));

  const auto lines = check(image, {"PRAGMA application_id", "PRAGMA user_version",
                                   "SELECT count(*), sum(n), sum(r), max(id) FROM small",
                                   "SELECT length(b) FROM big65501 UNION ALL SELECT length(b) FROM big200000"});
  if (!lines) GORVEX_ORACLE_SKIP() << "python3 with sqlite3 is not available";
  const std::vector<std::string> lengths = {"ok", "[(1196444487,)]", "[(10200,)]",
                                            "[(10000, " + std::to_string(sum) + ", 24997500.0, 10000)]"};
  ASSERT_GE(lines->size(), 5u);
  for (size_t i = 0; i < lengths.size(); ++i) EXPECT_EQ((*lines)[i], lengths[i]);
  EXPECT_EQ((*lines)[4], "[(65497,), (199996,)]");
}

TEST(SqliteWriter, FullInteriorRootFailsCleanly) {
  Db db = Db::new_empty();
  ASSERT_TRUE(db.create_table("CREATE TABLE t (v TEXT)").ok());
  const auto row = [] { return std::vector<SqlVal>{SqlVal(std::string(30000, 'x'))}; };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db.insert("t", row()).ok());  // the root has split
  // Leave the interior root no room for another link, as a root of ~7,000
  // leaves would be.
  std::vector<uint8_t> image = db.to_bytes();
  const size_t root = size_t(db.table("t")->root_page - 1) * 65536;
  ASSERT_EQ(image[root], 5);
  fmt::put16(image.data() + root + 5, 12 + 2 * 1 + 3);
  auto full = Db::from_bytes(image);
  ASSERT_TRUE(full.ok());
  kxvector::GeoResult<int64_t> last = int64_t{0};
  for (int i = 0; i < 4 && last.ok(); ++i) last = full->insert("t", row());
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(last.error().text(), "SQLite error: interior parent overflow during right split link");
  // What was written before stays readable.
  EXPECT_GE(full->select_all("t")->size(), 3u);
}

}  // namespace
