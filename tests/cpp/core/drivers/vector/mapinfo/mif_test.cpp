#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "core/drivers/vector/mapinfo/mif.h"
#include "support/temp_dir.h"

namespace {

namespace mi = gorvex::drivers::mapinfo;
using kxvector::Coord;
using kxvector::FieldDef;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;

const std::string kHeader = "Version 300\nCharset \"WindowsLatin1\"\nDelimiter \",\"\nColumns 0\nData\n";

std::optional<Geometry> one(const std::string& statement) {
  auto layer = mi::parse(kHeader + statement, std::nullopt, "t");
  EXPECT_TRUE(layer.ok()) << statement << ": " << (layer.ok() ? "" : layer.error().text());
  if (!layer.ok() || layer->features.size() != 1) {
    ADD_FAILURE() << statement << " gave " << (layer.ok() ? layer->features.size() : 0) << " features";
    return std::nullopt;
  }
  return layer->features[0].geometry;
}

TEST(MifReader, Statements) {
  EXPECT_EQ(one("Pline 3 0 0 1 1 2 2"),
            Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1), Coord::xy(2, 2)}));
  EXPECT_EQ(one("Pline Multiple 2 2 0 0 1 1 2 5 5 6 6"),
            Geometry(kxvector::MultiLineString{{{Coord::xy(0, 0), Coord::xy(1, 1)}, {Coord::xy(5, 5), Coord::xy(6, 6)}}}));
  EXPECT_EQ(one("Line 1 2\n (3, 4)"), Geometry::line_string({Coord::xy(1, 2), Coord::xy(3, 4)}));
  EXPECT_EQ(one("MULTIPOINT 2\n1,2\n3 4\n"), Geometry(kxvector::MultiPoint{{Coord::xy(1, 2), Coord::xy(3, 4)}}));
  EXPECT_EQ(one("Rect 0 0 2 1"),
            Geometry::polygon({Coord::xy(0, 0), Coord::xy(2, 0), Coord::xy(2, 1), Coord::xy(0, 1)}));
  EXPECT_EQ(one("RoundRect 0 0 2 1 0.5"),
            Geometry::polygon({Coord::xy(0, 0), Coord::xy(2, 0), Coord::xy(2, 1), Coord::xy(0, 1)}));
  EXPECT_EQ(one("Text \"a \"\"b\"\"\"\n 1 2 3 4"), Geometry::point(1, 2));
  EXPECT_EQ(one("Text 5 6 7 8"), Geometry::point(5, 6));
  EXPECT_EQ(one("Collection 2\nPoint 1 2\n  Pen (1,2,0)\nNone"),
            Geometry(kxvector::GeometryCollection{{Geometry::point(1, 2)}}));
  // Region rings nest into shells and holes; a closing point is not counted.
  auto region = one("Region 2\n 5\n0 0\n10 0\n10 10\n0 10\n0 0\n 4\n2 2\n3 2\n3 3\n2 2\n Pen (1,2,0)\n Brush (2,16777215,16777215)");
  ASSERT_TRUE(region && region->is<kxvector::Polygon>());
  EXPECT_EQ(region->as<kxvector::Polygon>().exterior.size(), 4u);
  EXPECT_EQ(region->as<kxvector::Polygon>().interiors.size(), 1u);
  EXPECT_FALSE(one("Region 1\n 3\n0 0\n1 1\n0 0").has_value());
  EXPECT_FALSE(one("none").has_value());
}

TEST(MifReader, ArcsAndEllipses) {
  auto arc = one("Arc 0 0 2 2 0 90");
  ASSERT_TRUE(arc);
  const auto& a = arc->as<kxvector::LineString>().coords;
  ASSERT_EQ(a.size(), 91u);
  EXPECT_NEAR(a.front().x, 2, 1e-12);
  EXPECT_NEAR(a.front().y, 1, 1e-12);
  EXPECT_NEAR(a.back().x, 1, 1e-12);
  EXPECT_NEAR(a.back().y, 2, 1e-12);
  auto full = one("Arc 0 0 2 2 90 90")->as<kxvector::LineString>().coords;
  EXPECT_NEAR(full.front().x, full.back().x, 1e-12);
  EXPECT_NEAR(full[45].y, 0, 1e-12);  // half way round, at the bottom
  auto ell = one("Ellipse 0 0 4 2");
  const auto& ring = ell->as<kxvector::Polygon>().exterior;
  ASSERT_EQ(ring.size(), 180u);
  EXPECT_EQ(ring.front().x, 4);
  EXPECT_EQ(ring.front().y, 1);
}

