#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace kxbase {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicFileWriter, AppendsInOrderAndReplacesOnlyOnCommit) {
  gorvex_test::TempDir dir("atomic");
  const std::string path = dir.path() + "/out.bin";
  std::ofstream(path) << "old";
  {
    auto w = AtomicFileWriter::create(path);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->append("new ").ok());
    ASSERT_TRUE(w->append("").ok());
    ASSERT_TRUE(w->append("bytes").ok());
    EXPECT_EQ(read_all(path), "old");  // nothing replaced before the commit
    ASSERT_TRUE(w->commit().ok());
  }
  EXPECT_EQ(read_all(path), "new bytes");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  EXPECT_EQ(entries(dir.path()), 1u);  // no temporary left

  // Dropped uncommitted: the old file stays, the temporary goes.
  {
    auto w = AtomicFileWriter::create(path);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->append("half").ok());
    EXPECT_EQ(entries(dir.path()), 2u);
  }
  EXPECT_EQ(read_all(path), "new bytes");
  EXPECT_EQ(entries(dir.path()), 1u);

  // A folder that does not exist fails at once.
  EXPECT_FALSE(AtomicFileWriter::create(dir.path() + "/missing/out.bin").ok());
}

TEST(AtomicFileWriter, FailedRenameLeavesNothingBehind) {
  gorvex_test::TempDir dir("atomic");
  // A non-empty folder cannot be replaced by a file.
  const std::string target = dir.path() + "/taken";
  std::filesystem::create_directory(target);
  std::ofstream(target + "/keep") << "x";
  auto w = AtomicFileWriter::create(target);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w->append("data").ok());
  EXPECT_FALSE(w->commit().ok());
  EXPECT_EQ(entries(dir.path()), 1u);
  EXPECT_FALSE(w->append("more").ok());  // a finished writer takes nothing
  EXPECT_FALSE(write_file_atomic(target, "data").ok());
  EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace kxbase
