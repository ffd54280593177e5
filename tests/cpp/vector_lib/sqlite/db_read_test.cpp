#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "base/sqlite/format.h"
#include "support/file_io.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "support/sqlite_oracle.h"
#include "support/temp_dir.h"
#include "vector_lib/sqlite/db.h"

namespace {

using namespace kxvector::sqlite;

const std::string* fixture_dir() {
  return gorvex_test::sqlite_fixture_dir("tests/cpp/vector_lib/sqlite/make_sqlite_files.py", "kxvector-sqlite");
}

class SqliteImageFile : public ::testing::TestWithParam<int> {};

TEST_P(SqliteImageFile, RowsEqualWhatSqlite3Selects) {
  const std::string* dir = fixture_dir();
  if (!dir) GORVEX_ORACLE_SKIP() << "python3 with sqlite3 is not available";
  const std::string base = *dir + "/db_" + std::to_string(GetParam());
  const std::vector<uint8_t> bytes = gorvex_test::read_bytes(base + ".sqlite");
  auto db = Db::from_bytes(bytes);
  ASSERT_TRUE(db.ok()) << db.error().text();
  EXPECT_EQ(db->page_size(), static_cast<uint32_t>(GetParam()));
  EXPECT_EQ(db->table_names(), (std::vector<std::string_view>{"big", "parcels"}));
  // Commas inside DECIMAL(10,2) and CHECK(...) split nothing; the quoted
  // name keeps its blank; the table constraint is no column.
  EXPECT_EQ(db->table("parcels")->columns, (std::vector<std::string>{"id", "price", "land use", "data", "n", "area"}));
  EXPECT_EQ(db->table("parcels")->real_affinity, (std::vector<bool>{false, false, false, false, false, true}));
  EXPECT_EQ(db->table("parcels")->rowid_alias, 0u);
  if (GetParam() < 65536) EXPECT_GE(gorvex_test::btree_levels(bytes, GetParam(), static_cast<uint32_t>(db->table("big")->root_page)), 3u);

  std::map<std::string, std::vector<std::string>> expected;
  std::ifstream dump(base + ".txt");
  for (std::string line; std::getline(dump, line);) expected[line.substr(0, line.find('\t'))].push_back(line);
  ASSERT_EQ(expected.size(), 2u);
  for (const auto& [name, lines] : expected) {
    SCOPED_TRACE(name);
    auto rows = db->select_all_with_rowid(name);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), lines.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < lines.size() && mismatches < 3; ++i) {
      std::string got = name + "\t" + std::to_string((*rows)[i].first) + "\t";
      for (size_t c = 0; c < (*rows)[i].second.size(); ++c) got += (c ? "|" : "") + gorvex_test::sqlite_dump_code((*rows)[i].second[c]);
      if (got != lines[i]) ++mismatches;
      EXPECT_EQ(got, lines[i]) << "row " << i;
    }
    auto plain = db->select_all(name);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->size(), lines.size());
  }
  EXPECT_EQ(db->select_all("Parcels").error().text(), "GeoPackage schema error: table 'Parcels' not found");
}

INSTANTIATE_TEST_SUITE_P(PageSizes, SqliteImageFile, ::testing::Values(512, 4096, 65536));

std::vector<uint8_t> header(uint8_t size_hi, uint8_t size_lo, size_t length) {
  std::vector<uint8_t> b(length, 0);
  std::memcpy(b.data(), kxbase::sqlite::kMagic, std::min<size_t>(16, length));
  if (length > 17) {
    b[16] = size_hi;
    b[17] = size_lo;
  }
  return b;
}

