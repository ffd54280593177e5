#include "core/xml/element.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/xml/tokenizer.h"
#include "support/small_stack.h"

namespace {

namespace xml = gorvex::xml;
using gorvex::Error;
using xml::Element;

// A tree views into its text and its document's arena: both are kept for
// the whole test program.
const Element& parsed(const std::string& text) {
  static std::deque<std::string> texts;
  static std::deque<xml::Document> docs;
  static const Element none;
  auto r = xml::parse(texts.emplace_back(text));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  if (!r.ok()) return none;
  return docs.emplace_back(std::move(r).value()).root();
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
  const Element& e = parsed("<a><b><c></x>t</y><d>dd<e/>");
  EXPECT_EQ(e.name, "a");
  ASSERT_EQ(e.children.size(), 2u);
  EXPECT_EQ(e.children[0].name, "b");
  ASSERT_EQ(e.children[0].children.size(), 1u);
  EXPECT_EQ(e.children[0].children[0].name, "c");
  EXPECT_EQ(e.children[0].text, "t");
  EXPECT_EQ(e.children[1].name, "d");
  EXPECT_EQ(e.children[1].text, "dd");
  ASSERT_EQ(e.children[1].children.size(), 1u);
  EXPECT_EQ(e.children[1].children[0].name, "e");

  const Element& two = parsed("<first><k/></first><second/>");
  EXPECT_EQ(two.name, "first");
  EXPECT_EQ(two.children.size(), 1u);
}

TEST(XmlParse, NamesAndAttributes) {
  const Element& e = parsed(
      "<gml:Feature xmlns:gml=\"u\" a:id='1' b:id=\"2\" x=\"a\r\nb\tc&#x41;&lt;\" y=\"&bogus;\" z=\"a&b\" "
      "w=unquoted v=\"ok\" v=\"again\" bare k=\"last\"><:odd/></gml:Feature>");
  EXPECT_EQ(e.name, "Feature");
  EXPECT_EQ(e.prefix, "gml");
  const std::vector<xml::Attribute> want = {
      {"gml", "u"}, {"id", "1"}, {"id", "2"}, {"x", "a b cA<"}, {"y", ""}, {"z", ""}, {"v", "ok"}, {"k", "last"}};
  EXPECT_EQ(std::vector<xml::Attribute>(e.attributes.begin(), e.attributes.end()), want);
  ASSERT_EQ(e.children.size(), 1u);
  EXPECT_EQ(e.children[0].name, "odd");
  EXPECT_EQ(e.children[0].prefix, "");

  // Repeats are found among many attributes too.
  std::string many = "<m";
  for (int i = 0; i < 12; ++i) many += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  many += " a10=\"again\" a1=\"again\"/>";
  const Element& m = parsed(many);
  ASSERT_EQ(m.attributes.size(), 12u);
  EXPECT_EQ(m.attributes[10].value, "10");
}

TEST(XmlParse, TextReferencesAndLineEnds) {
  const Element& e = parsed(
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

  const Element& ext = parsed(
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

TEST(XmlParse, SubtreeReaderReadsOneSubtreeAndLeavesTheRest) {
  xml::Tokenizer tok("<root>t<a k=\"v\"><b>x&amp;y</b><c/></a><d/><e><f>");
  xml::SubtreeReader reader;
  xml::Event ev;
  ASSERT_TRUE(tok.next(ev));  // <root>
  ASSERT_TRUE(tok.next(ev));  // t
  ASSERT_TRUE(tok.next(ev));  // <a>
  auto a = reader.read(tok, ev);
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(a.value()->name, "a");
  EXPECT_EQ(*a.value()->attribute("k"), "v");
  ASSERT_EQ(a.value()->children.size(), 2u);
  EXPECT_EQ(a.value()->children[0].text, "x&y");
  ASSERT_TRUE(tok.next(ev));
  EXPECT_EQ(ev.kind, xml::EventKind::EmptyTag);
  auto d = reader.read(tok, ev);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.value()->name, "d");
  ASSERT_TRUE(tok.next(ev));  // <e>: open at the end of input, closed there
  auto e = reader.read(tok, ev);
  ASSERT_TRUE(e.ok());
  ASSERT_EQ(e.value()->children.size(), 1u);
  EXPECT_EQ(e.value()->children[0].name, "f");
  ASSERT_TRUE(tok.next(ev));
  EXPECT_EQ(ev.kind, xml::EventKind::End);
  // Everything read before clear() stays readable.
  EXPECT_EQ(a.value()->children[0].text, "x&y");
  EXPECT_EQ(d.value()->name, "d");
}

TEST(XmlParse, TextInPiecesAroundChildren) {
  // Text split by children, references, CDATA and CR line ends is joined per
  // element; a later sibling at the same depth must not see an earlier one's text.
  const Element& e = parsed(
      "<r>x<b>y<c>z</c>&amp;\r\n</b>&lt;w<d>1&#49;</d><d>2</d><d><![CDATA[3]]>3\r</d>"
      "<d>a<e>&gt;</e><e>plain</e>b</d></r>");
  EXPECT_EQ(e.text, "x<w");
  ASSERT_EQ(e.children.size(), 5u);
  EXPECT_EQ(e.children[0].text, "y&\n");
  EXPECT_EQ(e.children[0].children[0].text, "z");
  const std::vector<std::string> d = {"11", "2", "33\n", "ab"};
  for (size_t i = 0; i < d.size(); ++i) EXPECT_EQ(e.children[i + 1].text, d[i]) << i;
  EXPECT_EQ(e.children[4].children[0].text, ">");
  EXPECT_EQ(e.children[4].children[1].text, "plain");

  // Wide and long documents: many siblings and long texts pass the arena's
  // block size without losing anything.
  std::string wide = "<r>";
  for (int i = 0; i < 20000; ++i) wide += "<p i=\"" + std::to_string(i) + "&amp;\">t" + std::to_string(i) + "&lt;</p>";
  const std::string long_text(300000, 'q');
  wide += "<long>" + long_text + "&amp;</long></r>";
  const Element& w = parsed(wide);
  ASSERT_EQ(w.children.size(), 20001u);
  EXPECT_EQ(*w.children[12345].attribute("i"), "12345&");
  EXPECT_EQ(w.children[19999].text, "t19999<");
  EXPECT_EQ(w.children[20000].text, long_text + "&");
}

TEST(XmlParse, SubtreeReaderKeepsItsElementsUntilCleared) {
  std::string doc = "<r>";
  for (int i = 0; i < 3000; ++i) doc += "<p n=\"&#" + std::to_string(48 + i % 10) + ";\"><q>" + std::to_string(i) + "&amp;</q></p>";
  doc += "<p><broken></r>";
  xml::Tokenizer tok(doc);
  xml::SubtreeReader reader;
  xml::Event ev;
  ASSERT_TRUE(tok.next(ev));  // <r>
  std::vector<const Element*> kept;
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(tok.next(ev));
    auto p = reader.read(tok, ev);
    ASSERT_TRUE(p.ok()) << p.error().text();
    kept.push_back(p.value());
  }
  for (int i = 0; i < 3000; ++i) {
    EXPECT_EQ(*kept[i]->attribute("n"), std::to_string(i % 10));
    EXPECT_EQ(kept[i]->children[0].text, std::to_string(i) + "&");
  }
  // A read that fails midway leaves the reader fit for the next document.
  reader.clear();
  ASSERT_TRUE(tok.next(ev));  // <p>
  auto broken = xml::SubtreeReader().read(tok, ev);
  ASSERT_TRUE(broken.ok());  // lenient: </r> closes <broken>, the end closes <p>
  xml::Tokenizer bad("<a><b>&amp</b></a>");
  ASSERT_TRUE(bad.next(ev));
  EXPECT_FALSE(reader.read(bad, ev).ok());
  xml::Tokenizer good("<a><b>&amp;</b></a>");
  ASSERT_TRUE(good.next(ev));
  auto a = reader.read(good, ev);
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(a.value()->children.size(), 1u);
  EXPECT_EQ(a.value()->children[0].text, "&");
}

TEST(XmlArena, AlignedStorageAcrossBlocksAndClear) {
  xml::Arena arena;
  std::vector<std::pair<const char*, std::string>> copies;
  for (int i = 0; i < 5000; ++i) {
    // Odd sizes, then an 8-byte aligned run, and now and then more than a block.
    const std::string text(i % 97 == 0 ? 200000 : 1 + i % 13, static_cast<char>('a' + i % 26));
    const std::string_view c = arena.copy(text);
    copies.emplace_back(c.data(), text);
    const double values[3] = {i * 1.0, i * 2.0, i * 3.0};
    const double* d = arena.copy(values, 3);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(d) % alignof(double), 0u);
    ASSERT_EQ(d[2], i * 3.0);
  }
  for (const auto& [at, text] : copies) ASSERT_EQ(std::string_view(at, text.size()), text);
  arena.clear();
  EXPECT_EQ(arena.copy(std::string_view("again")), "again");
  EXPECT_TRUE(arena.copy(std::string_view()).empty());
}

TEST(XmlElement, Accessors) {
  const Element& e = parsed(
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
  const auto decoded = [](std::string bytes) {
    auto r = xml::decode(std::move(bytes));
    return r.ok() ? std::move(r).value() : "error: " + r.error().text();
  };
  EXPECT_EQ(decoded("\xEF\xBB\xBF" "caf\xC3\xA9"), "caf\xC3\xA9");
  // Undeclared bytes that are not UTF-8 are read as ISO-8859-1.
  EXPECT_EQ(decoded("\xE9"), "\xC3\xA9");
  EXPECT_EQ(decoded("a\x85"), "a\xC2\x85");
  // The declaration decides: 0x80 is the euro sign in windows-1252.
  EXPECT_EQ(decoded("<?xml version='1.0' encoding='windows-1252'?><a>\x80</a>"),
            "<?xml version='1.0' encoding='windows-1252'?><a>\xE2\x82\xAC</a>");
  EXPECT_EQ(decoded(std::string("\xFF\xFE<\0a\0/\0>\0", 10)), "<a/>");
  auto refused = xml::decode("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), Error::Kind::Unsupported);
  EXPECT_NE(refused.error().text().find("'Shift_JIS'"), std::string::npos);
  auto broken = xml::decode(std::string("\xFE\xFF\0<\xD8\0", 6));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind(), Error::Kind::InvalidData);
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

TEST(XmlParse, DeepNestingIsRefusedOnSmallThreadStacks) {
  const auto outcome = [](size_t depth) -> std::string {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += "<a>";
    for (size_t i = 0; i < depth; ++i) s += "</a>";
    auto r = xml::parse(s);
    return r.ok() ? "ok" : r.error().text();
  };
  gorvex_test::expect_cap_holds_on_small_stacks(xml::kMaxDepth, outcome, "XML: elements nested deeper than 1024");
}

}  // namespace
