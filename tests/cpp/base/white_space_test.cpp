#include "base/white_space.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// Every White_Space character is found at the front and end of a text, and
// nothing else, malformed sequences included, is taken for white space.
TEST(WhiteSpace, FindsEveryWhiteSpaceCharacterAndNothingElse) {
  const struct {
    std::string_view bytes;
    size_t length;
  } cases[] = {
      {"\t", 1},           {"\r", 1},           {" ", 1},            {"\xC2\x85", 2},     {"\xC2\xA0", 2},
      {"\xE1\x9A\x80", 3}, {"\xE2\x80\x80", 3}, {"\xE2\x80\x8A", 3}, {"\xE2\x80\xA8", 3}, {"\xE2\x80\xA9", 3},
      {"\xE2\x80\xAF", 3}, {"\xE2\x81\x9F", 3}, {"\xE3\x80\x80", 3},
      {"x", 0},            {"\xC2", 0},         {"\xC2\xA1", 0},     {"\xE2\x80\x8B", 0},  // zero-width space
      {"\xE2\x80", 0},     {"\xE2\x80\x41", 0},  // a cut or broken sequence is no white space
      {"\xE3\x80\x81", 0},
  };
  for (const auto& c : cases) {
    const std::string text = "a" + std::string(c.bytes) + "b";
    EXPECT_EQ(kxbase::white_space_at(text, 1), c.length) << text;
    EXPECT_EQ(kxbase::white_space_before(text, 1 + c.bytes.size()), c.length) << text;
    const std::string padded = std::string(c.bytes) + "a" + std::string(c.bytes);
    EXPECT_EQ(kxbase::trim_white_space(padded), c.length ? "a" : padded) << text;
  }
  EXPECT_EQ(kxbase::white_space_at(" ", 1), 0u);  // past the end
  EXPECT_EQ(kxbase::trim_white_space(" \t\xE3\x80\x80 "), "");
}

}  // namespace