TEST(SqliteImage, OpeningRefusesWhatIsNoImage) {
  std::vector<uint8_t> wrong = header(0x10, 0, 100);
  wrong[0] = 's';
  const struct {
    std::vector<uint8_t> bytes;
    const char* error;
  } cases[] = {
      {header(0x10, 0, 99), "Not a valid GeoPackage: Not a SQLite 3 file"},
      {wrong, "Not a valid GeoPackage: Not a SQLite 3 file"},
      {header(0, 0, 4096), "Not a valid GeoPackage: invalid page size 0"},
      {header(1, 0, 4096), "Not a valid GeoPackage: invalid page size 256"},
      {header(0x03, 0xe8, 4096), "Not a valid GeoPackage: invalid page size 1000"},
  };
  for (const auto& c : cases) {
    auto db = Db::from_bytes(c.bytes);
    ASSERT_FALSE(db.ok()) << c.error;
    EXPECT_EQ(db.error().text(), c.error);
  }
  // 1 means 65536; a partial page at the end is no page.
  std::vector<uint8_t> big = header(0, 1, 65536 + 100);
  big[100] = 13;
  auto db = Db::from_bytes(big);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(db->page_size(), 65536u);
  EXPECT_EQ(db->page_count(), 1u);
  EXPECT_TRUE(db->table_names().empty());
}

TEST(SqliteImage, RealAffinityByDeclaredType) {
  const struct {
    const char* type;
    bool real;
  } cases[] = {{"REAL", true},           {"double precision", true}, {"FLOAT NOT NULL DEFAULT 0", true},
               {"FLOATING POINT", false}, {"DECIMAL(10,2)", false},  {"", false},
               {"BLOB", false},           {"REAL_TEXT", false},      {"DOUBLE CHECK (x > 0)", true}};
  for (const auto& c : cases) {
    const std::string sql = std::string("CREATE TABLE t (a TEXT, x ") + c.type + ")";
    EXPECT_EQ(real_affinity_columns(sql), (std::vector<bool>{false, c.real})) << c.type;
  }
}

TEST(SqliteImage, ColumnNamesAndRowidAlias) {
  const struct {
    const char* sql;
    std::vector<std::string> columns;
    std::optional<size_t> alias;
  } cases[] = {
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, \"name\" TEXT, [geom] BLOB, CONSTRAINT pk UNIQUE (name))",
       {"id", "name", "geom"}, 0},
      {"CREATE TABLE t (a DECIMAL(10,2), b TEXT CHECK (b IN ('x,y', 'z')), c)", {"a", "b", "c"}, std::nullopt},
      {"CREATE TABLE t (\"we\"\"ird\" TEXT, `tick` INT, 'single' REAL)", {"we\"ird", "tick", "single"}, std::nullopt},
      {"CREATE TABLE t (a TEXT, k integer, PRIMARY KEY (k))", {"a", "k"}, 1},
      {"CREATE TABLE t (k INTEGER PRIMARY KEY DESC, a)", {"k", "a"}, std::nullopt},
      {"CREATE TABLE t (k INT PRIMARY KEY, a)", {"k", "a"}, std::nullopt},
      {"CREATE TABLE t (a, b, PRIMARY KEY (a, b))", {"a", "b"}, std::nullopt},
      {"CREATE TABLE t (\"check\" TEXT, fid integer  primary\tkey)", {"check", "fid"}, 1},
      {"CREATE TABLE t (fid INTEGER PRIMARY KEY, \"Population, 2020\" INTEGER, [a,b] TEXT, c TEXT DEFAULT 'x,y', "
       "-- note, x\n geom POINT /* d, e */)",
       {"fid", "Population, 2020", "a,b", "c", "geom"}, 0},
      {"CREATE TABLE t (a TEXT, -- PRIMARY KEY (k), it's\n k INTEGER, PRIMARY KEY (\"k\"))", {"a", "k"}, 1},
      {"CREATE TABLE t", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_column_names(c.sql), c.columns) << c.sql;
    EXPECT_EQ(rowid_alias_column(c.sql), c.alias) << c.sql;
  }
}