TEST(MifReader, UnreadableStatements) {
  const struct {
    std::string statement, keyword;
  } cases[] = {
      {"Circle 1 2 3", "circle"}, {"Point 1", "point"},   {"Pline 5 0 0 1 1", "pline"},
      {"Region x", "region"},     {"Collection 1\nCircle 1", "collection"},
      {"Pline 99999999999999999 1 1", "pline"},
  };
  for (const auto& c : cases) {
    auto layer = mi::parse(kHeader + c.statement, std::nullopt, "t");
    ASSERT_FALSE(layer.ok()) << c.statement;
    EXPECT_EQ(layer.error().kind(), gorvex::Error::Kind::InvalidData);
    EXPECT_EQ(layer.error().text(), "MIF: cannot read the geometry '" + c.keyword + "'");
  }
  // Collections nest 32 deep and no deeper.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "Collection 1\n";
    return s + "Point 1 2\n";
  };
  EXPECT_TRUE(mi::parse(kHeader + nested(32), std::nullopt, "t").ok());
  EXPECT_FALSE(mi::parse(kHeader + nested(33), std::nullopt, "t").ok());
  EXPECT_FALSE(mi::parse(kHeader + nested(100000), std::nullopt, "t").ok());
}

TEST(MifReader, HeaderAndAttributes) {
  const std::string mif =
      "Version 300\r\nCharset \"UTF-8\"\r\nDelimiter \"\t\"\r\n"
      "CoordSys Earth Projection 1, 104\r\nColumns 7\r\n  name Char(10)\r\n  n Integer\r\n  x Float\r\n"
      "  d Date\r\n  t DateTime\r\n  ok Logical\r\n  name Char(3)\r\nData\r\n\r\n"
      "Point 1 2\r\nPoint 3 4\r\nPoint 5 6\r\nPoint 7 8\r\n";
  const std::string mid =
      "\"a\"\"b\"\t12\t1.5\t20240305\t20240305102030999\tT\tq\r\n"
      "\"tab\tinside\"\tx\t\t2024-03-05\t2024\tTRUE\tline\\nbreak\r\n"
      "  \t \t\t\t\t1\n";
  auto layer = mi::parse(mif, mid, "t");
  ASSERT_TRUE(layer.ok()) << layer.error();
  EXPECT_EQ(layer->crs->epsg, 4326u);
  ASSERT_EQ(layer->schema.size(), 7u);
  EXPECT_EQ(layer->schema.field(6).name, "name_2");
  const struct {
    size_t feature, field;
    FieldValue want;
  } cases[] = {
      {0, 0, FieldValue::text("a\"b")},
      {0, 1, FieldValue::integer(12)},
      {0, 2, FieldValue::real(1.5)},
      {0, 3, FieldValue::date("2024-03-05")},
      {0, 4, FieldValue::date_time("2024-03-05T10:20:30.999")},
      {0, 5, FieldValue::boolean(true)},
      {0, 6, FieldValue::text("q")},
      {1, 0, FieldValue::text("tab\tinside")},
      {1, 1, FieldValue()},
      {1, 2, FieldValue()},
      {1, 3, FieldValue::text("2024-03-05")},
      {1, 4, FieldValue::text("2024")},
      {1, 5, FieldValue::boolean(true)},  // a leading T, as the reference reads TRUE
      {1, 6, FieldValue::text("line\nbreak")},
      {2, 0, FieldValue()},
      {2, 5, FieldValue::boolean(true)},
      {3, 0, FieldValue()},  // the lines ran out
  };
  for (const auto& c : cases)
    EXPECT_EQ(layer->features.at(c.feature).get(c.field), c.want) << c.feature << "/" << c.field;
  EXPECT_EQ(layer->features[3].fid, 3u);

  auto no_data = mi::parse("Columns 1\n a Integer\n", std::nullopt, "t");
  EXPECT_EQ(no_data->schema.size(), 1u);
  EXPECT_TRUE(no_data->features.empty());
  // Latin-1 text without a UTF-8 declaration.
  auto latin = mi::parse(kHeader.substr(0, kHeader.find("Columns")) + "Columns 1\n s Char(3)\nData\nNone\n",
                         std::string("\"\xE9\"\n"), "t");
  EXPECT_EQ(latin->features[0].get(0), FieldValue::text("\xC3\xA9"));
}

