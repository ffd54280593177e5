#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/drivers/vector/kml/style.h"

namespace {

namespace ks = gorvex::drivers::kml_style;

// A tree views into its text and its document's arena: both are kept for
// the whole test program.
const gorvex::xml::Element& parse(const std::string& text) {
  static std::deque<std::string> texts;
  static std::deque<gorvex::xml::Document> docs;
  static const gorvex::xml::Element none;
  auto r = gorvex::xml::parse(texts.emplace_back(text));
  EXPECT_TRUE(r.ok()) << text;
  if (!r.ok()) return none;
  return docs.emplace_back(std::move(r).value()).root();
}

TEST(KmlStyle, Colours) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> to_style = {
      {"FF0000FF", "#FF0000FF"}, {"ff0000ff", "#FF0000FF"}, {"80FFFFFF", "#FFFFFF80"},
      {" #7f00ff00 ", "#00FF007F"}, {"7f00ff0", std::nullopt}, {"7f00ff0g", std::nullopt}};
  for (const auto& [in, want] : to_style) EXPECT_EQ(ks::color(in), want) << in;
  const std::vector<std::pair<std::string, std::optional<std::string>>> to_kml = {
      {"#00ff00", "ff00ff00"}, {"#00FF0080", "8000ff00"}, {"##FF0000", "ff0000ff"}, {"#12345", std::nullopt},
      {"#GG0000", std::nullopt}};
  for (const auto& [in, want] : to_kml) EXPECT_EQ(ks::kml_color(in), want) << in;
}

TEST(KmlStyle, FromKml) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"<Style><PolyStyle><color>ff0000ff</color></PolyStyle><LineStyle><color>7f00ff00</color><width>3</width>"
       "</LineStyle></Style>",
       "PEN(c:#00FF007F,w:3.000000px);BRUSH(fc:#FF0000FF)"},
      {"<Style><PolyStyle><fill>0</fill></PolyStyle></Style>", std::nullopt},
      {"<Style><LabelStyle><scale>1.5</scale></LabelStyle></Style>", "LABEL(w:150.000000)"},
      {"<Style><IconStyle><Icon><href>a,b.png</href></Icon><heading>45</heading><color>ff0000ff</color>"
       "<scale>2</scale><hotSpot x=\"0.5\" y=\"1\" xunits=\"pixels\"/></IconStyle></Style>",
       "SYMBOL(id:\"a,b.png\",a:45.000000,c:#FF0000FF,s:2.000000,dx:0.500000,dy:1.000000)"},
      {"<Style><LineStyle><color>bad</color><width>x</width></LineStyle></Style>", std::nullopt},
  };
  for (const auto& [xml, want] : cases) EXPECT_EQ(ks::from_kml(parse(xml)), want) << xml;
  // The quoted id keeps its comma when parsed back.
  const auto tools = ks::tools("SYMBOL(id:\"a,b.png\",s:2.000000)");
  ASSERT_EQ(tools.size(), 1u);
  ASSERT_EQ(tools[0].params.size(), 2u);
  EXPECT_EQ(tools[0].params[0], (std::pair<std::string, std::string>{"id", "a,b.png"}));
}

TEST(KmlStyle, ToKml) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PEN(c:#00FF007F,w:3.000000px);BRUSH(fc:#FF0000FF)",
       "<LineStyle><color>7f00ff00</color><width>3</width></LineStyle><PolyStyle><color>ff0000ff</color></PolyStyle>"},
      {"LABEL(w:150.000000)", "<LabelStyle><scale>1.5</scale></LabelStyle>"},
      {"SYMBOL(dx:0.500000,dy:1.000000)",
       "<IconStyle><hotSpot x=\"0.5\" y=\"1\" xunits=\"fraction\" yunits=\"fraction\"/></IconStyle>"},
      {"pen(C:#FF0000, W:2px)", "<LineStyle><color>ff0000ff</color><width>2</width></LineStyle>"},
      {"PEN(c:#FF0000", ""},
      {"PEN", ""},
      {"PEN()", "<LineStyle></LineStyle>"},
      {"SYMBOL(id:\"ogr-sym-3\",c:#0000FF)", "<IconStyle><color>ffff0000</color></IconStyle>"},
      {"SYMBOL(id:\"a&b.png\")", "<IconStyle><Icon><href>a&amp;b.png</href></Icon></IconStyle>"},
      {"BRUSH(fc:#zz);FOO(x:1)", "<PolyStyle></PolyStyle>"},
  };
  for (const auto& [style, want] : cases) EXPECT_EQ(ks::to_kml(style), want) << style;
}

TEST(KmlStyle, TableAndFeatureStyles) {
  const auto doc = parse(
      "<kml><Document>"
      "<Style id=\"s0\"><LineStyle><color>ff0000ff</color></LineStyle></Style>"
      "<StyleMap id=\"m\"><Pair><key>highlight</key><styleUrl>#nothing</styleUrl></Pair>"
      "<Pair><key>normal</key><styleUrl>#s0</styleUrl></Pair></StyleMap>"
      "<StyleMap id=\"m2\"><Pair><key>normal</key><styleUrl>#m</styleUrl></Pair></StyleMap>"
      "<Folder><Style id=\"nested\"><PolyStyle><color>ff00ff00</color></PolyStyle></Style></Folder>"
      "<Placemark id=\"p\"><Style id=\"inside\"><PolyStyle><color>ff00ff00</color></PolyStyle></Style></Placemark>"
      "</Document></kml>");
  const auto table = ks::table(doc);
  std::vector<std::string> ids;
  for (const auto& [id, s] : table) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"s0", "nested", "m", "m2"}));

  struct Case {
    std::string feature;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"<Placemark><styleUrl>#m</styleUrl></Placemark>", "PEN(c:#FF0000FF)"},
      {"<Placemark><styleUrl>#m2</styleUrl></Placemark>", "PEN(c:#FF0000FF)"},
      {"<Placemark><styleUrl> #missing </styleUrl></Placemark>", "@missing"},
      {"<Placemark><styleUrl>styles.kml#s1</styleUrl></Placemark>", "styles.kml#s1"},
      {"<Placemark><styleUrl></styleUrl></Placemark>", std::nullopt},
      {"<Placemark><Style><PolyStyle/></Style><styleUrl>#s0</styleUrl></Placemark>", "PEN(c:#FF0000FF)"},
      {"<Placemark><Style><PolyStyle><color>ff00ff00</color></PolyStyle></Style><styleUrl>#s0</styleUrl></Placemark>",
       "BRUSH(fc:#00FF00FF)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ks::of_feature(parse(c.feature), table), c.want) << c.feature;
}

}  // namespace