// An image of one table whose rows fill several leaves under an interior
// root, made by the writer.
struct TwoLevelImage {
  std::vector<uint8_t> bytes;
  int64_t root = 0;
  size_t rows = 0;
};
TwoLevelImage two_level_image() {
  Db db = Db::new_empty();
  EXPECT_TRUE(db.create_table("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, b BLOB)").ok());
  TwoLevelImage out;
  for (size_t i = 0; i < 12; ++i) {
    // A 100 kB blob on an overflow chain in every third row.
    std::vector<SqlVal> row{SqlVal(), SqlVal(std::string(20000, char('a' + i))),
                            i % 3 == 0 ? SqlVal(kxbase::sqlite::Bytes(100000, uint8_t(i))) : SqlVal()};
    EXPECT_TRUE(db.insert("t", std::move(row)).ok());
  }
  out.bytes = db.to_bytes();
  out.root = db.table("t")->root_page;
  out.rows = 12;
  return out;
}

TEST(SqliteImage, DamagedImagesGiveFewerRowsInBoundedTime) {
  const TwoLevelImage image = two_level_image();
  const size_t ps = 65536;
  const auto root_at = size_t(image.root - 1) * ps;
  ASSERT_EQ(image.bytes[root_at], 5) << "the root split into an interior page";
  {
    auto db = Db::from_bytes(image.bytes);
    ASSERT_TRUE(db.ok());
    auto rows = db->select_all("t");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), image.rows);
    EXPECT_EQ((*rows)[3][0], SqlVal(int64_t{4}));  // the alias column holds the rowid
    EXPECT_EQ((*rows)[3][2], SqlVal(kxbase::sqlite::Bytes(100000, 3)));
  }
  const auto first_leaf = [&](std::vector<uint8_t>& b) {
    const size_t cell = kxbase::sqlite::be16(b, root_at + 12);
    return kxbase::sqlite::be32(b, root_at + cell);
  };
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
    size_t max_rows;
  };
  const Damage cases[] = {
      {"right-most child is the root itself",
       [&](std::vector<uint8_t>& b) { kxbase::sqlite::put32(b.data() + root_at + 8, uint32_t(image.root)); },
       image.rows - 1},
      {"left child past the last page",
       [&](std::vector<uint8_t>& b) {
         const size_t cell = kxbase::sqlite::be16(b, root_at + 12);
         kxbase::sqlite::put32(b.data() + root_at + cell, 0x7fffffff);
       },
       image.rows - 1},
      {"overflow chain of row 1 leads past the last page",
       [&](std::vector<uint8_t>& b) {
         // Row 1's cell is the first of the first leaf; its overflow link ends the local part.
         const size_t leaf = size_t(first_leaf(b) - 1) * ps;
         const size_t cell = leaf + kxbase::sqlite::be16(b, leaf + 8);
         const auto length = kxbase::sqlite::varint(b, cell);
         const auto rowid = kxbase::sqlite::varint(b, cell + length->len);
         const size_t local = kxbase::sqlite::local_size(length->value, ps, ps - 35);
         kxbase::sqlite::put32(b.data() + cell + length->len + rowid->len + local, 0x7ffffff0);
       },
       image.rows - 1},
      {"payload length of row 1 beyond the file",
       [&](std::vector<uint8_t>& b) {
         const size_t leaf = size_t(first_leaf(b) - 1) * ps;
         const size_t cell = leaf + kxbase::sqlite::be16(b, leaf + 8);
         // A 3-byte varint of 0x1fffff, 2 MiB, with its rowid varint moved up.
         const auto length = kxbase::sqlite::varint(b, cell);
         ASSERT_EQ(length->len, 3u);
         b[cell] = 0xff;
         b[cell + 1] = 0xff;
         b[cell + 2] = 0x7f;
       },
       image.rows - 1},
      {"a leaf that is no table page", [&](std::vector<uint8_t>& b) { b[size_t(first_leaf(b) - 1) * ps] = 2; },
       image.rows - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = image.bytes;
    c.apply(bytes);
    auto db = Db::from_bytes(bytes);
    ASSERT_TRUE(db.ok());
    auto rows = db->select_all("t");
    ASSERT_TRUE(rows.ok());
    EXPECT_LE(rows->size(), c.max_rows);
  }
}

}  // namespace