TEST(MifWriter, Texts) {
  kxvector::Layer layer("t");
  layer.add_field(FieldDef("my field", FieldType::Text, 5, 0, true));
  layer.add_field(FieldDef("n", FieldType::Integer));
  layer.add_field(FieldDef("x", FieldType::Float));
  layer.add_field(FieldDef("when", FieldType::DateTime));
  layer.add_field(FieldDef("day", FieldType::Date));
  layer.add_field(FieldDef("ok", FieldType::Boolean));
  kxvector::Feature f;
  f.geometry = Geometry(kxvector::GeometryCollection{
      {Geometry::point(1, 2), Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)})}});
  f.attributes = {FieldValue::text("say \"hi\"\nthere"), FieldValue::integer(3000000000), FieldValue::real(0.1),
                  FieldValue::date_time("2024-03-05T10:20:30.123"), FieldValue::date("2024-3-5"),
                  FieldValue::boolean(false)};
  layer.push(f);
  kxvector::Feature g;
  g.attributes = {FieldValue(), FieldValue(), FieldValue::real(1e21)};
  layer.push(g);
  const auto t = mi::to_texts(layer);
  EXPECT_EQ(t.mif,
            "Version 300\nCharset \"UTF-8\"\nDelimiter \",\"\nCoordSys NonEarth Units \"m\" Bounds (0, 0) (1, 2)\n"
            "Columns 6\n  my_field Char(14)\n  n LargeInt\n  x Float\n  when DateTime\n  day Date\n  ok Logical\n"
            "Data\n\nCollection 2\nRegion 1\n  4\n0 0\n1 0\n1 1\n0 0\nMultipoint 1\n1 2\nnone\n");
  EXPECT_EQ(t.mid,
            "\"say \"\"hi\"\"\\nthere\",3000000000,0.1,20240305102030123,20240305,F\n,,1000000000000000000000\n");
  // Read back: the texts and values survive.
  auto back = mi::parse(t.mif, t.mid, "t");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->features[0].get(0), FieldValue::text("say \"hi\"\nthere"));
  EXPECT_EQ(back->features[0].get(1), FieldValue::integer(3000000000));
}

// Dates are written as MapInfo's digits of the parsed day and time, whatever
// the padding of the text; a text that names no day is left empty.
TEST(MifWriter, DatesAsCalendarDigits) {
  const struct {
    FieldType type;
    const char* text;
    const char* want;
  } rows[] = {
      {FieldType::Date, "2024-3-5", "20240305"},
      {FieldType::Date, "2024-03-05", "20240305"},
      {FieldType::Date, "0987-12-31", "09871231"},
      {FieldType::Date, "2024-02-29", "20240229"},
      {FieldType::Date, "2023-02-29", ""},
      {FieldType::Date, "2024-13-01", ""},
      {FieldType::Date, "20240305", ""},
      {FieldType::DateTime, "2024-3-5T7:08:09", "20240305070809000"},
      {FieldType::DateTime, "2024-03-05 10:20:30.5", "20240305102030500"},
      {FieldType::DateTime, "2024-03-05T10:20:30.123456+02:00", "20240305102030123"},
      {FieldType::DateTime, "2024-03-05", "20240305000000000"},
      {FieldType::DateTime, "2024-03-05T25:00:00", ""},
  };
  for (const auto& r : rows) {
    kxvector::Layer layer("t");
    layer.add_field(FieldDef("d", r.type));
    kxvector::Feature f;
    f.attributes = {r.type == FieldType::Date ? FieldValue::date(r.text) : FieldValue::date_time(r.text)};
    layer.push(f);
    EXPECT_EQ(mi::to_texts(layer).mid, std::string(r.want) + "\n") << r.text;
  }
}

TEST(MifWriter, EmptyLayersAndPaths) {
  kxvector::Layer empty("e");
  auto t = mi::to_texts(empty);
  EXPECT_EQ(t.mif, "Version 300\nCharset \"UTF-8\"\nDelimiter \",\"\nCoordSys NonEarth Units \"m\" Bounds (0, 0) (1, 1)\n"
                   "Columns 0\nData\n\n");
  EXPECT_EQ(t.mid, "");
  kxvector::Layer bare("b");
  bare.push(kxvector::Feature{});
  EXPECT_EQ(mi::to_texts(bare).mid, "\n");

  gorvex_test::TempDir dir("mif-w");
  auto r = mi::write(empty, dir.file("x.MID"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::InvalidArgument);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  ASSERT_TRUE(mi::write(bare, dir.file("x.mif")).ok());
  EXPECT_TRUE(std::filesystem::exists(dir.file("x.mid")));
  auto back = mi::read(dir.file("x.mif"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->features.size(), 1u);
  EXPECT_EQ(back->name, "x");
}

TEST(MifWriter, ColumnNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"my field", "my_field"}, {"2020 pop", "_2020_pop"}, {"", "_"}, {"Stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"},
      {"a-b", "a_b"}, {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz01234"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(mi::column_name(in), want) << in;
}

}  // namespace
