#include "core/xml/element.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xml/tokenizer.h"

namespace {

namespace xml = gorvex::xml;
using xml::Element;

Element parsed(const std::string& text) {
  auto r = xml::parse(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : Element();
}

struct FaultCase {
  const char* input;
  const char* message;
};

TEST(XmlParse, FaultTexts) {
  const FaultCase cases[] = {
      {"<a><!FOO></a>", "XML: syntax error: unknown or missed symbol in markup"},
      {"<a><?pi stuff", "XML: syntax error: processing instruction not closed: `?>` not found before end of input"},
      {"<?xml version=\"1.0\"", "XML: syntax error: XML declaration not closed: `?>` not found before end of input"},
      {"<a><!-- open", "XML: syntax error: comment not closed: `-->` not found before end of input"},
      {"<!DOCTYPE a [<!ENTITY x 'y'>", "XML: syntax error: DOCTYPE not closed: `>` not found before end of input"},
      {"<a><![CDATA[x", "XML: syntax error: CDATA not closed: `]]>` not found before end of input"},
      {"<a><b", "XML: syntax error: tag not closed: `>` not found before end of input"},
      {"<a x='1>", "XML: syntax error: attribute value not closed: `'` not found before end of input"},
      {"<a x=\"1>", "XML: syntax error: attribute value not closed: `\"` not found before end of input"},
      {"</b  ><a/>", "XML: ill-formed document: close tag `</b>` does not match any open tag"},
      {"<a></a></a>", "XML: ill-formed document: close tag `</a>` does not match any open tag"},
      {"<!DOCTYPE>\n<a/>", "XML: ill-formed document: `<!DOCTYPE>` declaration does not contain a name of a document type"},
      {"<a>fish & chips</a>",
       "XML: ill-formed document: entity or character reference not closed: `;` not found before end of input"},
      {"<a>x &amp", "XML: ill-formed document: entity or character reference not closed: `;` not found before end of input"},
      {"", "XML: no root element"},
      {"<?xml version=\"1.0\"?>\n<!-- only a comment -->\n  ", "XML: no root element"},
  };
  for (const auto& c : cases) {
    auto r = xml::parse(c.input);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::InvalidData) << c.input;
    EXPECT_EQ(r.error().text(), c.message) << c.input;
  }
}

TEST(XmlParse, LenientStructure) {
  // An end tag of another name closes the innermost element; open elements
  // at the end are closed; a second top-level element is dropped.
  const Element e = parsed("<a><b><c></x>t</y><d>dd<e/>");
  EXPECT_EQ(e.name, "a");
  ASSERT_EQ(e.children.size(), 2u);
  EXPECT_EQ(e.children[0].name, "b");
  EXPECT_EQ(e.children[0].children.at(0).name, "c");
  EXPECT_EQ(e.children[0].text, "t");
  EXPECT_EQ(e.children[1].name, "d");
  EXPECT_EQ(e.children[1].text, "dd");
  EXPECT_EQ(e.children[1].children.at(0).name, "e");

  const Element two = parsed("<first><k/></first><second/>");
  EXPECT_EQ(two.name, "first");
  EXPECT_EQ(two.children.size(), 1u);
}

TEST(XmlParse, NamesAndAttributes) {
  const Element e = parsed(
      "<gml:Feature xmlns:gml=\"u\" a:id='1' b:id=\"2\" x=\"a\r\nb\tc&#x41;&lt;\" y=\"&bogus;\" z=\"a&b\" "
      "w=unquoted v=\"ok\" v=\"again\" bare k=\"last\"><:odd/></gml:Feature>");
  EXPECT_EQ(e.name, "Feature");
  EXPECT_EQ(e.prefix, "gml");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"gml", "u"}, {"id", "1"}, {"id", "2"}, {"x", "a b cA<"}, {"y", ""}, {"z", ""}, {"v", "ok"}, {"k", "last"}};
  EXPECT_EQ(e.attributes, want);
  EXPECT_EQ(e.children.at(0).name, "odd");
  EXPECT_EQ(e.children.at(0).prefix, "");

  // Repeats are found among many attributes too.
  std::string many = "<m";
  for (int i = 0; i < 12; ++i) many += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  many += " a10=\"again\" a1=\"again\"/>";
  const Element m = parsed(many);
  ASSERT_EQ(m.attributes.size(), 12u);
  EXPECT_EQ(m.attributes[10].second, "10");
}

TEST(XmlParse, TextReferencesAndLineEnds) {
  const Element e = parsed(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c -- c --><r>fish &amp; chips&nbsp;!&#233;&#x1F600;&#0;&#-1;&#xD800;"
      "&#x110000;&#12a;<![CDATA[a&amp;<b>\r\nc]]>\r\nd\re<?pi x?>f</r>");
  EXPECT_EQ(e.text, "fish & chips!\xC3\xA9\xF0\x9F\x98\x80" "a&amp;<b>\nc\nd\nef");
}

