// The shared test helpers: the bounded program runner every oracle goes
// through, and the temporary directory that cleans up after itself.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/checksum.h"
#include "support/file_io.h"
#include "support/python_oracle.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/oracle_skip.h"

namespace {

using gorvex_test::run_program;
using gorvex_test::run_program_status;

TEST(RunProgram, ReturnsOutputAndExitStatusWithoutAShell) {
  const auto ok = run_program_status({"sh", "-c", "printf 'a b'; exit 0"});
  EXPECT_TRUE(ok.started);
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "a b");

  const auto failed = run_program_status({"sh", "-c", "printf partial; exit 3"});
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_EQ(failed.out, "partial");
  EXPECT_FALSE(run_program({"sh", "-c", "exit 3"}).has_value());

  // Arguments reach the program as they are: no word splitting or quoting.
  const auto echoed = run_program({"printf", "%s|", "it's", "$HOME", "a b"});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(*echoed, "it's|$HOME|a b|");
}

TEST(RunProgram, MissingProgramIsNotStarted) {
  const auto run = run_program_status({"gorvex-no-such-program-anywhere"});
  EXPECT_FALSE(run.started);
  EXPECT_FALSE(run.ok());
  EXPECT_FALSE(run_program_status({}).started);
}

TEST(RunProgram, FeedsInputLargerThanAPipeWhileReadingOutput) {
  // cat echoes as it reads: writing all input before reading would deadlock
  // once both pipes fill.
  const std::string input(1u << 20, 'x');
  const auto out = run_program({"cat"}, {.input = input});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), input.size());
  EXPECT_EQ(*out, input);
}

TEST(RunProgram, InputNotReadDoesNotEndTheTestProcess) {
  const auto run = run_program_status({"true"}, {.input = std::string(1u << 20, 'y')});
  EXPECT_EQ(run.exit_code, 0);
}

TEST(RunProgram, KillsAProgramPastItsTimeLimit) {
  const auto start = std::chrono::steady_clock::now();
  const auto run = run_program_status({"sleep", "30"}, {.timeout_s = 1});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(run.timed_out);
  EXPECT_EQ(run.exit_code, -1);
  EXPECT_FALSE(run_program({"sleep", "30"}, {.timeout_s = 1}).has_value());
}

TEST(RunProgram, KillsAProgramPastItsOutputCap) {
  const auto run = run_program_status({"yes"}, {.timeout_s = 30, .output_cap = 100000});
  EXPECT_TRUE(run.over_cap);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, -1);
  EXPECT_EQ(run.out.size(), 100000u);
}

TEST(RunProgram, StandardErrorIsDroppedOrMergedOnRequest) {
  const std::vector<std::string> argv = {"sh", "-c", "echo err >&2; echo out"};
  EXPECT_EQ(run_program_status(argv, {.quiet = true}).out, "out\n");
  EXPECT_EQ(run_program_status(argv, {.merge_stderr = true}).out, "err\nout\n");
}

TEST(PythonCanImport, TellsPresentFromMissingModules) {
  if (!run_program_status({"python3", "-c", "pass"}).ok()) GORVEX_ORACLE_SKIP() << "python3 is not available";
  EXPECT_TRUE(gorvex_test::python_can_import("sys, json"));
  EXPECT_FALSE(gorvex_test::python_can_import("gorvex_no_such_module_anywhere"));
  EXPECT_FALSE(gorvex_test::python_can_import("sys; import gorvex_no_such_module_anywhere"));
  EXPECT_TRUE(gorvex_test::python_can_import("sys, json"));  // the remembered answer
}

TEST(TempDir, IsFreshPerObjectAndRemovedWithItsContents) {
  std::string kept;
  {
    const gorvex_test::TempDir a("support-test"), b("support-test");
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(std::filesystem::is_empty(a.path()));
    std::filesystem::create_directories(a.file("sub/deeper"));
    const std::string p = a.write("sub/deeper/f.bin", std::string("\0\1\2", 3));
    EXPECT_EQ(gorvex_test::read_file(p), std::string("\0\1\2", 3));
    kept = a.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(ProcessTempDir, IsOneFreshDirectoryOfThisProcess) {
  const std::string& dir = gorvex_test::process_temp_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(&gorvex_test::process_temp_dir(), &dir);
  // Never the shared folder itself, where a parallel test process would meet it.
  EXPECT_NE(std::filesystem::path(dir).lexically_normal(),
            std::filesystem::path(gorvex_test::temp_root()).lexically_normal());
}

// A test body that finds its oracle missing.
void oracle_missing() { GORVEX_ORACLE_SKIP() << "pyproj is not installed"; }

// Sets or clears CI for one scope and puts the old value back.
class ScopedCi {
 public:
  explicit ScopedCi(const char* value) {
    if (const char* old = std::getenv("CI")) old_ = old;
    if (value) ::setenv("CI", value, 1); else ::unsetenv("CI");
  }
  ~ScopedCi() {
    if (old_) ::setenv("CI", old_->c_str(), 1); else ::unsetenv("CI");
  }

 private:
  std::optional<std::string> old_;
};

TEST(OracleSkip, FailsUnderCiWithTheReason) {
  const ScopedCi ci("true");
  EXPECT_TRUE(gorvex_test::oracles_required());
  EXPECT_FATAL_FAILURE(oracle_missing(), "pyproj is not installed");
}

TEST(OracleSkip, OnlyCiTrueOrOneRequiresOracles) {
  for (const char* value : {"false", "0", "", "yes"}) {
    const ScopedCi ci(value);
    EXPECT_FALSE(gorvex_test::oracles_required()) << value;
  }
  for (const char* value : {"true", "TRUE", "1"}) {
    const ScopedCi ci(value);
    EXPECT_TRUE(gorvex_test::oracles_required()) << value;
  }
  const ScopedCi unset(nullptr);
  EXPECT_FALSE(gorvex_test::oracles_required());
}

TEST(FileIo, WritesAndReadsBytesExactly) {
  const gorvex_test::TempDir dir("support-io");
  const std::vector<uint8_t> bytes = {0, 255, 10, 13, 26};
  ASSERT_TRUE(gorvex_test::write_bytes(dir.file("b"), bytes));
  EXPECT_EQ(gorvex_test::read_bytes(dir.file("b")), bytes);
  ASSERT_TRUE(gorvex_test::write_file(dir.file("b"), "x"));  // replaces, not appends
  EXPECT_EQ(gorvex_test::read_file(dir.file("b")), "x");
  EXPECT_TRUE(gorvex_test::read_file(dir.file("missing")).empty());
  EXPECT_FALSE(gorvex_test::write_file(dir.file("no/such/dir/f"), "x"));
}

TEST(Fnv1a64, MatchesPublishedVectors) {
  // Test vectors of the FNV reference: "" and "a" and "foobar".
  EXPECT_EQ(gorvex_test::fnv1a64(std::string_view("")), 0xcbf29ce484222325u);
  EXPECT_EQ(gorvex_test::fnv1a64(std::string_view("a")), 0xaf63dc4c8601ec8cu);
  EXPECT_EQ(gorvex_test::fnv1a64(std::string_view("foobar")), 0x85944171f73967e8u);
}

}  // namespace
