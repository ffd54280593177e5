#include "core/sqlite/db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "support/file_io.h"
#include "support/python_oracle.h"
#include "support/sqlite_oracle.h"
#include "support/temp_dir.h"
#include "support/oracle_skip.h"

namespace {

using gorvex::Error;
using namespace gorvex::sqlite;

const std::string* fixture_dir() {
  return gorvex_test::sqlite_fixture_dir("tests/cpp/core/sqlite/make_tables.py", "sqlite-tables");
}

// Files are mapped; the engine must read them as it reads bytes in memory.
Db open_file(const std::string& path) {
  auto db = Db::open_file(path);
  EXPECT_TRUE(db.ok()) << path;
  return std::move(db).value();
}

class SqliteFile : public ::testing::TestWithParam<int> {};

TEST_P(SqliteFile, TablesEqualWhatSqlite3Selects) {
  const std::string* dir = fixture_dir();
  if (!dir) GORVEX_ORACLE_SKIP() << "python3 with sqlite3 is not available";
  const std::string base = *dir + "/db_" + std::to_string(GetParam());
  const Db db = open_file(base + ".sqlite");
  EXPECT_EQ(db.page_size(), static_cast<uint32_t>(GetParam()));

  std::map<std::string, std::vector<std::string>> expected;
  std::ifstream dump(base + ".txt");
  for (std::string line; std::getline(dump, line);) expected[line.substr(0, line.find('\t'))].push_back(line);
  ASSERT_EQ(expected.size(), 3u);

  for (const auto& [name, lines] : expected) {
    SCOPED_TRACE(name);
    auto table = db.table(name);
    ASSERT_TRUE(table.ok()) << table.error();
    auto raw = db.raw_rows(name);
    ASSERT_TRUE(raw.ok());
    ASSERT_EQ(table->rows.size(), lines.size());
    ASSERT_EQ(raw->size(), lines.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < lines.size() && mismatches < 3; ++i) {
      std::string got = name + "\t" + std::to_string((*raw)[i].first) + "\t";
      for (size_t c = 0; c < table->rows[i].size(); ++c) got += (c ? "|" : "") + gorvex_test::sqlite_dump_code(table->rows[i][c]);
      if (got != lines[i]) ++mismatches;
      EXPECT_EQ(got, lines[i]) << "row " << i;
    }
  }
  auto schema = db.schema();
  ASSERT_TRUE(schema.ok());
  for (const auto& e : *schema)
    if (e.name == "big" && GetParam() < 65536) EXPECT_GE(gorvex_test::btree_levels(db.bytes(), db.page_size(), e.rootpage), 3u);

  // The first rows in order, the walk stopping where it is told to, across
  // leaf boundaries of the deep table.
  for (const auto& e : *schema) {
    if (e.type != "table" || e.rootpage == 0) continue;
    auto all = db.raw_rows(e.name);
    ASSERT_TRUE(all.ok());
    for (const size_t want : {size_t{0}, size_t{1}, size_t{7}, all->size() / 2, all->size() + 3}) {
      std::vector<int64_t> got;
      ASSERT_TRUE(db.visit_first_rows(e.rootpage, [&](int64_t rowid, std::span<const uint8_t> payload) {
                    EXPECT_EQ(Bytes(payload.begin(), payload.end()), (*all)[got.size()].second);
                    got.push_back(rowid);
                    return got.size() < want;
                  }).ok());
      const size_t n = std::min(std::max<size_t>(want, 1), all->size());
      ASSERT_EQ(got.size(), n) << e.name;
      for (size_t i = 0; i < n; ++i) EXPECT_EQ(got[i], (*all)[i].first);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PageSizes, SqliteFile, ::testing::Values(512, 4096, 65536));

TEST(SqliteTables, LookupNamesAndRefusals) {
  const std::string* dir = fixture_dir();
  if (!dir) GORVEX_ORACLE_SKIP() << "python3 with sqlite3 is not available";
  const Db db = open_file(*dir + "/shapes.sqlite");

  // Rows by rowid come in the order asked; absent rowids are skipped.
  const int64_t ids[] = {7, 3, 99, -4};
  auto some = db.table_rows("SPARSE", ids);
  ASSERT_TRUE(some.ok()) << some.error();
  ASSERT_EQ(some->rows.size(), 2u);
  EXPECT_EQ(some->rows[0], (std::vector<Value>{Value(int64_t{7}), Value(std::string("seven"))}));
  EXPECT_EQ(some->rows[1], (std::vector<Value>{Value(int64_t{3}), Value(std::string("three"))}));
  EXPECT_EQ(*some->get(some->rows[0], "V")->if_text(), "seven");

  auto contents = db.table("GPKG_CONTENTS");
  ASSERT_TRUE(contents.ok());
  EXPECT_EQ(contents->columns, (std::vector<std::string>{"table_name", "n"}));
  EXPECT_TRUE(db.table_sql("Sparse").has_value());
  EXPECT_FALSE(db.table_sql("view_of").has_value());

  const struct {
    const char* name;
    const char* text;
  } refusals[] = {
      {"W", "SQLite: 'W' is a WITHOUT ROWID table, which is not supported"},
      {"v", "SQLite: 'v' is a virtual table"},
      {"idx", "SQLite: no table 'idx'"},
      {"view_of", "SQLite: no table 'view_of'"},
  };
  for (const auto& r : refusals) {
    auto t = db.table(r.name);
    ASSERT_FALSE(t.ok()) << r.name;
    EXPECT_EQ(t.error().kind(), Error::Kind::InvalidData);
    EXPECT_EQ(t.error().text(), r.text);
  }
  // An index b-tree is no table b-tree.
  auto schema = db.schema();
  ASSERT_TRUE(schema.ok());
  for (const auto& e : *schema) {
    if (e.type != "index") continue;
    auto rows = db.scan(e.rootpage);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().text(), "SQLite: unsupported page type");
  }
  // Rowids outside the stored range are absent, not errors.
  auto entry = db.table_entry("sparse");
  ASSERT_TRUE(entry.ok());
  for (int64_t id : {int64_t{-1}, int64_t{2}, int64_t{8}, INT64_MAX}) {
    auto r = db.lookup(entry->rootpage, id);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value()) << id;
  }
}

// --- images made by hand ---------------------------------------------------

std::vector<uint8_t> varint_bytes(uint64_t v) {
  if (v > 0x00ffffffffffffffULL) {
    std::vector<uint8_t> out(9);
    out[8] = static_cast<uint8_t>(v);
    v >>= 8;
    for (int i = 7; i >= 0; --i) {
      out[i] = static_cast<uint8_t>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    return out;
  }
  std::vector<uint8_t> out;
  do {
    out.insert(out.begin(), static_cast<uint8_t>((v & 0x7f) | (out.empty() ? 0 : 0x80)));
    v >>= 7;
  } while (v);
  return out;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A record of short texts and one small integer.
std::vector<uint8_t> schema_record(uint8_t rootpage) {
  const std::vector<std::string> texts = {"table", "t", "t", "", "CREATE TABLE t (a)"};
  std::vector<uint8_t> types, body;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i == 3) {
      types.push_back(1);
      body.push_back(rootpage);
      continue;
    }
    types.push_back(static_cast<uint8_t>(texts[i].size() * 2 + 13));
    body.insert(body.end(), texts[i].begin(), texts[i].end());
  }
  std::vector<uint8_t> out{static_cast<uint8_t>(types.size() + 1)};
  out.insert(out.end(), types.begin(), types.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct Image {
  uint32_t page_size;
  std::vector<uint8_t> bytes;

  Image(uint32_t ps, uint32_t pages) : page_size(ps), bytes(size_t(ps) * pages, 0) {
    std::memcpy(bytes.data(), "SQLite format 3", 16);
    bytes[16] = static_cast<uint8_t>(ps >> 8);
    bytes[17] = static_cast<uint8_t>(ps);
    // Page 1: the schema, one table "t" rooted at page 2.
    const auto payload = schema_record(2);
    leaf(1, {cat({varint_bytes(payload.size()), varint_bytes(1), payload})});
  }
  uint8_t* page(uint32_t n) { return bytes.data() + size_t(n - 1) * page_size; }
  static void put16(uint8_t* p, size_t v) { p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); }
  static void put32(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v); }

  // Cells placed from the end of the page; pointers after the header.
  void leaf(uint32_t n, const std::vector<std::vector<uint8_t>>& cells) {
    uint8_t* p = page(n);
    const size_t h = n == 1 ? 100 : 0;
    p[h] = 13;
    put16(p + h + 3, cells.size());
    size_t end = page_size;
    for (size_t i = 0; i < cells.size(); ++i) {
      end -= cells[i].size();
      std::memcpy(p + end, cells[i].data(), cells[i].size());
      put16(p + h + 8 + 2 * i, end);
    }
  }
  void interior(uint32_t n, const std::vector<uint32_t>& children, uint32_t right) {
    uint8_t* p = page(n);
    p[0] = 5;
    put16(p + 3, children.size());
    put32(p + 8, right);
    size_t end = page_size;
    for (size_t i = 0; i < children.size(); ++i) {
      end -= 5;
      put32(p + end, children[i]);
      p[end + 4] = 1;  // key
      put16(p + 12 + 2 * i, end);
    }
  }
};

// Leaves come left to right whatever their page numbers, whether all lie at
// one depth (looked at level by level) or not (walked page by page).
TEST(SqliteBtree, LeavesComeLeftToRight) {
  const struct Case {
    const char* name;
    std::function<std::pair<Image, std::vector<uint32_t>>()> tree;
  } cases[] = {
      {"root is a leaf",
       [] {
         Image im(512, 2);
         im.leaf(2, {});
         return std::pair{std::move(im), std::vector<uint32_t>{2}};
       }},
      {"three levels, 900 leaves numbered against their order",
       [] {
         // Root 2; interior pages 3..5 with 300 leaves each, the leaves'
         // numbers running down from the file's end.
         const uint32_t pages = 5 + 900;
         Image im(4096, pages);
         std::vector<uint32_t> order;
         for (uint32_t j = 0; j < 3; ++j) {
           std::vector<uint32_t> leaves;
           for (uint32_t k = 0; k < 300; ++k) leaves.push_back(pages - (j * 300 + k));
           for (uint32_t n : leaves) im.leaf(n, {});
           order.insert(order.end(), leaves.begin(), leaves.end());
           const uint32_t right = leaves.back();
           leaves.pop_back();
           im.interior(3 + j, leaves, right);
         }
         im.interior(2, {3, 4}, 5);
         return std::pair{std::move(im), order};
       }},
      {"leaves at two depths",
       [] {
         Image im(512, 7);
         im.interior(2, {6, 3}, 4);  // an interior page, then two leaves
         im.interior(6, {7}, 5);
         for (uint32_t n : {3u, 4u, 5u, 7u}) im.leaf(n, {});
         return std::pair{std::move(im), std::vector<uint32_t>{7, 5, 3, 4}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [image, expected] = c.tree();
    auto db = Db::open(std::move(image.bytes));
    ASSERT_TRUE(db.ok());
    std::vector<uint32_t> leaves;
    ASSERT_TRUE(db->leaves(2, leaves).ok());
    EXPECT_EQ(leaves, expected);
  }
}

TEST(SqliteDamage, DamagedImagesFailQuickly) {
  const struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> image;
    const char* text;
  } cases[] = {
      {"99 bytes",
       [] {
         Image im(512, 1);
         im.bytes.resize(99);
         return im.bytes;
       },
       "SQLite: not an SQLite database"},
      {"wrong sixteenth magic byte",
       [] {
         Image im(512, 1);
         im.bytes[15] = '!';
         im.bytes.resize(100);
         return im.bytes;
       },
       "SQLite: not an SQLite database"},
      {"usable size below 480",
       [] {
         Image im(512, 2);
         im.bytes[20] = 40;
         return im.bytes;
       },
       "SQLite: usable page size 472 is below 480"},
      {"page size not a power of two",
       [] {
         Image im(512, 2);
         im.bytes[16] = 1, im.bytes[17] = 0x10;
         return im.bytes;
       },
       "SQLite: invalid page size 272"},
      {"root page out of range", [] { return Image(512, 1).bytes; }, "SQLite: page out of range"},
      {"self-pointing interior page",
       [] {
         Image im(512, 2);
         im.interior(2, {}, 2);
         return im.bytes;
       },
       "SQLite: page 2 is reached twice"},
      {"child page 0",
       [] {
         Image im(512, 2);
         im.interior(2, {0}, 2);
         return im.bytes;
       },
       "SQLite: page 0"},
      {"cell pointers off the page",
       [] {
         Image im(512, 3);
         im.interior(2, {}, 3);
         Image::put16(im.page(2) + 3, 300);
         return im.bytes;
       },
       "SQLite: cell"},
      {"40-level DAG, each level listing its child 100 times",
       [] {
         Image im(4096, 42);
         for (uint32_t n = 2; n <= 41; ++n) im.interior(n, std::vector<uint32_t>(100, n + 1), n + 1);
         im.leaf(42, {});
         return im.bytes;
       },
       "SQLite: page 42 is reached twice"},
      {"overflow chain looping on itself",
       [] {
         Image im(512, 40);
         // U = 512: a 5000-byte payload keeps 428 bytes local, then the page number.
         std::vector<uint8_t> local(428, 7);
         im.leaf(2, {cat({varint_bytes(5000), varint_bytes(1), local, {0, 0, 0, 3}})});
         Image::put32(im.page(3), 3);
         return im.bytes;
       },
       "SQLite: overflow chain reaches page 3 twice"},
      {"payload length 2^62",
       [] {
         Image im(512, 3);
         im.leaf(2, {cat({varint_bytes(uint64_t{1} << 62), varint_bytes(1), std::vector<uint8_t>(40, 1)})});
         return im.bytes;
       },
       "SQLite: payload longer than the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    auto db = Db::open(c.image());
    gorvex::Result<Table> table = db.ok() ? db->table("t") : gorvex::Result<Table>(kxbase::Err(db.error()));
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().kind(), Error::Kind::InvalidData);
    EXPECT_EQ(table.error().text(), c.text);
    // The in-order walk meets the same damage.
    if (db.ok()) {
      auto entry = db->table_entry("t");
      ASSERT_TRUE(entry.ok());
      auto walk = db->visit_first_rows(entry->rootpage, [](int64_t, std::span<const uint8_t>) { return true; });
      ASSERT_FALSE(walk.ok());
      EXPECT_EQ(walk.error().text(), c.text);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

TEST(SqliteValue, TextReadsAsNumber) {
  EXPECT_EQ(as_f64(Value(std::string(" 12.5 "))), 12.5);
  EXPECT_EQ(as_f64(Value(std::string("abc"))), std::nullopt);
  EXPECT_EQ(as_f64(Value(Bytes{1})), std::nullopt);
  EXPECT_EQ(as_f64(Value(int64_t{3})), 3.0);
  EXPECT_TRUE(std::isinf(*as_f64(Value(std::string("-Infinity")))));
}

}  // namespace
