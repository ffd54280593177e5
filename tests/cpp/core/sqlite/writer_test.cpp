#include "core/sqlite/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/sqlite/db.h"
#include "support/file_io.h"
#include "support/python_oracle.h"
#include "support/sqlite_oracle.h"
#include "support/temp_dir.h"
#include "support/oracle_skip.h"

namespace {

using gorvex::sqlite::Db;
using gorvex::sqlite::Value;
using namespace gorvex::sqlite::writer;

Value text(std::string s) { return Value(std::move(s)); }
Value integer(int64_t v) { return Value(v); }

std::optional<std::vector<std::string>> check(const std::vector<uint8_t>& image, std::vector<std::string> queries) {
  return gorvex_test::sqlite_check(image, queries, "sqlite-writer");
}

Table table(std::string name, std::string sql, size_t rows, const std::function<std::vector<Value>(size_t)>& row) {
  Table t{std::move(name), std::move(sql), {}, {}};
  for (size_t i = 0; i < rows; ++i) t.rows.emplace_back(int64_t(i + 1), row(i));
  return t;
}

TEST(SqliteWriter, EmptyImageIsOnePage) {
  const auto image = write_database_with_indexes({}, {}, {}, 7, 9);
  ASSERT_EQ(image.size(), 4096u);
  EXPECT_EQ(Db::header_u32(image, 28), 1u);
  EXPECT_EQ(Db::header_u32(image, 60), 7u);
  EXPECT_EQ(Db::header_u32(image, 68), 9u);
  EXPECT_EQ(image[100], 13);
  EXPECT_EQ((image[105] << 8) | image[106], 4096);  // cell content starts at the page end
  const auto lines = check(image, {"SELECT count(*) FROM sqlite_master"});
  if (!lines) GORVEX_ORACLE_SKIP() << "python3 with sqlite3 is not available";
  EXPECT_EQ(*lines, (std::vector<std::string>{"ok", "[(0,)]"}));
}

TEST(SqliteWriter, TablesRecordsAndIndexesPassIntegrityCheck) {
  std::vector<Table> tables;
  tables.push_back(table("empty", "CREATE TABLE empty (a)", 0, nullptr));
  tables.push_back(table("many", "CREATE TABLE many (id INTEGER PRIMARY KEY, v TEXT, n INTEGER)", 100000, [](size_t i) {
    return std::vector<Value>{Value(), text("v" + std::to_string(i * 7919 % 100000)), integer(int64_t(i % 1000) - 500)};
  }));
  // Records of 4061, 4062, 4581 and 100,000 bytes: one blob column each
  // (3-byte header: length, 2- or 3-byte serial type).
  tables.push_back(table("sized", "CREATE TABLE sized (b BLOB)", 4, [](size_t i) {
    const size_t sizes[] = {4061 - 3, 4062 - 3, 4581 - 3, 100000 - 4};
    return std::vector<Value>{Value(gorvex::sqlite::Bytes(sizes[i], uint8_t(i + 1)))};
  }));
  auto keyed = table("keyed", "CREATE TABLE keyed (k TEXT UNIQUE, x)", 6, [](size_t i) {
    const Value xs[] = {integer(2), Value(1.5), Value(2.0), Value(), text("a"), Value(gorvex::sqlite::Bytes{1})};
    return std::vector<Value>{text(std::string(1500, char('a' + i))), xs[i]};
  });
  keyed.unique = {{0}};
  tables.push_back(std::move(keyed));
  // A big unique index: several index levels.
  auto wide = table("wide", "CREATE TABLE wide (k TEXT UNIQUE)", 20000,
                    [](size_t i) { return std::vector<Value>{text(std::string(100, 'x') + std::to_string(i))}; });
  wide.unique = {{0}};
  tables.push_back(std::move(wide));
  const std::vector<Index> indexes = {
      {"keyed_x", "KEYED", "CREATE INDEX keyed_x ON keyed (x)", {1}},
      {"many_n", "many", "CREATE INDEX many_n ON many (n, v)", {2, 1}},
      {"nowhere", "missing", "CREATE INDEX nowhere ON missing (a)", {0}},
  };
  const std::vector<SchemaObject> objects = {{"view", "v", "v", "CREATE VIEW v AS SELECT 1"}};
  const auto image = write_database_with_indexes(tables, indexes, objects, 10400, 0x47504B47);

  // Our own reader reads everything back.
  auto db = Db::open(image);
  ASSERT_TRUE(db.ok()) << db.error();
  auto many = db->table("many");
  ASSERT_TRUE(many.ok()) << many.error();
  ASSERT_EQ(many->rows.size(), 100000u);
  EXPECT_EQ(many->rows[99999][1], text("v" + std::to_string(99999ull * 7919 % 100000)));
  auto sized = db->table("sized");
  ASSERT_TRUE(sized.ok());
  EXPECT_EQ(sized->rows[3][0].if_blob()->size(), 100000u - 4);

  const auto lines = check(image, {
      "SELECT x FROM keyed INDEXED BY keyed_x ORDER BY x, rowid",
      "SELECT count(*), sum(n) FROM many INDEXED BY many_n WHERE n BETWEEN -10 AND 10",
      "SELECT name, tbl_name, sql IS NULL FROM sqlite_master WHERE type = 'index' ORDER BY name",
      "SELECT count(*) FROM wide WHERE k = 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx12345'",
  });
  if (!lines) GORVEX_ORACLE_SKIP() << "python3 with sqlite3 is not available";
  ASSERT_EQ(lines->size(), 5u);
  EXPECT_EQ((*lines)[0], "ok");
  EXPECT_EQ((*lines)[1], "[(None,), (1.5,), (2,), (2.0,), ('a',), (b'\\x01',)]");
  EXPECT_EQ((*lines)[2], "[(2100, 0)]");
  EXPECT_EQ((*lines)[3],
            "[('keyed_x', 'keyed', 0), ('many_n', 'many', 0), ('sqlite_autoindex_keyed_1', 'keyed', 1), "
            "('sqlite_autoindex_wide_1', 'wide', 1)]");
  EXPECT_EQ((*lines)[4], "[(1,)]");
}

TEST(SqliteWriter, OverflowLayoutAndSerialTypes) {
  Pager pager;
  const std::vector<uint8_t> big(4581, 1);
  const auto [local, first] = pager.payload(big, 4061);
  EXPECT_EQ(local.size(), 489u);
  ASSERT_TRUE(first);
  EXPECT_EQ(pager.page_count(), 2u);  // exactly one overflow page of 4092 bytes
  const auto [local2, none] = pager.payload(std::vector<uint8_t>(4061, 1), 4061);
  EXPECT_EQ(local2.size(), 4061u);
  EXPECT_FALSE(none);
  const auto [local3, one] = pager.payload(std::vector<uint8_t>(4062, 1), 4061);
  EXPECT_EQ(local3.size(), 489u);
  EXPECT_EQ(pager.page_count(), 3u);

  // Body bytes by integer width: header length byte + one type byte + body.
  const struct {
    int64_t v;
    size_t bytes;
  } widths[] = {{0, 0}, {1, 0}, {127, 1}, {128, 2}, {8388607, 3}, {8388608, 4}, {int64_t{1} << 47, 8}, {-(int64_t{1} << 47), 6}};
  for (const auto& w : widths) {
    const Value v(w.v);
    const auto rec = record(std::span(&v, 1));
    EXPECT_EQ(rec.size(), 2 + w.bytes) << w.v;
    EXPECT_EQ(Db::record(rec), std::vector<Value>{v}) << w.v;
  }
  // A schema row too big for page 1: page 1 becomes an interior page with
  // only a right-most child.
  const std::vector<SchemaObject> objects = {{"view", "v", "v", "CREATE VIEW v AS SELECT '" + std::string(3990, 'x') + "'"}};
  const auto image = write_database_with_indexes({}, {}, objects, 0, 0);
  EXPECT_EQ(image[100], 5);
  EXPECT_EQ((image[103] << 8) | image[104], 0);
  const auto lines = check(image, {"SELECT length(sql) FROM sqlite_master"});
  if (!lines) GORVEX_ORACLE_SKIP() << "python3 with sqlite3 is not available";
  EXPECT_EQ(*lines, (std::vector<std::string>{"ok", "[(4016,)]"}));
}

}  // namespace
