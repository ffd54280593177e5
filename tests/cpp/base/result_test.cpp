#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct NarrowError { std::string what; };
struct WideError {
  WideError(NarrowError e) : what("wide: " + e.what) {}
  std::string what;
};

kxbase::Result<int, NarrowError> parse(const std::string& s) {
  if (s.empty()) return kxbase::Err(NarrowError{"empty"});
  return std::stoi(s);
}

kxbase::Result<int, WideError> doubled(const std::string& s) {
  KX_ASSIGN_OR_RETURN(int v, parse(s));
  return v * 2;
}

kxbase::Result<void, WideError> check(const std::string& s) {
  KX_RETURN_IF_ERROR(parse(s));
  return {};
}

TEST(Result, PropagatesAndConvertsErrorsAcrossTypes) {
  EXPECT_EQ(*doubled("21"), 42);
  auto bad = doubled("");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().what, "wide: empty");
  EXPECT_TRUE(check("1").ok());
  EXPECT_EQ(check("").error().what, "wide: empty");
}

TEST(Result, HoldsMoveOnlyValues) {
  kxbase::Result<std::unique_ptr<int>, NarrowError> r = std::make_unique<int>(7);
  ASSERT_TRUE(r.ok());
  auto p = std::move(r).value();
  EXPECT_EQ(*p, 7);
}

}  // namespace
