#include "core/sqlite/sql_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

using namespace gorvex::sqlite;

constexpr const char* kTable =
    "CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(10) NOT NULL DEFAULT 'x', c DECIMAL(10, 2), "
    "\"d e\" TEXT, [f] BLOB, CONSTRAINT u UNIQUE (b, c))";

TEST(SqlText, ColumnTypesAndDefaults) {
  EXPECT_EQ(column_types(kTable), (std::vector<ColumnType>{{"a", "INTEGER"}, {"b", "VARCHAR(10)"},
                                                           {"c", "DECIMAL(10, 2)"}, {"d e", "TEXT"}, {"f", "BLOB"}}));
  EXPECT_EQ(column_defaults(kTable), (std::vector<std::optional<Value>>{
                                         std::nullopt, Value(std::string("x")), std::nullopt, std::nullopt, std::nullopt}));
  const struct {
    const char* def;
    std::optional<Value> want;
  } defaults[] = {
      {"a TEXT DEFAULT 'it''s'", Value(std::string("it's"))},
      {"a INT DEFAULT -5", Value(int64_t{-5})},
      {"a REAL DEFAULT 1.5", Value(1.5)},
      {"a DEFAULT NULL", Value()},
      {"a INT DEFAULT (strftime('%s','now'))", std::nullopt},
      {"a TEXT DEFAULT CURRENT_TIMESTAMP", std::nullopt},
      {"a TEXT DEFAULT 'open", std::nullopt},
      {"a INT DEFAULT 99999999999999999999", Value(1e20)},
      // As SQLite reads a record too short for the column: the constant
      // converted by the column's affinity (values from sqlite3 3.40).
      {"a INTEGER DEFAULT '7'", Value(int64_t{7})},
      {"a INTEGER DEFAULT '7.5'", Value(7.5)},
      {"a INTEGER DEFAULT 7.0", Value(int64_t{7})},
      {"a INTEGER DEFAULT 1e3", Value(int64_t{1000})},
      {"a INTEGER DEFAULT 'abc'", Value(std::string("abc"))},
      {"a INTEGER DEFAULT 0x1F", Value(int64_t{31})},
      {"a INTEGER DEFAULT -0x1F", Value(int64_t{-31})},
      {"a INTEGER DEFAULT - 7", Value(int64_t{-7})},
      {"a INTEGER DEFAULT (-7)", Value(int64_t{-7})},
      {"a INTEGER DEFAULT +'7'", Value(int64_t{7})},
      {"a INTEGER DEFAULT -'7'", Value(int64_t{-7})},
      {"a INTEGER DEFAULT -9223372036854775808", Value(INT64_MIN)},
      {"a INTEGER DEFAULT 9223372036854775808", Value(9223372036854775808.0)},
      {"a INTEGER DEFAULT true", Value(int64_t{1})},
      {"a INTEGER DEFAULT X'37'", Value(Bytes{'7'})},
      {"a INTEGER DEFAULT ' 7.0 '", Value(int64_t{7})},
      {"a INTEGER DEFAULT '0x10'", Value(std::string("0x10"))},
      {"a REAL DEFAULT 7", Value(7.0)},
      {"a REAL DEFAULT '7'", Value(7.0)},
      {"a REAL DEFAULT .5", Value(0.5)},
      {"a REAL DEFAULT -1e400", Value(-HUGE_VAL)},
      {"a REAL DEFAULT 'abc'", Value(std::string("abc"))},
      {"a TEXT DEFAULT 7", Value(std::string("7"))},
      {"a TEXT DEFAULT -7.50", Value(std::string("-7.50"))},
      {"a TEXT DEFAULT 1e3", Value(std::string("1e3"))},
      {"a TEXT DEFAULT 0x1F", Value(std::string("31"))},
      {"a TEXT DEFAULT +7", Value(std::string("7"))},
      {"a TEXT DEFAULT -'abc'", Value(std::string("0"))},
      {"a TEXT DEFAULT TRUE", Value(int64_t{1})},
      {"a TEXT DEFAULT \"dq\"", Value(std::string("dq"))},
      {"a TEXT DEFAULT X'4142'", Value(Bytes{'A', 'B'})},
      {"a VARCHAR(10) DEFAULT 7", Value(std::string("7"))},
      {"a TEXT DEFAULT 'a' COLLATE NOCASE", Value(std::string("a"))},
      {"a TEXT CHECK (a <> 'DEFAULT 9') DEFAULT 'b'", Value(std::string("b"))},
      {"a INTEGER DEFAULT /* c */ 7 NOT NULL", Value(int64_t{7})},
      {"a BLOB DEFAULT 'ab'", Value(std::string("ab"))},
      {"a BLOB DEFAULT X'00ff'", Value(Bytes{0x00, 0xff})},
      {"a DEFAULT '7'", Value(std::string("7"))},
      {"a NUMERIC DEFAULT '1e2'", Value(int64_t{100})},
      {"a INTEGER DEFAULT (1+1)", std::nullopt},
      {"a TEXT DEFAULT X'4'", std::nullopt},
  };
  for (const auto& d : defaults)
    EXPECT_EQ(column_defaults(std::string("CREATE TABLE t (") + d.def + ")")[0], d.want) << d.def;

  // Commas inside quoted names, defaults and comments belong to their column.
  constexpr const char* kAwkward =
      "CREATE TABLE t (fid INTEGER PRIMARY KEY, \"Population, 2020\" INTEGER, c TEXT DEFAULT 'x,y', -- note, x\n"
      " geom POINT /* a, b */, PRIMARY KEY (fid))";
  EXPECT_EQ(column_types(kAwkward), (std::vector<ColumnType>{{"fid", "INTEGER"}, {"Population, 2020", "INTEGER"},
                                                             {"c", "TEXT"}, {"geom", "POINT"}}));
  EXPECT_EQ(column_defaults(kAwkward)[2], Value(std::string("x,y")));
  EXPECT_EQ(rowid_column(kAwkward), 0u);
}

