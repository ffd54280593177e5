#include "core/sqlite/read_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "base/sqlite/write_transaction.h"
#include "core/sqlite/db.h"
#include "core/sqlite/writer.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace {

using gorvex::sqlite::Db;
using gorvex::sqlite::Value;
using kxbase::sqlite::WriteTransaction;
namespace writer = gorvex::sqlite::writer;
using std::chrono::milliseconds;

std::vector<uint8_t> database(size_t rows) {
  writer::Table t{"t", "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)", {}, {}};
  for (size_t i = 1; i <= rows; ++i)
    t.rows.emplace_back(int64_t(i), std::vector<Value>{Value(), Value(std::string(300, char('a' + i % 26)))});
  return writer::write_database_with_indexes({t}, {}, {}, 0, 0);
}

// A classic (process-owned) fcntl lock, as a SQLite connection takes them.
struct SqliteStyleLock {
  int fd;
  SqliteStyleLock(const std::string& path, short type, uint64_t start, uint64_t len)
      : fd(::open(path.c_str(), O_RDWR)) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(len);
    EXPECT_EQ(::fcntl(fd, F_SETLK, &fl), 0);
  }
  ~SqliteStyleLock() { ::close(fd); }
};

struct LockTimeout {
  explicit LockTimeout(const char* seconds) { ::setenv("GORVEX_LOCK_TIMEOUT", seconds, 1); }
  ~LockTimeout() { ::unsetenv("GORVEX_LOCK_TIMEOUT"); }
};

TEST(SqliteReadLock, AnOpenReadKeepsACommitOutAndALaterReadSeesTheChange) {
  gorvex_test::TempDir dir("read-lock");
  const std::string path = dir.file("t.sqlite");
  ASSERT_TRUE(gorvex_test::write_bytes(path, database(40)));
  const auto before = gorvex_test::read_bytes(path);

  auto db = Db::open_file(path);
  ASSERT_TRUE(db.ok()) << db.error().text();
  {
    // Our writer waits for the read to end, then gives up with the file as it was.
    auto txn = WriteTransaction::begin(path, milliseconds(150));
    ASSERT_TRUE(txn.ok()) << txn.error().text();
    auto r = txn->commit_image(database(3));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), kxbase::IoErrorKind::TimedOut);
  }
  EXPECT_EQ(gorvex_test::read_bytes(path), before);
  ASSERT_EQ(db->table("t")->rows.size(), 40u);

  // Between two reads the writer gets in; the next read is refused rather
  // than decode the new pages through the old plan.
  db->end_read();
  {
    auto txn = WriteTransaction::begin(path, milliseconds(1000));
    ASSERT_TRUE(txn.ok()) << txn.error().text();
    ASSERT_TRUE(txn->commit_image(database(3)).ok());
  }
  auto again = db->begin_read();
  ASSERT_FALSE(again.ok());
  ASSERT_NE(again.error().io(), nullptr);
  EXPECT_NE(again.error().text().find("changed"), std::string::npos) << again.error().text();
  // The failed attempt holds nothing: a writer still gets in.
  EXPECT_TRUE(WriteTransaction::begin(path, milliseconds(150))->commit_image(database(5)).ok());

  auto fresh = Db::open_file(path);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh->table("t")->rows.size(), 5u);
  // Unchanged since it was opened: another read transaction goes ahead.
  fresh->end_read();
  EXPECT_TRUE(fresh->begin_read().ok());
}

TEST(SqliteReadLock, WaitsForAWriterAsSqliteDoes) {
  gorvex_test::TempDir dir("read-lock");
  const std::string path = dir.file("t.sqlite");
  ASSERT_TRUE(gorvex_test::write_bytes(path, database(10)));
  LockTimeout limit("0.2");
  struct Case {
    const char* held;
    short type;
    uint64_t start, len;
    bool readable;
  };
  using namespace kxbase::sqlite;
  const Case cases[] = {
      {"RESERVED: a writer preparing its changes", F_WRLCK, kReservedByte, 1, true},
      {"PENDING: a writer waiting for readers to leave", F_WRLCK, kPendingByte, 1, false},
      {"EXCLUSIVE: a writer changing the file", F_WRLCK, kSharedFirst, kSharedSize, false},
      {"SHARED: another reader", F_RDLCK, kSharedFirst, kSharedSize, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    SqliteStyleLock held(path, c.type, c.start, c.len);
    const auto start = std::chrono::steady_clock::now();
    auto db = Db::open_file(path);
    EXPECT_EQ(db.ok(), c.readable);
    if (db.ok()) continue;
    ASSERT_NE(db.error().io(), nullptr) << db.error().text();
    EXPECT_EQ(db.error().io()->kind(), kxbase::IoErrorKind::TimedOut);
    EXPECT_NE(db.error().text().find(path), std::string::npos);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(150));
  }
}

TEST(SqliteReadLock, ALeafThatChangedSinceItWasCountedIsRefused) {
  // Rows are visited at the numbers the count gave them: a leaf holding
  // more rows than counted would put rows past the caller's arrays.
  auto db = Db::open(database(200));
  ASSERT_TRUE(db.ok());
  auto entry = db->table_entry("t");
  ASSERT_TRUE(entry.ok());
  auto index = db->row_index(entry->rootpage);
  ASSERT_TRUE(index.ok());
  ASSERT_GT(index->leaves.size(), 2u);
  // Leaves are visited on the worker pool: count atomically.
  std::atomic<size_t> seen = 0;
  ASSERT_TRUE(db->visit_rows(*index, [&](size_t, int64_t, std::span<const uint8_t>) { ++seen; }).ok());
  EXPECT_EQ(seen.load(), 200u);
  for (size_t leaf : {size_t(0), index->leaves.size() - 1}) {
    Db::RowIndex shorter = *index;
    for (size_t k = leaf + 1; k < shorter.first_row.size(); ++k) --shorter.first_row[k];
    --shorter.rows;
    std::vector<int> slots(shorter.rows, 0);
    auto r = db->visit_rows(shorter, [&](size_t i, int64_t, std::span<const uint8_t>) {
      if (i < slots.size()) ++slots[i];
      else ADD_FAILURE() << "row " << i << " is past the " << slots.size() << " counted";
    });
    ASSERT_FALSE(r.ok()) << "leaf " << leaf;
    EXPECT_NE(r.error().text().find("changed while it was read"), std::string::npos) << r.error().text();
  }
}

}  // namespace
