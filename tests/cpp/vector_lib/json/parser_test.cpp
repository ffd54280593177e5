#include "vector_lib/json/parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vector_lib/json/json_text.h"
#include "support/small_stack.h"

namespace kxvector::json {
namespace {

struct FailCase {
  std::string text;
  uint64_t offset;
  std::string msg;
};

class ParserFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(ParserFailure, ReportsOffsetAndMessage) {
  const FailCase& c = GetParam();
  auto r = parse(c.text);
  ASSERT_FALSE(r.ok()) << c.text;
  EXPECT_EQ(r.error().kind(), GeoError::Kind::GeoJsonParse);
  EXPECT_EQ(static_cast<uint64_t>(r.error().number()), c.offset) << c.text;
  EXPECT_EQ(r.error().message(), c.msg) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ParserFailure,
    ::testing::Values(
        FailCase{"", 0, "unexpected end of input"}, FailCase{"   ", 3, "unexpected end of input"},
        FailCase{"[1,]", 3, "unexpected byte 0x5D"}, FailCase{"[1 2]", 3, "expected ',' or ']'"},
        FailCase{"[1", 2, "expected ',' or ']'"}, FailCase{"{\"a\" 1}", 5, "expected ':' got Some('1')"},
        FailCase{"{\"a\"", 4, "expected ':' got None"}, FailCase{"{\"a\":1", 6, "expected ',' or '}'"},
        FailCase{"{\"a\":1 x", 7, "expected ',' or '}'"},
        FailCase{"{\"a\":1,}", 7, "expected '\"' got Some('}')"},
        FailCase{"{'a':1}", 1, "expected '\"' got Some('\\'')"},
        FailCase{"-", 1, "invalid number"}, FailCase{"-e5", 3, "invalid number"},
        FailCase{"1e", 2, "invalid number"}, FailCase{"1e+", 3, "invalid number"},
        FailCase{"+1", 0, "unexpected byte 0x2B"}, FailCase{"NaX", 0, "unexpected byte 0x4E"},
        FailCase{"Inf", 0, "unexpected byte 0x49"},
        FailCase{"\xEF\xBB\xBF{}", 0, "unexpected byte 0xEF"},
        FailCase{"\"abc", 4, "unterminated string"}, FailCase{"\"\\u12", 3, "truncated \\u escape"},
        FailCase{"\"\\uZZZZ\"", 3, "invalid \\u codepoint"},
        FailCase{"\"\\u\xC3\xA9zz\"", 3, "invalid \\u codepoint"},
        FailCase{"\"\\u12\xC3\"", 3, "invalid \\u escape"},
        FailCase{"[1,2", 4, "expected ',' or ']'"}));

TEST(Parser, LiteralsAreSpelledOutInFull) {
  for (const auto& [text, kind] : std::vector<std::pair<std::string, Jv::Kind>>{
           {"true", Jv::Kind::Bool}, {"false", Jv::Kind::Bool}, {"null", Jv::Kind::Null}, {" null ", Jv::Kind::Null}}) {
    auto r = parse(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(r->kind, kind) << text;
  }
  EXPECT_FALSE(parse("false")->boolean);
  // A misspelt or cut literal is no value (Python's json and GDAL refuse
  // them too): the first byte that differs is named.
  for (const FailCase& c : std::vector<FailCase>{{"tx", 1, "unexpected byte 0x78"},
                                                 {"nul?", 3, "unexpected byte 0x3F"},
                                                 {"fals!", 4, "unexpected byte 0x21"},
                                                 {"[t", 2, "unexpected end of input"},
                                                 {"{\"a\":nope}", 6, "unexpected byte 0x6F"}}) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.msg) << c.text;
    EXPECT_EQ(static_cast<uint64_t>(r.error().number()), c.offset) << c.text;
  }
}

TEST(Parser, NumbersFollowDecimalConversion) {
  struct Case { std::string text; double value; size_t end; };
  for (const Case& c : std::vector<Case>{{"007", 7, 3},
                                         {"1.", 1, 2},
                                         {"-.5", -0.5, 3},
                                         {"1.e3", 1000, 4},
                                         {"1.5.3", 1.5, 3},
                                         {"0.1", 0.1, 3},
                                         {"2.5E-3", 0.0025, 6},
                                         {"1e-400", 0.0, 6}}) {
    Parser p(c.text);
    auto r = p.parse_value();
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(r->number, c.value) << c.text;
    EXPECT_EQ(p.pos(), c.end) << c.text;
  }
  EXPECT_TRUE(std::isinf(parse("1e400")->number));
  EXPECT_GT(parse("1e400")->number, 0);
  EXPECT_TRUE(std::signbit(parse("-0")->number));
}

TEST(Parser, StringsDecodeEscapesAndKeepRawBytes) {
  struct Case { std::string text; std::string value; };
  for (const Case& c : std::vector<Case>{
           {"\"\\u00e9\"", "\xC3\xA9"},
           {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
           {"\"\\uD800x\"", "x"},
           {"\"\\uDC00y\"", "y"},
           {"\"\\u+041\"", "A"},
           {"\"\xC3\xA9\"", "\xC3\xA9"},
           {"\"a\tb\"", "a\tb"},
           {"\"\\q\"", "\\q"},
           {"\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"", "\"/\\\b\f\n\r\t"}}) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().text();
    EXPECT_EQ(r->string, c.value) << c.text;
  }
}

TEST(Parser, ObjectsKeepDuplicateMembersInOrderAndTrailingTextIsIgnored) {
  auto r = parse("{\"a\":1,\"a\":2} trailing words");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->object.size(), 2u);
  EXPECT_EQ(r->object[0].name, "a");
  EXPECT_EQ(r->object[1].value.number, 2);
  EXPECT_EQ(r->get("a")->number, 1);  // the first of a name wins
  EXPECT_EQ(r->get("b"), nullptr);
}

