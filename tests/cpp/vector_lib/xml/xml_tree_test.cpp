#include "vector_lib/xml/xml_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "vector_lib/xml/xml_numbers.h"
#include "support/small_stack.h"

namespace kxvector::xml {
namespace {

struct Bad {
  const char* text;
  uint64_t offset;
  const char* message;
};

std::string failure(std::string_view text, const XmlPolicy& policy) {
  auto r = parse_xml(text, policy);
  if (r.ok()) return "ok";
  return std::to_string(r.error().number()) + ": " + r.error().message();
}

// Faults with their messages and byte offsets, GML rules.
TEST(LibXmlTree, GmlFaultsCarryMessageAndOffset) {
  const Bad cases[] = {
      {"", 0, "empty XML"},
      {"  <!-- c -->  ", 0, "empty XML"},
      {"<a></a><b></b>", 10, "multiple root elements"},
      {"<a/><b/>", 4, "multiple root elements"},
      {"<a><b></a>", 6, "mismatched end tag: expected </b>"},
      {"<a>", 3, "unterminated tags"},
      {"<a b=c/>", 0, "attribute must be quoted"},
      {"<a b>", 0, "invalid attribute syntax in tag <a>"},
      {"<a b='1>", 0, "unterminated start tag"},
      {"<!DOCTYPE x", 0, "unterminated declaration"},
      {"<a><!-- x", 3, "unterminated comment"},
      {"<?xml version='1.0'", 0, "unterminated xml declaration"},
      {"<a><![CDATA[x", 3, "unterminated CDATA"},
      {"<a></a", 3, "unterminated end tag"},
      {"</a>", 0, "unexpected end tag"},
      {"<>", 0, "missing tag name"},
      {"<a =\"1\"/>", 0, "empty attribute name"},
      {"<a b=\"1/>", 0, "unterminated start tag"},
      {"<a b=\"1\" c='2/>", 0, "unterminated start tag"},
  };
  for (const Bad& c : cases)
    EXPECT_EQ(failure(c.text, kGmlPolicy), std::to_string(c.offset) + ": " + c.message) << c.text;
}

// A document type declaration is skipped unread (internal subset, quoted
// texts and comments included), and an attribute value in either quotes may
// hold '>': under every policy.
TEST(LibXmlTree, DoctypeAndGreaterThanInQuotedValues) {
  const char* texts[] = {
      "<!DOCTYPE kml><kml/>",
      "<!DOCTYPE kml SYSTEM \"k.dtd\"><kml/>",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE kml [\n<!ENTITY e \"a>b\">\n<!-- ] > -->\n]>\n<kml/>",
      "<kml t='x>y'/>",
      "<kml t=\"x>y\"/>",
  };
  for (const char* t : texts) {
    for (const XmlPolicy* p : {&kGmlPolicy, &kKmlPolicy, &kGpxPolicy}) {
      auto root = parse_xml(t, *p);
      ASSERT_TRUE(root.ok()) << t << ": " << root.error().text();
      EXPECT_EQ(root->local_name(), "kml") << t;
    }
  }
  auto quoted = parse_xml("<kml t='x>y'/>", kKmlPolicy);
  ASSERT_TRUE(quoted.ok());
  EXPECT_EQ(*quoted->attr("t"), "x>y");
}

// KML and GPX read tags more loosely and name their faults differently; the
// error variant is GmlParse for KML and GpxParse for GPX.
TEST(LibXmlTree, KmlAndGpxVariantsDiffer) {
  const Bad cases[] = {
      {"", 0, "no root element"},
      {"<a>", 3, "unclosed tags"},
      {"<!DOCTYPE kml [<!ELEMENT kml ANY>", 0, "unterminated declaration"},
      {"<a b=1/>", 0, "attribute 'b' value must be quoted"},
      {"<a b= >", 0, "truncated attribute value"},
      {"<a x b='1'/>", 0, "expected '=' after attribute 'x'"},
      {"<a><b></a>", 6, "mismatched end tag: expected </b>"},
      {"<gpx><wpt/></gpx><gpx/>", 17, "multiple root elements"},
  };
  for (const Bad& c : cases) {
    EXPECT_EQ(failure(c.text, kKmlPolicy), std::to_string(c.offset) + ": " + c.message) << c.text;
    EXPECT_EQ(failure(c.text, kGpxPolicy), std::to_string(c.offset) + ": " + c.message) << c.text;
  }
  EXPECT_EQ(parse_xml("<a>", kKmlPolicy).error().kind(), GeoError::Kind::GmlParse);
  EXPECT_EQ(parse_xml("<a>", kGpxPolicy).error().kind(), GeoError::Kind::GpxParse);
  EXPECT_EQ(parse_xml("<a>", kGpxPolicy).error().text(), "GPX parse error at offset 3: unclosed tags");

  // Accepted only by the loose rules: a bare word at the end, an empty tag
  // name, spaces around '=' and none between attributes.
  for (const char* text : {"<wpt lat=\"1\" lon=\"2\" x/>", "<></>"}) {
    EXPECT_TRUE(parse_xml(text, kKmlPolicy).ok()) << text;
    EXPECT_FALSE(parse_xml(text, kGmlPolicy).ok()) << text;
  }
  auto ok = parse_xml("<a t=\"x>y\" u='v' b = \"1\"c='2'/>", kGpxPolicy);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok.value().attr("t"), "x>y");
  EXPECT_EQ(*ok.value().attr("c"), "2");
}

TEST(LibXmlTree, TextCdataEntitiesAndAttributes) {
  auto tree = parse_xml(
      "\xEF\xBB\xBFjunk<a x='1' x='2' gml:srsName='s' t='x>y' n='&#233;t&#xE9;'><b>1</b> x <!-- c --> y <b>2</b>"
      "<![CDATA[ <c> ]]>&amp;lt; &#65;&#x20AC;&#X41;&#0;&#xD800;&nbsp;&amp;#66;</a> trailing",
      kGmlPolicy);
  ASSERT_TRUE(tree.ok()) << tree.error().text();
  const XmlNode& a = tree.value();
  EXPECT_EQ(a.name, "a");
  ASSERT_EQ(a.children.size(), 2u);
  EXPECT_EQ(a.children[0].text, "1");
  EXPECT_EQ(a.children[1].text, "2");
  // Character references are resolved; malformed ones and other entities
  // stay as written, and one pass never resolves what another produced.
  EXPECT_EQ(a.text, " x  y  <c> &lt; A\xE2\x82\xAC&#X41;&#0;&#xD800;&nbsp;&#66;");
  EXPECT_EQ(*a.attr("x"), "2");
  EXPECT_EQ(*a.attr("t"), "x>y");
  EXPECT_EQ(*a.attr("n"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(*a.attr("srsName"), "s");

  auto both = parse_xml("<p gml:srsName='prefixed' srsName='plain'/>", kGmlPolicy);
  EXPECT_EQ(*both.value().attr("srsName"), "plain");
  EXPECT_TRUE(parse_xml("<gml:Point></Point>", kGmlPolicy).ok());
  EXPECT_EQ(parse_xml("<a> <![CDATA[ <b> ]]> </a>", kGmlPolicy).value().text, " <b> ");

  // A value keeps the white space around it; the indentation between
  // elements is no text. White space alone in an element without children
  // is a value under the KML policy (as other KML readers give it), nothing
  // under GML's.
  const char* text = "<a>\n  <b> one  two </b>\n  <c>\t</c>\n  <d>&#32;x\n</d>\n  <e> <![CDATA[c]]> </e>\n</a>";
  for (const auto& [policy, blank, around_cdata] :
       {std::tuple{&kKmlPolicy, "\t", " c "}, std::tuple{&kGmlPolicy, "", "c"}}) {
    auto indented = parse_xml(text, *policy);
    ASSERT_TRUE(indented.ok());
    EXPECT_EQ(indented.value().text, "");
    EXPECT_EQ(indented.value().children[0].text, " one  two ");
    EXPECT_EQ(indented.value().children[1].text, blank);
    EXPECT_EQ(indented.value().children[2].text, " x\n");
    EXPECT_EQ(indented.value().children[3].text, around_cdata);
  }
}

TEST(LibXmlTree, EscapeDropsCharactersXmlForbids) {
  std::string out;
  escape_xml(out, std::string("a<b>&\"'\x01\x1f\t\n\r\x7f\xC3\xA9", 15));
  EXPECT_EQ(out, std::string("a&lt;b&gt;&amp;&quot;&apos;\t\n\r\x7f\xC3\xA9"));
}

// Nesting is capped with a parse error, and a tree just under the cap is
// torn down without recursing once per level.
TEST(LibXmlTree, DeepNestingIsCapped) {
  auto nested = [](size_t depth) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += "<a>";
    for (size_t i = 0; i < depth; ++i) s += "</a>";
    return s;
  };
  EXPECT_TRUE(parse_xml(nested(kMaxDepth), kGmlPolicy).ok());
  auto deep = parse_xml(nested(kMaxDepth + 1), kGmlPolicy);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "elements nested deeper than 512");
  EXPECT_EQ(deep.error().number(), 3 * static_cast<int64_t>(kMaxDepth));
  // Unclosed deep input fails at the cap too instead of building the tree.
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "<a>";
  EXPECT_EQ(parse_xml(many, kKmlPolicy).error().message(), "elements nested deeper than 512");
}

TEST(LibXmlNumbers, Grammar) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case floats[] = {{"1", 1},          {"-2.5", -2.5},   {"+.5", 0.5},     {"1.", 1},       {"1e5", 1e5},
                         {"1E-2", 0.01},   {"inf", INFINITY}, {"-Infinity", -INFINITY},          {"1e400", INFINITY},
                         {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x10", std::nullopt},
                         {"1e", std::nullopt}, {".", std::nullopt}, {"1,5", std::nullopt}, {"1.2.3", std::nullopt}};
  for (const Case& c : floats) EXPECT_EQ(parse_float(c.text), c.value) << c.text;
  EXPECT_TRUE(std::isnan(*parse_float("NaN")));
  EXPECT_EQ(parse_int("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_int("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_int("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_int("+12"), 12);
  EXPECT_EQ(parse_int("1.0"), std::nullopt);
  std::string out;
  for (double v : {1.0, 0.0000001, 1e21, -0.0, double(NAN), -double(INFINITY), 2.5}) {
    append_number(out, v);
    out += ' ';
  }
  EXPECT_EQ(out, "1 0.0000001 1000000000000000000000 -0 NaN -inf 2.5 ");
}

TEST(LibXmlTree, DeepNestingIsCappedOnSmallThreadStacks) {
  const auto outcome = [](size_t depth) -> std::string {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += "<a>";
    for (size_t i = 0; i < depth; ++i) s += "</a>";
    auto r = parse_xml(s, kGmlPolicy);
    return r.ok() ? "ok" : r.error().message();
  };
  gorvex_test::expect_cap_holds_on_small_stacks(kMaxDepth, outcome, "elements nested deeper than 512");
}

}  // namespace
}  // namespace kxvector::xml
