#include "base/sqlite/write_transaction.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/sqlite/writer.h"
#include "support/file_io.h"
#include "support/oracle_skip.h"
#include "support/sqlite_oracle.h"
#include "support/temp_dir.h"

namespace {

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

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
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

TEST(WriteTransaction, WaitsForSqliteLocksThenTimesOutWithNothingWritten) {
  gorvex_test::TempDir dir("write-txn");
  const std::string path = dir.file("t.sqlite");
  ASSERT_TRUE(gorvex_test::write_bytes(path, database(40)));
  const auto before = gorvex_test::read_bytes(path);
  {
    // Another writer's RESERVED lock: no write transaction begins.
    SqliteStyleLock reserved(path, F_WRLCK, kxbase::sqlite::kReservedByte, 1);
    auto txn = WriteTransaction::begin(path, milliseconds(150));
    ASSERT_FALSE(txn.ok());
    EXPECT_EQ(txn.error().kind(), kxbase::IoErrorKind::TimedOut);
    EXPECT_NE(txn.error().text().find(path), std::string::npos);
  }
  {
    // A reader's SHARED lock: the transaction begins and journals, but the
    // commit cannot get EXCLUSIVE; the journal goes and the file stays.
    SqliteStyleLock shared(path, F_RDLCK, kxbase::sqlite::kSharedFirst, kxbase::sqlite::kSharedSize);
    auto txn = WriteTransaction::begin(path, milliseconds(150));
    ASSERT_TRUE(txn.ok()) << txn.error().text();
    auto r = txn->commit_image(database(3));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), kxbase::IoErrorKind::TimedOut);
  }
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  EXPECT_EQ(gorvex_test::read_bytes(path), before);
}

TEST(WriteTransaction, CommitBumpsTheCounterAndTruncates) {
  gorvex_test::TempDir dir("write-txn");
  const std::string path = dir.file("t.sqlite");
  ASSERT_TRUE(gorvex_test::write_bytes(path, database(200)));
  const auto before = gorvex_test::read_bytes(path);
  {
    auto txn = WriteTransaction::begin(path, milliseconds(1000));
    ASSERT_TRUE(txn.ok());
    ASSERT_TRUE(txn->commit_image(database(5)).ok());
  }
  const auto after = gorvex_test::read_bytes(path);
  EXPECT_LT(after.size(), before.size());
  EXPECT_EQ(be32(after, 24), be32(before, 24) + 1);
  EXPECT_EQ(be32(after, 92), be32(after, 24));
  EXPECT_EQ(be32(after, 40), be32(before, 40) + 1);
  EXPECT_EQ(size_t(be32(after, 28)) * 4096, after.size());
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  const auto lines = gorvex_test::sqlite_check(after, {"SELECT count(*) FROM t"}, "write-txn");
  if (!lines) GORVEX_ORACLE_SKIP() << "python3 with sqlite3 is not available";
  EXPECT_EQ(*lines, (std::vector<std::string>{"ok", "[(5,)]"}));
}

TEST(WriteTransaction, RefusesWalDatabases) {
  gorvex_test::TempDir dir("write-txn");
  const std::string path = dir.file("t.sqlite");
  auto image = database(3);
  image[18] = image[19] = 2;
  ASSERT_TRUE(gorvex_test::write_bytes(path, image));
  auto wal = WriteTransaction::begin(path, milliseconds(100));
  ASSERT_FALSE(wal.ok());
  EXPECT_EQ(wal.error().kind(), kxbase::IoErrorKind::Unsupported);
  EXPECT_NE(wal.error().text().find("write-ahead-log"), std::string::npos);
  EXPECT_NE(wal.error().text().find(path), std::string::npos);
}

TEST(WriteTransaction, RollsBackAHotJournalFirst) {
  gorvex_test::TempDir dir("write-txn");
  const std::string path = dir.file("t.sqlite");
  ASSERT_TRUE(gorvex_test::write_bytes(path, database(60)));
  const auto before = gorvex_test::read_bytes(path);
  // The journal of a commit held at EXCLUSIVE by a reader's lock, copied
  // while it is on disk.
  std::vector<uint8_t> journal;
  {
    SqliteStyleLock shared(path, F_RDLCK, kxbase::sqlite::kSharedFirst, kxbase::sqlite::kSharedSize);
    auto txn = WriteTransaction::begin(path, milliseconds(300));
    ASSERT_TRUE(txn.ok());
    std::thread copier([&] {
      for (int i = 0; i < 200 && journal.empty(); ++i) {
        std::this_thread::sleep_for(milliseconds(5));
        auto bytes = gorvex_test::read_bytes(path + "-journal");
        if (bytes.size() > 512 && (bytes[8] | bytes[9] | bytes[10] | bytes[11])) journal = bytes;
      }
    });
    EXPECT_FALSE(txn->commit_image(database(2)).ok());
    copier.join();
  }
  ASSERT_FALSE(journal.empty());
  // The crash: part of the new image written, the journal still there.
  auto half = database(2);
  std::vector<uint8_t> damaged = before;
  std::copy(half.begin(), half.end(), damaged.begin());
  ASSERT_TRUE(gorvex_test::write_bytes(path, damaged));
  ASSERT_TRUE(gorvex_test::write_bytes(path + "-journal", journal));
  {
    auto txn = WriteTransaction::begin(path, milliseconds(1000));
    ASSERT_TRUE(txn.ok()) << txn.error().text();
  }
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  EXPECT_EQ(gorvex_test::read_bytes(path), before);

  // A journal with a zeroed header (PRAGMA journal_mode=PERSIST) is not hot.
  ASSERT_TRUE(gorvex_test::write_bytes(path + "-journal", std::vector<uint8_t>(600, 0)));
  EXPECT_TRUE(WriteTransaction::begin(path, milliseconds(100)).ok());
  EXPECT_EQ(gorvex_test::read_bytes(path), before);
}

}  // namespace