TEST(Parser, CapsNestingDepth) {
  const std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse(ok).ok());
  const std::string deep(kMaxDepth + 1, '[');
  auto r = parse(deep + std::string(kMaxDepth + 1, ']'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "nesting deeper than 512 levels");
  EXPECT_EQ(static_cast<size_t>(r.error().number()), kMaxDepth);
  // Hostile depth far beyond the stack's reach fails the same way.
  std::string hostile;
  for (int i = 0; i < 200000; ++i) hostile += "{\"a\":";
  EXPECT_FALSE(parse(hostile).ok());
}

TEST(Parser, ReportsTheFormatsOwnErrorVariant) {
  Parser p("[", &GeoError::topojson_parse);
  auto r = p.parse_value();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "TopoJSON parse error at offset 1: unexpected end of input");
}

TEST(JsonText, CompactTextOfParsedValues) {
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"{\"a\\\"b\":\"x\\\\y\"}", "{\"a\\\"b\":\"x\\\\y\"}"},
           {" { \"k\" : [ 1 , 2.5 , \"s\" , null , true ] } ", "{\"k\":[1,2.5,\"s\",null,true]}"},
           {"[1e20,1.5e-7,-0.0,1e15,0.30000000000000004]",
            "[100000000000000000000,0.00000015,0,1000000000000000,0.30000000000000004]"},
           {"\"\\u0001\\t\"", "\"\\u0001\\t\""}}) {
    auto r = parse(in);
    ASSERT_TRUE(r.ok()) << in;
    EXPECT_EQ(to_text(*r), out);
  }
}

// JSON allows no raw character below U+0020 in a string: each is escaped, and
// the text reads back to the same bytes.
TEST(JsonText, EscapesEveryControlCharacterAndReadsBack) {
  for (int c = 0; c < 0x20; ++c) {
    const std::string text = std::string("a") + static_cast<char>(c) + "b";
    std::string out;
    write_string(out, text);
    for (char ch : out) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << "character " << c;
    auto back = parse(out);
    ASSERT_TRUE(back.ok()) << "character " << c;
    EXPECT_EQ(back->string, text) << "character " << c;
  }
  std::string out;
  write_string(out, std::string("\x00\b\f\x1f\x7f\"\\", 7));
  EXPECT_EQ(out, "\"\\u0000\\b\\f\\u001f\x7f\\\"\\\\\"");
}

TEST(JsonText, NonFiniteNumbersAreWrittenAsNull) {
  std::string out;
  write_number(out, std::nan(""));
  out += ',';
  write_number(out, INFINITY);
  out += ',';
  write_number(out, -INFINITY);
  EXPECT_EQ(out, "null,null,null");
}

TEST(Parser, CapsNestingDepthOnSmallThreadStacks) {
  const auto outcome = [](size_t depth) -> std::string {
    auto r = parse(std::string(depth, '[') + std::string(depth, ']'));
    return r.ok() ? "ok" : r.error().message();
  };
  gorvex_test::expect_cap_holds_on_small_stacks(kMaxDepth, outcome, "nesting deeper than 512 levels");
}

}  // namespace
}  // namespace kxvector::json
