#include "core/ops/vrt_xml.h"
#include "support/small_stack.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace xml = gorvex::ops::vrt::xml;
using gorvex::Error;

TEST(VrtXml, ReadsElementsAttributesTextAndSkipsMarkup) {
  const std::string doc =
      "<?xml version=\"1.0\"?><!DOCTYPE x><!--> <a k='v>w' n=\"&lt;&#65;&#x42;&bogus;\">"
      "one<b/>two<![CDATA[a>b]]><c x = \"1\" >&amp;</c></a>";
  auto r = xml::parse(doc);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const xml::Element& a = r.value();
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.attr("k"), "v>w");
  EXPECT_EQ(a.attr("n"), "<AB&bogus;");
  EXPECT_EQ(a.attr("K"), std::nullopt);
  // The CDATA section is skipped up to its first ">".
  EXPECT_EQ(a.text, "onetwob]]>");
  ASSERT_EQ(a.children.size(), 2u);
  EXPECT_EQ(a.children[0].name, "b");
  ASSERT_NE(a.child("c"), nullptr);
  EXPECT_EQ(a.child("c")->attr("x"), "1");
  EXPECT_EQ(a.child("c")->text, "&");
}

TEST(VrtXml, LastTopLevelElementIsTheDocument) {
  auto r = xml::parse("text <first/> between <second>x</second> after");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().name, "second");
}

TEST(VrtXml, MalformedDocumentsGiveTheirReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty document"},
      {"<?xml version='1.0'?><!-- only -->", "empty document"},
      {"<a><b></b>", "unclosed elements"},
      {"<a k></a>", "attribute without value"},
      {"<a k=  ></a>", "attribute without value"},
      {"<a k=v></a>", "unquoted attribute"},
      {"<a k=\"x></a>", "unterminated tag"},
      {"<a k=\"x\" j='y></a>", "unterminated tag"},
      {"<a/></b>", "unbalanced tags"},
      {"<a></b>", "</b> closes <a>"},
      {"<a></a", "unterminated end tag"},
      {"<?xml", "unterminated declaration"},
      {"<a><!-- x</a>", "unterminated comment"},
      {"<a", "unterminated tag"},
  };
  for (const auto& [text, reason] : cases) {
    auto r = xml::parse(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidData) << text;
    EXPECT_EQ(r.error().text(), std::string("VRT XML: ") + reason) << text;
  }
}

TEST(VrtXml, DeepNestingIsRefused) {
  std::string deep;
  for (size_t i = 0; i < 100000; ++i) deep += "<a>";
  auto r = xml::parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "VRT XML: elements nested too deeply");
  std::string ok;
  for (size_t i = 0; i < xml::kMaxDepth; ++i) ok += "<a>";
  for (size_t i = 0; i < xml::kMaxDepth; ++i) ok += "</a>";
  EXPECT_TRUE(xml::parse(ok).ok());
}

TEST(VrtXml, Unescape) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"&amp;&apos;&quot;&gt;", "&'\">"},
      {"&#x41;&#X41;&#+66;&#xD800;&#1114112;&#99999999999;", "A&#X41;B&#xD800;&#1114112;&#99999999999;"},
      {"a & b", "a & b"},
      {"&#233;", "\xC3\xA9"},
      {"&AMP;", "&AMP;"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(xml::unescape(in), want) << in;
}

TEST(VrtXml, DeepNestingIsRefusedOnSmallThreadStacks) {
  const auto outcome = [](size_t depth) -> std::string {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += "<a>";
    for (size_t i = 0; i < depth; ++i) s += "</a>";
    auto r = xml::parse(s);
    return r.ok() ? "ok" : r.error().text();
  };
  gorvex_test::expect_cap_holds_on_small_stacks(xml::kMaxDepth, outcome, "VRT XML: elements nested too deeply");
}

}  // namespace