TEST(SqlText, RowidAliasAndImplicitIndexes) {
  const struct {
    const char* sql;
    std::optional<size_t> ipk;
  } keys[] = {
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, x)", 0},
      {"CREATE TABLE t (x TEXT, id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT)", 1},
      {"CREATE TABLE t (id integer, x TEXT, PRIMARY KEY (id))", 0},
      {"CREATE TABLE t (id INT PRIMARY KEY, x)", std::nullopt},
      {"CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a, b))", std::nullopt},
      {"CREATE TABLE t (a TEXT, PRIMARY KEY (zz))", std::nullopt},
      {"CREATE TABLE t (a TEXT DEFAULT 'PRIMARY KEY (id)', id INTEGER)", std::nullopt},
      {"CREATE TABLE t (\"x, y\" TEXT, id INTEGER, PRIMARY KEY (\"id\"))", 1},
  };
  for (const auto& k : keys) EXPECT_EQ(rowid_column(k.sql), k.ipk) << k.sql;

  using L = std::vector<std::vector<size_t>>;
  EXPECT_EQ(autoindex_columns(kTable), (L{{1, 2}}));
  EXPECT_EQ(autoindex_columns("CREATE TABLE t (a TEXT PRIMARY KEY, b TEXT UNIQUE, UNIQUE (a))"), (L{{0}, {1}}));
  EXPECT_EQ(autoindex_columns("CREATE TABLE t (a INTEGER PRIMARY KEY DESC)"), (L{{0}}));
  EXPECT_EQ(autoindex_columns("CREATE TABLE t (a INTEGER, b, PRIMARY KEY (a))"), L{});
}

TEST(SqlText, IndexColumnsAndSplitting) {
  const char* table = "CREATE TABLE t (a INTEGER, b TEXT)";
  EXPECT_EQ(index_columns("CREATE INDEX i ON t (b, a)", table), (std::vector<size_t>{1, 0}));
  EXPECT_EQ(index_columns("CREATE INDEX i ON t (b ASC)", table), (std::vector<size_t>{1}));
  for (const char* refused : {"CREATE INDEX i ON t (b DESC)", "CREATE INDEX i ON t (lower(b))",
                              "CREATE INDEX i ON t (b) WHERE b IS NOT NULL", "CREATE INDEX i ON t (zz)"})
    EXPECT_EQ(index_columns(refused, table), std::nullopt) << refused;

  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(split_column("'a''b' INTEGER"), (P{"a'b", " INTEGER"}));
  EXPECT_EQ(split_column("[my col] TEXT"), (P{"my col", " TEXT"}));
  EXPECT_EQ(split_column("  x TEXT "), (P{"x", " TEXT"}));
  EXPECT_EQ(split_column("'abc"), (P{"abc", ""}));
  EXPECT_EQ(split_column(""), (P{"", ""}));

  EXPECT_EQ(keywords("CREATE INDEX i ON t (a) WHERE b > 0"), "CREATE INDEX I ON T WHERE B > 0");
  EXPECT_EQ(keywords("create  table \"WITHOUT ROWID\" (x)\n without\trowid"), "CREATE TABLE WITHOUT ROWID");
  // Unicode white space separates words too.
  EXPECT_EQ(split_space("a\xC2\xA0" "b\xE3\x80\x80" "c"), (std::vector<std::string_view>{"a", "b", "c"}));
  // No body, or a ')' before the '(': nothing usable.
  EXPECT_TRUE(column_defs("CREATE TABLE t").empty());
  EXPECT_TRUE(column_types(") a b (").empty());
}

}  // namespace
