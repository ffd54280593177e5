#include "base/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/file_io.h"
#include "support/temp_dir.h"

namespace {

// Exact reads anywhere in the file, a shortfall told apart from a read error,
// and the descriptor closed when its owner goes.
TEST(Fd, ReadsExactlyAndTellsEndOfFileFromFailure) {
  gorvex_test::TempDir dir("fd");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("ten");
  gorvex_test::write_file(path, "0123456789");
  int raw = -1;
  {
    const kxbase::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.ok());
    raw = fd.get();
    char buf[10] = {};
    EXPECT_EQ(kxbase::pread_exact(fd.get(), buf, 4, 3), kxbase::ReadAt::Done);
    EXPECT_EQ(std::string(buf, 4), "3456");
    EXPECT_EQ(kxbase::pread_exact(fd.get(), buf, 10, 0), kxbase::ReadAt::Done);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(kxbase::pread_exact(fd.get(), buf, 0, 100), kxbase::ReadAt::Done);
    EXPECT_EQ(kxbase::pread_exact(fd.get(), buf, 5, 6), kxbase::ReadAt::EndOfFile);
    EXPECT_EQ(kxbase::pread_exact(fd.get(), buf, 1, 10), kxbase::ReadAt::EndOfFile);
    EXPECT_TRUE(kxbase::pread_all(fd.get(), buf, 1, 9));
    EXPECT_FALSE(kxbase::pread_all(fd.get(), buf, 2, 9));
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed by the owner
  char c;
  errno = 0;
  EXPECT_EQ(kxbase::pread_exact(raw, &c, 1, 0), kxbase::ReadAt::Failed);
  EXPECT_EQ(errno, EBADF);
  const kxbase::Fd none(-1);
  EXPECT_FALSE(none.ok());
}

}  // namespace