TEST(XmlParse, DtdIsNeverExpanded) {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
  laughs += " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  for (int i = 2; i <= 9; ++i) {
    laughs += " <!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&lol" + std::to_string(i - 1) + ";";
    laughs += "\">\n";
  }
  laughs += " <!-- a ] and a > inside a comment -->\n]>\n<lolz>[&lol9;]</lolz>";
  EXPECT_EQ(parsed(laughs).text, "[]");

  const Element ext = parsed(
      "<!DOCTYPE r SYSTEM \"file:///etc/passwd\" [<!ENTITY xxe SYSTEM 'file:///etc/passwd'>]><r a=\"&xxe;\">&xxe;x</r>");
  EXPECT_EQ(ext.text, "x");
  EXPECT_EQ(*ext.attribute("a"), "");
}

TEST(XmlParse, DeepNestingIsRefused) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  auto r = xml::parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "XML: elements nested deeper than 1024");

  std::string ok;
  for (size_t i = 0; i < xml::kMaxDepth; ++i) ok += "<a>";
  ok += "<b/>";
  EXPECT_FALSE(xml::parse(ok).ok());
  ok = ok.substr(0, ok.size() - 4);
  EXPECT_TRUE(xml::parse(ok).ok());
}

TEST(XmlParse, ReadElementReadsOneSubtreeAndLeavesTheRest) {
  xml::Tokenizer tok("<root>t<a k=\"v\"><b>x&amp;y</b><c/></a><d/><e><f>");
  xml::Event ev;
  ASSERT_TRUE(tok.next(ev));  // <root>
  ASSERT_TRUE(tok.next(ev));  // t
  ASSERT_TRUE(tok.next(ev));  // <a>
  auto a = xml::read_element(tok, ev);
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(a.value().name, "a");
  EXPECT_EQ(*a.value().attribute("k"), "v");
  ASSERT_EQ(a.value().children.size(), 2u);
  EXPECT_EQ(a.value().children[0].text, "x&y");
  ASSERT_TRUE(tok.next(ev));
  EXPECT_EQ(ev.kind, xml::EventKind::EmptyTag);
  auto d = xml::read_element(tok, ev);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.value().name, "d");
  ASSERT_TRUE(tok.next(ev));  // <e>: open at the end of input, closed there
  auto e = xml::read_element(tok, ev);
  ASSERT_TRUE(e.ok());
  ASSERT_EQ(e.value().children.size(), 1u);
  EXPECT_EQ(e.value().children[0].name, "f");
  ASSERT_TRUE(tok.next(ev));
  EXPECT_EQ(ev.kind, xml::EventKind::End);
}

TEST(XmlElement, Accessors) {
  const Element e = parsed(
      "<root><x>\n  </x><dup/><dup>later</dup><g><item><item>inner</item></item></g><item>  two \n</item></root>");
  EXPECT_EQ(e.children[0].text, "\n  ");
  EXPECT_FALSE(e.child_text("x"));
  EXPECT_FALSE(e.child_text("dup"));
  EXPECT_FALSE(e.child_text("missing"));
  EXPECT_EQ(*e.child_text("item"), "two");
  EXPECT_EQ(e.find("root"), &e);
  EXPECT_EQ(e.find("item"), &e.children[3].children[0]);
  std::vector<const Element*> all;
  e.find_all("item", all);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], &e.children[3].children[0]);
  EXPECT_EQ(all[1], &e.children[4]);
  all.clear();
  e.children[3].children[0].find_all("item", all);
  ASSERT_EQ(all.size(), 1u);  // the element itself is never tested
}

TEST(XmlText, DecodeAndEscape) {
  EXPECT_EQ(xml::decode("\xEF\xBB\xBF" "caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(xml::decode("\xE9"), "\xC3\xA9");
  EXPECT_EQ(xml::decode("a\x85"), "a\xC2\x85");
  EXPECT_EQ(xml::escape("<a href=\"x\">Tom & Jerry's</a>\n\xC3\xA9\t"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;\n\xC3\xA9\t");
  // Forbidden control characters would make the written file unreadable.
  EXPECT_EQ(xml::escape(std::string("a\x01" "b\x1F\r", 5)), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\r");
}

TEST(XmlTokenizer, StrictEndTags) {
  const std::string doc = "<a><b></c></a>";
  xml::Tokenizer lenient(doc);
  xml::Tokenizer strict(doc, true);
  xml::Event ev;
  int lenient_events = 0;
  while (lenient.next(ev) && ev.kind != xml::EventKind::End) ++lenient_events;
  EXPECT_EQ(lenient_events, 4);
  bool ok = true;
  while ((ok = strict.next(ev)) && ev.kind != xml::EventKind::End) {
  }
  ASSERT_FALSE(ok);
  EXPECT_EQ(strict.error(), "ill-formed document: expected `</b>`, but `</c>` was found");

  xml::Tokenizer good("<a><b/><c>t</c ></a>", true);
  std::vector<xml::EventKind> kinds;
  while (good.next(ev) && ev.kind != xml::EventKind::End) kinds.push_back(ev.kind);
  const std::vector<xml::EventKind> want = {xml::EventKind::StartTag, xml::EventKind::EmptyTag,
                                            xml::EventKind::StartTag, xml::EventKind::Text,
                                            xml::EventKind::EndTag, xml::EventKind::EndTag};
  EXPECT_EQ(kinds, want);
}

}  // namespace
