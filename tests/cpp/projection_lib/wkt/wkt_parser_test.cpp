#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "projection_lib/print.h"

#include "projection_lib/wkt/wkt_parser.h"
#include "support/small_stack.h"

namespace kxprojection {
namespace {

ProjResult<WktNode> parse(std::string_view text) { return WktParser(text).parse(); }

struct ErrorCase {
  std::string text;
  std::string message;
};

TEST(WktParser, RejectsWithTheDocumentedMessages) {
  const ErrorCase cases[] = {
      {"", "expected WKT identifier"},
      {" \t\r\n", "expected WKT identifier"},
      {"\v GEOGCS[]", "expected WKT identifier"},
      {"[1]", "expected WKT identifier"},
      {"GEOGCS", "unexpected end of WKT"},
      {"GEOGCS  ", "unexpected end of WKT"},
      {"GEOGCS{}", "expected '[' or '(' after WKT keyword 'GEOGCS'"},
      {"DATUM\xC3\xA9[1]", "expected '[' or '(' after WKT keyword 'DATUM'"},
      {"X[", "unexpected end of WKT while parsing value"},
      {"X[1,", "unexpected end of WKT while parsing value"},
      {"X[\"abc", "unterminated quoted string in WKT"},
      {"X[\"abc\"\"", "unterminated quoted string in WKT"},
      {"X[1-2]", "invalid numeric literal '1-2' in WKT"},
      {"X[1e]", "invalid numeric literal '1e' in WKT"},
      {"X[.]", "invalid numeric literal '.' in WKT"},
      {"X[1.2.3]", "invalid numeric literal '1.2.3' in WKT"},
      {"X[1", "unterminated WKT node"},
      {"X[A", "unterminated WKT node"},
      {"X[1 2]", "unexpected character '2' in WKT"},
      {"UNIT[\"metre\",1)", "unexpected character ')' in WKT"},
      {"X(1]", "unexpected character ']' in WKT"},
      {"X[1 \xC3\xA9]", "unexpected character '\xC3\xA9' in WKT"},
      {"X[1 \xFF]", "unexpected character '\xEF\xBF\xBD' in WKT"},
      {"X[\xC3\xA9]", "expected WKT identifier"},
      {"X[,]", "expected WKT identifier"},
      {"X[A B]", "unexpected character 'B' in WKT"},
      {"PROJCS[\"a\"],VERTCRS[\"b\"]", "unexpected trailing WKT node 'VERTCRS'"},
      {"PROJCS[\"a\"] x", "unexpected trailing content in WKT"},
      {"PROJCS[\"a\"],", "expected WKT identifier"},
      {"PROJCS[\"a\"],VERT_CS[\"b\"", "unterminated WKT node"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ProjResult<WktNode> r = parse(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ProjectionError::Kind::UnsupportedProjection);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(WktParser, ReadsTextsWordsNumbersAndNestedNodes) {
  const WktNode root = parse(" X [ \"a \"\"b\"\" c\" , EAST , A [1] , +1,.5,1.,-1.5E+3,1e400,\"a\\\"] ").value();
  EXPECT_EQ(root.keyword, "X");
  ASSERT_EQ(root.values.size(), 9u);
  EXPECT_EQ(root.values[0].text(), "a \"b\" c");
  EXPECT_EQ(root.values[1].text(), "EAST");
  ASSERT_TRUE(root.values[2].is_node());
  EXPECT_EQ(root.values[2].node().keyword, "A");
  ASSERT_EQ(root.values[2].node().values.size(), 1u);
  EXPECT_EQ(root.values[2].node().values[0].number(), 1.0);
  EXPECT_EQ(root.values[3].number(), 1.0);
  EXPECT_EQ(root.values[4].number(), 0.5);
  EXPECT_EQ(root.values[5].number(), 1.0);
  EXPECT_EQ(root.values[6].number(), -1500.0);
  EXPECT_TRUE(std::isinf(root.values[7].number()));
  // A backslash is an ordinary character; the next quote ends the text.
  EXPECT_EQ(root.values[8].text(), "a\\");
}

TEST(WktParser, AcceptsEmptyListsTrailingCommasAndEitherBracket) {
  EXPECT_TRUE(parse("UNIT[]").value().values.empty());
  EXPECT_EQ(parse("UNIT[\"metre\",1,]").value().values.size(), 2u);
  const WktNode round = parse("UNIT(\"metre\",1)").value();
  EXPECT_EQ(round.values[0].text(), "metre");
  EXPECT_EQ(round.values[1].number(), 1.0);
  // Nesting may mix the two kinds.
  const WktNode mixed = parse("A(B[C(1)])").value();
  EXPECT_EQ(mixed.values[0].node().values[0].node().values[0].number(), 1.0);
}

TEST(WktParser, DropsTrailingVerticalCrsNodesOnly) {
  const WktNode root = parse("PROJCS[\"a\"] , VERT_CS[\"b\"], vert_cs[\"c\"] ").value();
  EXPECT_EQ(root.keyword, "PROJCS");
  ASSERT_EQ(root.values.size(), 1u);
  EXPECT_EQ(root.values[0].text(), "a");
}

// A pathologically deep text fails cleanly instead of exhausting the stack.
TEST(WktParser, CapsTheNestingDepth) {
  const auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "A[";
    s += "1";
    for (int i = 0; i < depth; ++i) s += "]";
    return s;
  };
  EXPECT_TRUE(parse(nested(WktParser::kMaxDepth)).ok());
  const ProjResult<WktNode> deep = parse(nested(WktParser::kMaxDepth + 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "WKT nested deeper than 64 levels");
  EXPECT_FALSE(parse(std::string(100000, 'A') + std::string(100000, '[')).ok());
  EXPECT_FALSE(parse(nested(200000)).ok());
}

TEST(WktNode, ChildFindsTheFirstMatchingNodeByNormalisedKeyword) {
  const WktNode root = parse("G[\"n\",geodetic_datum[\"b\"],Datum[\"a\"],X[DATUM[\"deep\"]]]").value();
  const WktNode* d = WktNode::child(root.values, {"DATUM", "GEODETICDATUM"});
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->keyword, "geodetic_datum");
  EXPECT_EQ(WktNode::direct_child(root.values, {"DATUM"})->keyword, "Datum");
  EXPECT_EQ(WktNode::child(root.values, {"SPHEROID"}), nullptr);
  EXPECT_EQ(*root.first_text(), "n");
  EXPECT_EQ(root.first_number(), nullptr);
}

TEST(WktNormalisation, KeepsAsciiLettersAndDigitsLowerCased) {
  const std::pair<const char*, const char*> cases[] = {
      {"VERT_CS", "vertcs"},
      {"Lambert_Conformal_Conic_2SP", "lambertconformalconic2sp"},
      {"NAD83 (CSRS)", "nad83csrs"},
      {"R\xC3\xA9seau", "rseau"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(wkt::normalized(in), out);
}

TEST(WktParser, CapsTheNestingDepthOnSmallThreadStacks) {
  const auto outcome = [](size_t depth) -> std::string {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += "A[";
    s += "1";
    for (size_t i = 0; i < depth; ++i) s += "]";
    const ProjResult<WktNode> r = parse(s);
    return r.ok() ? "ok" : r.error().message();
  };
  gorvex_test::expect_cap_holds_on_small_stacks(WktParser::kMaxDepth, outcome, "WKT nested deeper than 64 levels");
}

}  // namespace
}  // namespace kxprojection
