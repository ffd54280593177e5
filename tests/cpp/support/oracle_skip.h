// Skipping a test whose independent oracle (a python3 module, an oracle
// script, a loopback server) is missing, failed, timed out or gave short
// output. On a developer machine the test skips with the reason; under
// CI=true, where `make test` has installed every oracle, it fails with it, so
// a check that silently stopped running cannot pass as green. Skips about the
// machine itself (running as root, say) use GTEST_SKIP and stay skips.
//
//   if (!out) GORVEX_ORACLE_SKIP() << "python3 with pyproj is not available";
#pragma once

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <string_view>

namespace gorvex_test {

// True when the run must have every oracle: CI=true (or 1), as CI sets it.
inline bool oracles_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && (::strcasecmp(ci, "true") == 0 || std::string_view(ci) == "1");
}

}  // namespace gorvex_test

// Used like GTEST_SKIP(): returns from the test body (or SetUp) and takes a
// streamed reason.
#define GORVEX_ORACLE_SKIP()                                                                          \
  return GTEST_MESSAGE_AT_(__FILE__, __LINE__,                                                        \
                           ::gorvex_test::oracles_required()                                          \
                               ? "Oracle unavailable; CI=true requires every oracle to run"           \
                               : "Skipped, oracle unavailable",                                       \
                           ::gorvex_test::oracles_required() ? ::testing::TestPartResult::kFatalFailure \
                                                             : ::testing::TestPartResult::kSkip)
