#include "core/sqlite/page_editor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/sqlite/record.h"
#include "core/sqlite/db.h"
#include "core/sqlite/writer.h"
#include "support/file_io.h"
#include "support/oracle_skip.h"
#include "support/sqlite_oracle.h"
#include "support/temp_dir.h"

namespace {

using gorvex::sqlite::PageEditor;
using gorvex::sqlite::Value;
using kxbase::sqlite::WriteTransaction;
namespace writer = gorvex::sqlite::writer;

// Row i: its rowid, a text of `size(i)` bytes that names it.
std::string payload(int64_t rowid, size_t size) {
  std::string s = "r" + std::to_string(rowid) + ":";
  while (s.size() < size) s += static_cast<char>('a' + (s.size() * 7 + rowid) % 26);
  s.resize(std::max(size, s.size()));
  return s;
}

std::vector<uint8_t> record(int64_t rowid, size_t size) {
  const Value values[2] = {Value(), Value(payload(rowid, size))};
  return kxbase::sqlite::encode_record(values);
}

// The root page of table t: the bulk writer lays its b-trees out bottom up.
uint32_t root_of(const std::string& path) {
  auto db = gorvex::sqlite::Db::open(gorvex_test::read_bytes(path));
  EXPECT_TRUE(db.ok());
  auto schema = db->schema();
  EXPECT_TRUE(schema.ok());
  for (const auto& e : *schema)
    if (e.name == "t") return e.rootpage;
  ADD_FAILURE() << "no table t";
  return 0;
}

struct Case {
  const char* name;
  size_t existing;     // rows written by the bulk writer
  size_t appended;     // rows added at the right edge
  size_t (*size)(int64_t rowid);
};

const Case kCases[] = {
    // An empty root leaf takes the first row.
    {"into_empty", 0, 1, [](int64_t) -> size_t { return 20; }},
    // A root leaf fills and becomes an interior page over two leaves.
    {"root_leaf_split", 3, 400, [](int64_t) -> size_t { return 40; }},
    // Hundreds of leaves: the interior pages split at the edge too.
    {"interior_split", 10, 3000, [](int64_t) -> size_t { return 1000; }},
    // Records longer than a page spill onto overflow chains, some long
    // enough for several pages; short ones in between.
    {"overflow", 5, 60, [](int64_t r) -> size_t { return r % 3 == 0 ? 30 : r % 3 == 1 ? 5000 : 20000; }},
};

class PageEditorAppend : public testing::TestWithParam<Case> {};

TEST_P(PageEditorAppend, RowsAtTheRightEdgeReadBackInOrder) {
  const Case& c = GetParam();
  gorvex_test::TempDir dir("page-editor");
  const std::string path = dir.file("t.sqlite");
  writer::Table t{"t", "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)", {}, {}};
  for (size_t i = 1; i <= c.existing; ++i)
    t.rows.emplace_back(int64_t(i), std::vector<Value>{Value(), Value(payload(int64_t(i), c.size(int64_t(i))))});
  ASSERT_TRUE(gorvex_test::write_bytes(path, writer::write_database_with_indexes({t}, {}, {}, 0, 0)));
  const uint32_t root = root_of(path);
  // The row replaced in place: the first existing one without an overflow chain.
  int64_t replaced_row = 0;
  for (size_t i = 1; i <= c.existing && !replaced_row; ++i)
    if (c.size(int64_t(i)) <= 1000) replaced_row = int64_t(i);
  const auto size_of = [&](int64_t rowid) { return rowid == replaced_row ? size_t(60) : c.size(rowid); };

  {
    auto txn = WriteTransaction::begin(path, std::chrono::milliseconds(1000));
    ASSERT_TRUE(txn.ok()) << txn.error().text();
    PageEditor pages(*txn);
    auto top = pages.max_rowid(root);
    ASSERT_TRUE(top.ok());
    EXPECT_EQ(top->value_or(0), int64_t(c.existing));
    for (size_t i = c.existing + 1; i <= c.existing + c.appended; ++i) {
      auto added = pages.append(root, int64_t(i), record(int64_t(i), c.size(int64_t(i))));
      ASSERT_TRUE(added.ok());
      ASSERT_TRUE(*added) << "row " << i;
    }
    // A row replaced where it stands, one that grows.
    if (replaced_row) {
      auto replaced = pages.replace(root, replaced_row, record(replaced_row, 60));
      ASSERT_TRUE(replaced.ok());
      EXPECT_TRUE(*replaced);
    }
    const uint32_t count = pages.page_count();
    ASSERT_TRUE(txn->commit_pages(std::move(pages).take_pages(), count, false).ok());
  }
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));

  // Our own reader sees every row, in rowid order, with its text.
  const size_t total = c.existing + c.appended;
  auto db = gorvex::sqlite::Db::open(gorvex_test::read_bytes(path));
  ASSERT_TRUE(db.ok());
  auto rows = db->table("t");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->rows.size(), total);
  for (size_t i = 0; i < total; ++i) {
    const int64_t rowid = int64_t(i + 1);
    ASSERT_EQ(*rows->rows[i][1].if_text(), payload(rowid, size_of(rowid))) << "row " << rowid;
  }

  const auto lines = gorvex_test::sqlite_check(
      gorvex_test::read_bytes(path), {"SELECT count(*), max(id), sum(length(v)) FROM t"}, "page-editor");
  if (!lines) GORVEX_ORACLE_SKIP() << "python3 with sqlite3 is not available";
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0], "ok");
  size_t bytes = 0;
  for (size_t i = 1; i <= total; ++i) bytes += payload(int64_t(i), size_of(int64_t(i))).size();
  EXPECT_EQ((*lines)[1], "[(" + std::to_string(total) + ", " + std::to_string(total) + ", " + std::to_string(bytes) + ")]");
}

INSTANTIATE_TEST_SUITE_P(Cases, PageEditorAppend, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PageEditor, DeclinesWhatWouldNeedTheFreeList) {
  gorvex_test::TempDir dir("page-editor");
  const std::string path = dir.file("t.sqlite");
  writer::Table t{"t", "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)", {}, {}};
  t.rows.emplace_back(1, std::vector<Value>{Value(), Value(payload(1, 9000))});  // an overflow chain
  t.rows.emplace_back(2, std::vector<Value>{Value(), Value(payload(2, 10))});
  ASSERT_TRUE(gorvex_test::write_bytes(path, writer::write_database_with_indexes({t}, {}, {}, 0, 0)));
  const auto before = gorvex_test::read_bytes(path);
  const uint32_t root = root_of(path);
  {
    auto txn = WriteTransaction::begin(path, std::chrono::milliseconds(1000));
    ASSERT_TRUE(txn.ok());
    PageEditor pages(*txn);
    // The old row's chain would be orphaned; a new one would need pages.
    auto chained = pages.replace(root, 1, record(1, 10));
    ASSERT_TRUE(chained.ok());
    EXPECT_FALSE(*chained);
    auto spilling = pages.replace(root, 2, record(2, 9000));
    ASSERT_TRUE(spilling.ok());
    EXPECT_FALSE(*spilling);
    // Rows below the right edge are not appended.
    EXPECT_FALSE(pages.append(root, 2, record(2, 10)).ok());
  }
  EXPECT_EQ(gorvex_test::read_bytes(path), before);
}

}  // namespace
